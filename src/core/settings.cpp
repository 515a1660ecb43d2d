/*
 * Turns settings into key/value string pairs and back, and those pairs into lines of text and
 * back. Both text functions are thin layers over the pair functions, so every check on a stored
 * value sits in the reading path through ReadSettings. Reading starts from default settings and
 * replaces a field only with a value that passes its check. KeySetting builds the key names for
 * both directions, which keeps them in step.
 */
#include "settings.h"

#include <array>

namespace kestrix {

namespace {

// Leaves `out` untouched for any other text, so a caller that ignores the result keeps its
// default. The comma form returns true even when the value stored is false.
bool ReadBool(std::string_view value, bool& out) {
  if (value == "true" || value == "1") return out = true, true;
  if (value == "false" || value == "0") return out = false, true;
  return false;
}

// Well-formed UTF-8 without control characters: a name as the box takes it.
bool NameIsValid(std::string_view name) {
  if (name.size() > SettingsMaxName) return false;
  size_t i = 0;
  while (i < name.size()) {
    const auto lead = static_cast<unsigned char>(name[i]);
    size_t extra = 0;
    uint32_t code = lead;
    if (lead < 0x80) {
      if (lead < 0x20 || lead == 0x7F) return false;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, code = lead & 0x07;
    } else {
      return false;
    }
    // Refuses a sequence cut short by the end of the name before the loop below can read past it.
    if (extra > name.size() - i - 1) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(name[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      code = (code << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates, beyond Unicode, C1 controls.
    static constexpr std::array<uint32_t, 4> least{0, 0x80, 0x800, 0x10000};
    // `least` is indexed by the number of continuation bytes: C1 81 decodes to 0x41 with one of
    // them, below 0x80, and is refused.
    if (code < least[extra] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF ||
        (code >= 0x80 && code < 0xA0))
      return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::string KeySetting(TControl control, size_t slot) {
  return "keys/" + std::string(InfoOf(control).Id) + (slot == 0 ? "" : "_alt");
}

TSettingEntries SettingEntries(const TSettings& settings) {
  TSettingEntries entries;
  entries.emplace_back(SpeedSetting, settings.DeviceIndependentSpeed ? "true" : "false");
  entries.emplace_back(SoundSetting, settings.Sound ? "true" : "false");
  entries.emplace_back(NameSetting, settings.LastName);
  for (const TControlInfo& c : Controls)
    for (size_t slot = 0; slot < 2; ++slot)
      entries.emplace_back(KeySetting(c.Control, slot), std::string(KeyName(settings.Keys.Key(c.Control, slot))));
  return entries;
}

TSettings ReadSettings(const TSettingEntries& entries) {
  TSettings s;
  TKeyBindings::TKeyTable keys{};
  std::array<std::array<bool, 2>, ControlCount> given{};
  for (const auto& [key, value] : entries) {
    if (key == SpeedSetting) {
      ReadBool(value, s.DeviceIndependentSpeed);
    } else if (key == SoundSetting) {
      ReadBool(value, s.Sound);
    } else if (key == NameSetting) {
      if (NameIsValid(value)) s.LastName = value;
    } else {
      for (const TControlInfo& c : Controls)
        for (size_t slot = 0; slot < 2; ++slot) {
          if (key != KeySetting(c.Control, slot)) continue;
          const int code = KeyOfName(value);
          // An empty value gets past this test and counts as given, so a slot the player left
          // empty does not get its default back.
          if (code == 0 && !value.empty()) continue;  // a name no key has
          keys[static_cast<size_t>(c.Control)][slot] = static_cast<uint8_t>(code);
          given[static_cast<size_t>(c.Control)][slot] = true;
        }
    }
  }
  // A slot not kept (a control newer than the file) takes its default key,
  // unless the player has given that key to another control.
  std::array<bool, 256> taken{};
  for (size_t c = 0; c < ControlCount; ++c)
    for (size_t slot = 0; slot < 2; ++slot)
      if (given[c][slot]) taken[keys[c][slot]] = true;
  taken[0] = false;
  // Here row c of Controls is taken as control c, while the loop above indexes by c.Control, so
  // the table must stay in TControl's order. A slot whose default is taken stays 0.
  for (size_t c = 0; c < ControlCount; ++c)
    for (size_t slot = 0; slot < 2; ++slot)
      if (!given[c][slot] && !taken[Controls[c].Defaults[slot]]) keys[c][slot] = Controls[c].Defaults[slot];
  TKeyBindings::FromKeys(keys, s.Keys);  // refused: the defaults stay
  return s;
}

std::string SettingsText(const TSettings& settings) {
  std::string text;
  for (const auto& [key, value] : SettingEntries(settings)) text += key + "=" + value + "\n";
  return text;
}

TSettings ParseSettingsText(std::string_view text) {
  TSettingEntries entries;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Only the first '=' splits, so "last_name=a=b" gives the value "a=b"; a line without one is
    // skipped.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    entries.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
  }
  return ReadSettings(entries);
}

}  // namespace kestrix
