// Prints the manuals' tables of keys and pads from the core's own: the
// controls and their keys of a first start, the keys' names as the Keys box
// shows them, and what each of a pad's controls holds, read back through
// TPadKeys itself, and the replay viewer's keys. doc_tables.sh holds each
// manual's copy to these lines, so a key changed in the core cannot leave a
// manual saying the old one.
//   doc_tables markdown|man keys|keys-glance|pads|viewer
#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "keybindings.h"
#include "padkeys.h"
#include "replayplayer.h"

using namespace kestrix;

namespace {

enum class TFormat { Markdown, Man };

// Roff takes a minus as a hyphen and a backslash as an escape; a table's
// cell ends at a bar.
std::string Escaped(std::string_view text, TFormat format) {
  std::string out;
  for (const char c : text) {
    if (format == TFormat::Man && c == '-')
      out += "\\-";
    else if (format == TFormat::Man && c == '\\')
      out += "\\e";
    else if (format == TFormat::Markdown && (c == '|' || c == '\\' || c == '`'))
      out.append(1, '\\').append(1, c);
    else
      out += c;
  }
  return out;
}

std::string Key(int key, TFormat format) {
  const std::string name = Escaped(KeyName(key), format);
  return format == TFormat::Man ? "\\fB" + name + "\\fR" : name;
}

// A control's keys of a first start, "Enter or Space".
std::string KeysOf(const TControlInfo& control, TFormat format) {
  std::string keys;
  for (const uint8_t key : control.Defaults) {
    if (key == 0) continue;
    if (!keys.empty()) keys += " or ";
    keys += Key(key, format);
  }
  return keys;
}

// A table's cell, " " when empty.
std::string Cell(std::string_view text) {
  std::string cell(1, ' ');
  if (!text.empty()) cell.append(text).append(1, ' ');
  return cell;
}

void PrintKeys(TFormat format) {
  if (format == TFormat::Man) {
    std::puts(".TP 16");
    for (size_t i = 0; i < Controls.size(); ++i) {
      if (i > 0) std::puts(".TP");
      std::printf("%s\n%s.\n", KeysOf(Controls[i], format).c_str(),
                  std::string(Controls[i].Name).c_str());
    }
    return;
  }
  std::puts("\n| Control | Key | Second key | In settings.ini |\n|---|---|---|---|");
  for (const TControlInfo& c : Controls) {
    const auto name = [&](size_t slot) {
      return c.Defaults[slot] ? Key(c.Defaults[slot], format) : "";
    };
    std::printf("|%s|%s|%s| `%s` |\n", Cell(c.Name).c_str(), Cell(name(0)).c_str(),
                Cell(name(1)).c_str(), std::string(c.Id).c_str());
  }
  std::puts("");
}

// The viewer's keys, a row for each thing they do, in the table's order.
void PrintViewer() {
  static constexpr std::string_view Speeds[ReplaySpeedCount] = {"½×", "1×", "2×", "4×", "8×"};
  const auto does = [](const TViewerKey& k) -> std::string {
    switch (k.Action) {
      case TViewerAction::Stop: return "ends the watching (no other key does)";
      case TViewerAction::Pause: return "pauses";
      case TViewerAction::Resume: return "resumes";
      case TViewerAction::Back: return "10 seconds back";
      case TViewerAction::On: return "10 seconds on";
      case TViewerAction::Start: return "back to the start";
      case TViewerAction::Speed: return "speed " + std::string(Speeds[static_cast<size_t>(k.Speed)]);
    }
    return "";
  };
  std::vector<std::pair<std::string, std::string>> rows;  // keys, what they do
  for (const TViewerKey& k : ViewerKeys) {
    // Esc can be bound to nothing, so the Keys box has no name for it.
    const std::string name = k.Key == vk::Escape ? "Esc" : Key(k.Key, TFormat::Markdown);
    if (!rows.empty() && rows.back().second == does(k))
      rows.back().first += " or " + name;
    else
      rows.emplace_back(name, does(k));
  }
  std::puts("\n| Key | Does |\n|---|---|");
  for (const auto& [keys, what] : rows) std::printf("|%s|%s|\n", Cell(keys).c_str(), Cell(what).c_str());
  std::puts("");
}

void PrintGlance() {
  std::puts("\n| Control | Keys |\n|---|---|");
  for (const TControlInfo& c : Controls)
    std::printf("|%s|%s|\n", Cell(c.Name).c_str(), Cell(KeysOf(c, TFormat::Markdown)).c_str());
  std::puts("");
}

// A pad's control in the manuals' words. An axis below the middle is a stick
// pushed left or up.
std::string PadName(const TPadBinding& binding) {
  if (binding.Source == TPadSource::Button) {
    switch (static_cast<TPadButton>(binding.Control)) {
      case TPadButton::A:
        return "A (south)";
      case TPadButton::B:
        return "B (east)";
      case TPadButton::Start:
        return "Start";
      case TPadButton::LeftShoulder:
        return "left shoulder";
      case TPadButton::RightShoulder:
        return "right shoulder";
      case TPadButton::DpadUp:
        return "D-pad up";
      case TPadButton::DpadDown:
        return "D-pad down";
      case TPadButton::DpadLeft:
        return "D-pad left";
      case TPadButton::DpadRight:
        return "D-pad right";
    }
  }
  const bool below = binding.Source == TPadSource::StickBelow;
  switch (static_cast<TPadAxis>(binding.Control)) {
    case TPadAxis::LeftX:
      return below ? "left stick left" : "left stick right";
    case TPadAxis::LeftY:
      return below ? "left stick up" : "left stick down";
    case TPadAxis::RightX:
      return below ? "right stick left" : "right stick right";
    case TPadAxis::RightY:
      return below ? "right stick up" : "right stick down";
    case TPadAxis::LeftTrigger:
      return "left trigger";
    case TPadAxis::RightTrigger:
      return "right trigger";
  }
  return "?";
}

// The keys one of the pad's controls holds alone, the game running or paused.
std::vector<int> HeldKeys(size_t binding, bool paused) {
  TPadKeys pad;
  TKeyboardState keys{};
  pad.Merge(TPadControls{1} << binding, paused, keys);
  std::vector<int> held;
  for (size_t k = 0; k < keys.size(); ++k)
    if (keys[k] != 0) held.push_back(static_cast<int>(k));
  return held;
}

// The control a key the game reads works, by its first-start keys for a key
// the game reads beside another (Space resumes, as Enter does).
const TControlInfo* ControlOfKey(int key) {
  for (const TControlInfo& c : Controls)
    if (c.Kind == TControlKind::Held && c.GameKey == key) return &c;
  for (const TControlInfo& c : Controls)
    if (c.Defaults[0] == key || c.Defaults[1] == key) return &c;
  return nullptr;
}

bool Holds(const std::vector<int>& keys, TFormat format, std::string& text) {
  for (const int key : keys) {
    const TControlInfo* control = ControlOfKey(key);
    if (control == nullptr) {
      std::fprintf(stderr, "doc_tables: a pad holds key %d, which no control has\n", key);
      return false;
    }
    if (!text.empty()) text += " and ";
    text += std::string(control->Name) + " (" + Key(key, format) + ")";
  }
  return !keys.empty();
}

// One row for each thing held, the pad's controls that hold it together in
// the pads' table's order.
bool PrintPads(TFormat format) {
  std::vector<std::pair<std::string, std::vector<std::string>>> rows;
  for (size_t b = 0; b < PadBindings.size(); ++b) {
    const std::vector<int> running = HeldKeys(b, false), paused = HeldKeys(b, true);
    std::string holds;
    if (!Holds(running, format, holds)) return false;
    if (paused != running) {
      std::string whilePaused;
      if (!Holds(paused, format, whilePaused)) return false;
      holds += " while the game runs, " + whilePaused + " while it is paused";
    }
    size_t row = 0;
    while (row < rows.size() && rows[row].first != holds) ++row;
    if (row == rows.size()) rows.push_back({holds, {}});
    rows[row].second.push_back(Escaped(PadName(PadBindings[b]), format));
  }
  if (format == TFormat::Markdown)
    std::puts("\n| Pad | Holds |\n|---|---|");
  else
    std::puts(".TP 16");
  for (size_t r = 0; r < rows.size(); ++r) {
    const std::vector<std::string>& pads = rows[r].second;
    std::string names;
    for (size_t p = 0; p < pads.size(); ++p) {
      std::string pad = pads[p];
      if (p == 0) pad[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(pad[0])));
      if (p > 0) names += p + 1 == pads.size() ? " or " : ", ";
      names += format == TFormat::Man ? "\\fB" + pad + "\\fR" : pad;
    }
    if (format == TFormat::Markdown) {
      std::printf("|%s|%s|\n", Cell(names).c_str(), Cell(rows[r].first).c_str());
    } else {
      if (r > 0) std::puts(".TP");
      std::printf("%s\n%s.\n", names.c_str(), rows[r].first.c_str());
    }
  }
  if (format == TFormat::Markdown) std::puts("");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view format = argc == 3 ? argv[1] : "", table = argc == 3 ? argv[2] : "";
  if (format != "markdown" && format != "man") {
    std::fprintf(stderr, "usage: doc_tables markdown|man keys|keys-glance|pads|viewer\n");
    return 2;
  }
  const TFormat f = format == "man" ? TFormat::Man : TFormat::Markdown;
  if (table == "keys")
    PrintKeys(f);
  else if (table == "keys-glance" && f == TFormat::Markdown)
    PrintGlance();
  else if (table == "pads")
    return PrintPads(f) ? 0 : 1;
  else if (table == "viewer" && f == TFormat::Markdown)
    PrintViewer();
  else {
    std::fprintf(stderr, "doc_tables: no %s table %s\n", argv[1], argv[2]);
    return 2;
  }
  return 0;
}
