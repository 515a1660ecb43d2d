// Keys, pads and touches: what the player holds, as the game's 256-byte
// snapshot. Keys are taken from the browser's events as they come; pads are
// read when the game looks (the Gamepad API has no events for their
// buttons); touches come from the page's controls.
#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "pagebindings.h"
#include "replayplayer.h"
#include "webplatform.h"

namespace kestrix {

namespace {

// The virtual key a browser key stands for, or 0, by `code` (its place):
// a key is released under the code it went down with whatever Num Lock and
// Shift did meanwhile. Letters go by their meaning (`key`), as the desktop
// takes them, so that P is P on every layout.
int VirtualKey(const EmscriptenKeyboardEvent& e) { return VirtualKeyOf(e.code, e.key); }

EM_BOOL OnKey(int type, const EmscriptenKeyboardEvent* e, void*) {
  TWebPlatform& p = TWebPlatform::Current();
  if (!p.TakesKeys()) return EM_FALSE;
  const bool down = type == EMSCRIPTEN_EVENT_KEYDOWN;
  if (down) p.UnlockSound();
  const int key = VirtualKey(*e);
  // The viewer's keys are fixed, never the player's bindings; any other key
  // does nothing and stays the browser's, so that Shift, Alt-Tab or a
  // function key never ends the watching.
  if (p.Watching()) {
    if (!IsViewerKey(key)) return EM_FALSE;
    p.Key(key, down);
    return EM_TRUE;
  }
  if (!p.Bindings.Bound(key)) return EM_FALSE;  // the browser's, F5 and Tab among them
  TControl control{};
  if (p.Bindings.PressedControl(key, control)) {
    // A held key repeats: one preset a press, not a queue of them.
    if (down && !e->repeat && !(e->ctrlKey || e->altKey || e->metaKey)) p.ControlPressed(control);
  } else {
    p.Key(key, down);
  }
  // The game's keys neither scroll the page nor press its buttons (nor open
  // the browser's help under F1); with Ctrl the browser keeps its own
  // short-cuts.
  return key == vk::Control || !(e->ctrlKey || e->altKey || e->metaKey) ? EM_TRUE : EM_FALSE;
}

EM_BOOL OnBlur(int, const EmscriptenFocusEvent*, void*) {
  TWebPlatform::Current().ClearKeys();
  return EM_FALSE;
}

EM_BOOL OnVisibility(int, const EmscriptenVisibilityChangeEvent* e, void*) {
  if (e->hidden) TWebPlatform::Current().ClearKeys();
  return EM_FALSE;
}

EM_BOOL OnPad(int, const EmscriptenGamepadEvent*, void*) {
  TWebPlatform::Current().Wake();
  return EM_FALSE;
}

// Where a pad keeps a control the game's table names: a button, a stick's
// axis, a trigger's axis (-1 at rest, 1 pulled), or one way of a hat's axis
// (the d-pad of a pad the browser does not map).
enum class TInput : uint8_t { None, Button, Stick, Trigger, HatBelow, HatAbove };
struct TPadInput {
  TInput Kind = TInput::None;
  uint8_t At = 0;
};
struct TPadLayout {
  std::array<TPadInput, 9> Buttons;  // in TPadButton's order
  std::array<TPadInput, 6> Axes;     // in TPadAxis's order
};
constexpr TPadInput Button(uint8_t at) {
  return {TInput::Button, at};
}
constexpr TPadInput Stick(uint8_t at) {
  return {TInput::Stick, at};
}
constexpr TPadInput Trigger(uint8_t at) {
  return {TInput::Trigger, at};
}
constexpr TPadInput HatBelow(uint8_t at) {
  return {TInput::HatBelow, at};
}
constexpr TPadInput HatAbove(uint8_t at) {
  return {TInput::HatAbove, at};
}

// The Gamepad API's standard mapping; its triggers are buttons 6 and 7.
constexpr TPadLayout StandardLayout{{Button(0), Button(1), Button(9), Button(4), Button(5),
                                     Button(12), Button(13), Button(14), Button(15)},
                                    {Stick(0), Stick(1), Stick(2), Stick(3), Button(6), Button(7)}};

// The wired Xbox 360 pad through Linux's joystick devices (Firefox): A B X Y
// LB RB Back Start Guide LS RS; sticks on 0 1 and 3 4, triggers on 2 and 5,
// the d-pad a hat on 6 and 7.
constexpr TPadLayout LinuxXbox360Layout{
    {Button(0), Button(1), Button(7), Button(4), Button(5), HatBelow(7), HatAbove(7), HatBelow(6),
     HatAbove(6)},
    {Stick(0), Stick(1), Stick(3), Stick(4), Trigger(2), Trigger(5)}};

// Pads a browser hands over without a mapping, known by the USB vendor and
// product their id names and by their counts of buttons and axes, which tell
// one driver's layout from another's. Any other such pad is left alone: no
// guessed layout, no wrong buttons.
struct TKnownPad {
  unsigned Vendor;
  unsigned Product;
  int Buttons;
  int Axes;
  const TPadLayout& Layout;
};
constexpr std::array<TKnownPad, 1> KnownPads{{
    {0x045E, 0x028E, 11, 8, LinuxXbox360Layout},
}};

// The USB vendor and product in a pad's id: Chromium ends it with "(Vendor:
// 045e Product: 028e)", Firefox starts it with "45e-28e-".
// Read by hand: sscanf alone would bring 17 KB of the C library to every
// first visit.
bool PadVendorProduct(const char* id, unsigned& vendor, unsigned& product) {
  const std::string_view text(id);
  constexpr auto none = std::string_view::npos;
  // The place after a hexadecimal number at `at` and then `then`, or none.
  const auto hex = [&](std::size_t at, unsigned& value, std::string_view then) {
    if (at >= text.size()) return none;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value, 16);
    const auto after = static_cast<std::size_t>(end - text.data());
    return error == std::errc() && text.substr(after).starts_with(then) ? after + then.size() : none;
  };
  if (const auto at = text.find("Vendor: "); at != none) {
    const auto next = hex(at + 8, vendor, " Product: ");
    return next != none && hex(next, product, "") != none;
  }
  const auto next = hex(0, vendor, "-");
  return next != none && hex(next, product, "") != none;
}

// Pads already reported as left alone, by their place and id, so that each
// is reported once.
std::array<std::array<char, sizeof(EmscriptenGamepadEvent::id)>, 8> Ignored{};

const TPadLayout* LayoutOf(const EmscriptenGamepadEvent& pad) {
  if (std::strcmp(pad.mapping, "standard") == 0) return &StandardLayout;
  unsigned vendor = 0, product = 0;
  if (PadVendorProduct(pad.id, vendor, product))
    for (const TKnownPad& known : KnownPads)
      if (known.Vendor == vendor && known.Product == product && known.Buttons == pad.numButtons &&
          known.Axes == pad.numAxes)
        return &known.Layout;
  if (pad.index < 0 || static_cast<size_t>(pad.index) >= Ignored.size()) return nullptr;
  auto& reported = Ignored[static_cast<size_t>(pad.index)];
  if (std::strcmp(reported.data(), pad.id) == 0) return nullptr;
  std::memcpy(reported.data(), pad.id, reported.size());
  const std::string line = std::string("pad ignored, its layout is not known: ") + pad.id;
  TWebPlatform::Trace(line);
  return nullptr;
}

int AxisUnits(double value) {
  return static_cast<int>(std::clamp(value, -1.0, 1.0) * 32767.0);
}

// What every pad holds now; the Gamepad API has no events for it.
TPadControls ReadPads(bool& anyPad) {
  anyPad = false;
  if (emscripten_sample_gamepad_data() != EMSCRIPTEN_RESULT_SUCCESS) return 0;
  TPadControls held = 0;
  const int count = emscripten_get_num_gamepads();
  for (int i = 0; i < count; ++i) {
    EmscriptenGamepadEvent pad;
    if (emscripten_get_gamepad_status(i, &pad) != EMSCRIPTEN_RESULT_SUCCESS || !pad.connected)
      continue;
    anyPad = true;
    const TPadLayout* layout = LayoutOf(pad);
    if (layout == nullptr) continue;
    const auto axis = [&](int at) { return at < pad.numAxes ? pad.axis[at] : 0.0; };
    const auto pressed = [&](int at) {
      return at < pad.numButtons && (pad.digitalButton[at] || pad.analogButton[at] > 0.5);
    };
    held |= PadControls(
        [&](TPadButton b) {
          const TPadInput in = layout->Buttons[static_cast<size_t>(b)];
          switch (in.Kind) {
            case TInput::Button:
              return pressed(in.At);
            case TInput::HatBelow:
              return axis(in.At) < -0.5;
            case TInput::HatAbove:
              return axis(in.At) > 0.5;
            default:
              return false;
          }
        },
        [&](TPadAxis a) {
          const TPadInput in = layout->Axes[static_cast<size_t>(a)];
          switch (in.Kind) {
            case TInput::Button:
              return in.At < pad.numButtons ? AxisUnits(pad.analogButton[in.At]) : 0;
            case TInput::Stick:
              return AxisUnits(axis(in.At));
            case TInput::Trigger:
              return AxisUnits((axis(in.At) + 1.0) / 2.0);
            default:
              return 0;
          }
        });
  }
  return held;
}

bool AnyPad = false;

}  // namespace

int VirtualKeyOf(const char* code, const char* key) {
  if (key[0] != 0 && key[1] == 0) {
    const char c = key[0];
    if (c >= 'a' && c <= 'z') return 'A' + (c - 'a');
    if (c >= 'A' && c <= 'Z') return c;
  }
  struct TName {
    const char* Code;
    int Key;
  };
  static constexpr TName Names[] = {
      {"ArrowLeft", vk::Left},   {"ArrowUp", vk::Up},           {"ArrowRight", vk::Right},
      {"ArrowDown", vk::Down},   {"ControlLeft", vk::Control},  {"ControlRight", vk::Control},
      {"Enter", vk::Return},     {"NumpadEnter", vk::Return},   {"Space", vk::Space},
      {"Backspace", vk::Backspace},
      {"Tab", vk::Tab},
      {"ShiftLeft", vk::Shift},
      {"ShiftRight", vk::Shift},
      {"Escape", vk::Escape},
      {"PageUp", vk::PageUp},
      {"PageDown", vk::PageDown},
      {"End", vk::End},
      {"Home", vk::Home},
      {"Insert", vk::Insert},
      {"Delete", vk::Delete},
      {"NumpadMultiply", vk::NumpadMultiply},
      {"NumpadAdd", vk::NumpadAdd},
      {"NumpadSubtract", vk::NumpadSubtract},
      {"NumpadDecimal", vk::NumpadDecimal},
      {"NumpadDivide", vk::NumpadDivide},
      {"Semicolon", vk::Semicolon},
      {"Equal", vk::Equals},
      {"Comma", vk::Comma},
      {"Minus", vk::Minus},
      {"Period", vk::Period},
      {"Slash", vk::Slash},
      {"Backquote", vk::Backquote},
      {"BracketLeft", vk::BracketLeft},
      {"Backslash", vk::Backslash},
      {"BracketRight", vk::BracketRight},
      {"Quote", vk::Quote},
  };
  for (const TName& n : Names)
    if (std::strcmp(code, n.Code) == 0) return n.Key;
  const auto numbered = [code](const char* prefix, int first, int last) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(code, prefix, n) != 0) return -1;
    int value = 0;
    const char* digits = code + n;
    if (*digits == 0) return -1;
    for (const char* d = digits; *d != 0; ++d) {
      if (*d < '0' || *d > '9' || value > 100) return -1;
      value = value * 10 + (*d - '0');
    }
    return value >= first && value <= last ? value : -1;
  };
  if (const int d = numbered("Digit", 0, 9); d >= 0) return '0' + d;
  if (const int d = numbered("Numpad", 0, 9); d >= 0) return vk::Numpad0 + d;
  if (const int f = numbered("F", 1, 12); f >= 0) return vk::F1 + f - 1;
  if (std::strncmp(code, "Key", 3) == 0 && code[3] >= 'A' && code[3] <= 'Z' && code[4] == 0) return code[3];
  return 0;
}

void TWebPlatform::ListenToInput() {
  const char* window = EMSCRIPTEN_EVENT_TARGET_WINDOW;
  emscripten_set_keydown_callback(window, nullptr, EM_TRUE, OnKey);
  emscripten_set_keyup_callback(window, nullptr, EM_TRUE, OnKey);
  emscripten_set_blur_callback(window, nullptr, EM_TRUE, OnBlur);
  emscripten_set_visibilitychange_callback(nullptr, EM_TRUE, OnVisibility);
  emscripten_set_gamepadconnected_callback(nullptr, EM_TRUE, OnPad);
  emscripten_set_gamepaddisconnected_callback(nullptr, EM_TRUE, OnPad);
}

void TWebPlatform::GetKeyboardState(TKeyboardState& keys) {
  TKeyboardState physical;
  for (size_t k = 0; k < keys.size(); ++k) physical[k] = Keys_[k] | Pressed_[k];
  if (Watching()) keys = physical;
  else Bindings.Apply(physical, keys);
  // The touch controls hold the game's own keys.
  for (size_t k = 0; k < keys.size(); ++k) keys[k] |= TouchKeys_[k];
  Pressed_.fill(0);
  const TPadControls held = ReadPads(AnyPad);
  PadKeys_.Merge(held, Form1.Paused, keys);
}

void TWebPlatform::Key(int virtualKey, bool down) {
  if (ModalDepth_ > 0) return;
  Keys_[static_cast<size_t>(virtualKey)] = down ? 0x80 : 0;
  if (down) Pressed_[static_cast<size_t>(virtualKey)] = 0x80;
  Wake();
}

void TWebPlatform::Touch(int virtualKey, bool down) {
  if (down) UnlockSound();
  if (ModalDepth_ > 0 || virtualKey <= 0 || virtualKey > 255) return;
  TouchKeys_[static_cast<size_t>(virtualKey)] = down ? 0x80 : 0;
  if (down) Pressed_[static_cast<size_t>(virtualKey)] = 0x80;
  Wake();
}

// Nothing stays held behind a menu, a dialog or another tab: keys are let go,
// and pad controls must be let go and pressed anew.
void TWebPlatform::ClearKeys() {
  Keys_.fill(0);
  Pressed_.fill(0);
  TouchKeys_.fill(0);
  bool anyPad = false;
  PadKeys_.Suspend(ReadPads(anyPad));
}

// A pad is read a few times a frame's worth while the game waits for an
// event, and only while one is plugged in.
bool TWebPlatform::PadPluggedIn() const {
  return AnyPad;
}

}  // namespace kestrix
