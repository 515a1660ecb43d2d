// The player's keys: which physical key works which control. Every front-end
// turns a physical key into its virtual-key code as it always has, then asks
// these bindings what the game is to see, so the game (and every replay)
// reads the same virtual keys whatever the player has chosen: a replay
// recorded with other keys plays the same anywhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "keycodes.h"
#include "mainunit.h"
#include "platform.h"

namespace kestrix {

enum class TControl : uint8_t {
  Throttle,
  Reverse,
  SteerLeft,
  SteerRight,
  Nitro,
  Pause,
  Resume,
  TurnLeft,
  TurnRight,
  TiltUp,
  TiltDown,
  Nearer,
  Farther,
  ZoomIn,
  ZoomOut,
  Camera1,
  Camera2,
  Camera3,
  Camera4,
  Sound,
};
inline constexpr size_t ControlCount = static_cast<size_t>(TControl::Sound) + 1;

// What a control does: holds a key the game reads while it is down, or, once
// a press, runs a menu command or the front-end's sound switch.
enum class TControlKind : uint8_t { Held, Command, SoundSwitch };

struct TControlInfo {
  TControl Control;
  std::string_view Name;  // as the Keys dialog shows it
  std::string_view Id;    // as the settings keep it
  TControlKind Kind;
  int GameKey;               // Held: the virtual key the game reads
  TMenuCommand Command;      // Command: the menu's command
  std::array<uint8_t, 2> Defaults;  // primary and alternate key, 0 for none
};

// The one table, in the order the Keys dialog lists it. The first keys are
// the game's own of old; the second give the camera to a keyboard without a
// keypad.
inline constexpr std::array<TControlInfo, ControlCount> Controls{{
    {TControl::Throttle, "Throttle", "throttle", TControlKind::Held, vk::Up, {}, {vk::Up, 0}},
    {TControl::Reverse, "Brake and reverse", "reverse", TControlKind::Held, vk::Down, {}, {vk::Down, 0}},
    {TControl::SteerLeft, "Steer left", "steer_left", TControlKind::Held, vk::Left, {}, {vk::Left, 0}},
    {TControl::SteerRight, "Steer right", "steer_right", TControlKind::Held, vk::Right, {}, {vk::Right, 0}},
    {TControl::Nitro, "Nitro", "nitro", TControlKind::Held, vk::Control, {}, {vk::Control, 0}},
    {TControl::Pause, "Pause", "pause", TControlKind::Held, vk::P, {}, {vk::P, 0}},
    {TControl::Resume, "Resume", "resume", TControlKind::Held, vk::Return, {}, {vk::Return, vk::Space}},
    {TControl::TurnLeft, "Camera turn left", "camera_turn_left", TControlKind::Held, vk::Numpad0 + 7, {},
     {vk::Numpad0 + 7, 'J'}},
    {TControl::TurnRight, "Camera turn right", "camera_turn_right", TControlKind::Held, vk::Numpad0 + 8, {},
     {vk::Numpad0 + 8, 'L'}},
    {TControl::TiltUp, "Camera tilt up", "camera_tilt_up", TControlKind::Held, vk::Numpad0 + 1, {},
     {vk::Numpad0 + 1, 'I'}},
    {TControl::TiltDown, "Camera tilt down", "camera_tilt_down", TControlKind::Held, vk::Numpad0 + 4, {},
     {vk::Numpad0 + 4, 'K'}},
    {TControl::Nearer, "Camera nearer", "camera_nearer", TControlKind::Held, vk::Numpad0 + 2, {},
     {vk::Numpad0 + 2, 'U'}},
    {TControl::Farther, "Camera farther", "camera_farther", TControlKind::Held, vk::Numpad0 + 5, {},
     {vk::Numpad0 + 5, 'O'}},
    {TControl::ZoomIn, "Camera zoom in", "camera_zoom_in", TControlKind::Held, vk::Numpad0 + 3, {},
     {vk::Numpad0 + 3, vk::Equals}},
    {TControl::ZoomOut, "Camera zoom out", "camera_zoom_out", TControlKind::Held, vk::Numpad0 + 6, {},
     {vk::Numpad0 + 6, vk::Minus}},
    {TControl::Camera1, "Camera 1", "camera_1", TControlKind::Command, 0, TMenuCommand::Camera1, {vk::F1, '1'}},
    {TControl::Camera2, "Camera 2", "camera_2", TControlKind::Command, 0, TMenuCommand::Camera2, {vk::F1 + 1, '2'}},
    {TControl::Camera3, "Camera 3", "camera_3", TControlKind::Command, 0, TMenuCommand::Camera3, {vk::F1 + 2, '3'}},
    {TControl::Camera4, "Camera 4", "camera_4", TControlKind::Command, 0, TMenuCommand::Camera4, {vk::F1 + 3, '4'}},
    {TControl::Sound, "Sound on or off", "sound", TControlKind::SoundSwitch, 0, {}, {'M', 0}},
}};

constexpr const TControlInfo& InfoOf(TControl control) { return Controls[static_cast<size_t>(control)]; }

// Each control in its own row; each game key held by one control, and every
// key the game reads held by one (so nothing of the game is out of reach).
constexpr bool ControlsAreWhole() {
  for (size_t i = 0; i < Controls.size(); ++i) {
    if (static_cast<size_t>(Controls[i].Control) != i) return false;
    for (size_t j = 0; j < i; ++j)
      if (Controls[i].Kind == TControlKind::Held && Controls[j].GameKey == Controls[i].GameKey) return false;
  }
  return true;
}
static_assert(ControlsAreWhole());

// The name of a virtual key as the player sees it ("Up", "Num 7", "F1", "J",
// "="), empty for a key that cannot be bound. Keys with no name (Escape,
// Alt, Windows keys) stay the dialogs' and the desktop's own.
std::string_view KeyName(int key);
// The key of a name; 0 for none.
int KeyOfName(std::string_view name);
inline bool Bindable(int key) { return !KeyName(key).empty(); }

class TKeyBindings {
 public:
  // Today's keys.
  TKeyBindings();

  int Key(TControl control, size_t slot) const { return Keys_[static_cast<size_t>(control)][slot]; }
  const std::array<uint8_t, 2>& Keys(TControl control) const { return Keys_[static_cast<size_t>(control)]; }

  // The control that already has `key`, other than the slot being set; false
  // when the key is free. A free key or 0 clears nothing.
  bool Holder(int key, TControl control, size_t slot, TControl& holder) const;
  // Sets one slot: refused (false, nothing changed) for a key another slot
  // has or a key that cannot be bound. 0 empties the slot.
  bool Set(TControl control, size_t slot, int key);
  // The message a refused key gets, naming the control that has it.
  std::string ClashMessage(int key, TControl holder) const;

  // What the game is to see of the physical keys held: the game's keys of the
  // held controls, nothing else. (A replay's viewer has keys of its own,
  // never bound: a front-end hands it the physical keys.)
  void Apply(const TKeyboardState& physical, TKeyboardState& game) const;
  // Whether any control has the key.
  bool Bound(int key) const { return key > 0 && key < 256 && Owner_[static_cast<size_t>(key)] != 0; }
  // The press of a key that runs something: the control it works, false for
  // a key that is held or free.
  bool PressedControl(int key, TControl& control) const;

  using TKeyTable = std::array<std::array<uint8_t, 2>, ControlCount>;
  const TKeyTable& Table() const { return Keys_; }
  // Bindings from a whole table, as settings keep them: refused (false,
  // `out` unchanged) unless every key is bindable and held once.
  static bool FromKeys(const TKeyTable& keys, TKeyBindings& out);

  friend bool operator==(const TKeyBindings&, const TKeyBindings&) = default;

 private:
  TKeyTable Keys_{};
  // Who has each key: 1 + 2 * control + slot, 0 for a free key.
  std::array<uint8_t, 256> Owner_{};
  void Index();
};

}  // namespace kestrix
