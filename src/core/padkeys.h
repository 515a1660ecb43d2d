// Game controllers as the game sees them: one table of what each control of a
// pad holds, shared by every front-end (SDL2 on the desktop, the Gamepad API
// in the browser), and the rules that turn what the pads hold into keys.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "mainunit.h"
#include "platform.h"

namespace kestrix {

// The controls by their place on an Xbox-style pad; each front-end finds them
// under its own API's numbers.
enum class TPadButton {
  A,
  B,
  Start,
  LeftShoulder,
  RightShoulder,
  DpadUp,
  DpadDown,
  DpadLeft,
  DpadRight
};
enum class TPadAxis { LeftX, LeftY, RightX, RightY, LeftTrigger, RightTrigger };

enum class TPadSource { Button, StickBelow, StickAbove, Trigger };
struct TPadBinding {
  TPadSource Source;
  int Control;  // a TPadButton or a TPadAxis
  int Key;      // a virtual key, or PadStartKey for Start's two meanings
};
inline constexpr int PadStartKey = 0;

// Sticks count past a quarter of their travel, triggers past half, in the
// units of SDL's axes (-32768 to 32767; a trigger 0 to 32767).
inline constexpr int PadStickDeadZone = 32767 / 4;
inline constexpr int PadTriggerPoint = 32767 / 2;

// The one table: docs/playing.md and kestrix(6) show it to the player, held
// to it by tests/docs/doc_tables.sh.
inline constexpr std::array<TPadBinding, 19> PadBindings{{
    {TPadSource::Button, int(TPadButton::DpadLeft), vk::Left},
    {TPadSource::Button, int(TPadButton::DpadRight), vk::Right},
    {TPadSource::Button, int(TPadButton::DpadUp), vk::Up},
    {TPadSource::Button, int(TPadButton::DpadDown), vk::Down},
    {TPadSource::StickBelow, int(TPadAxis::LeftX), vk::Left},
    {TPadSource::StickAbove, int(TPadAxis::LeftX), vk::Right},
    {TPadSource::StickBelow, int(TPadAxis::LeftY), vk::Up},
    {TPadSource::StickAbove, int(TPadAxis::LeftY), vk::Down},
    {TPadSource::Trigger, int(TPadAxis::RightTrigger), vk::Up},
    {TPadSource::Trigger, int(TPadAxis::LeftTrigger), vk::Down},
    {TPadSource::Button, int(TPadButton::A), vk::Control},
    {TPadSource::Button, int(TPadButton::B), vk::Space},
    {TPadSource::Button, int(TPadButton::Start), PadStartKey},
    {TPadSource::StickBelow, int(TPadAxis::RightX), vk::Numpad0 + 7},
    {TPadSource::StickAbove, int(TPadAxis::RightX), vk::Numpad0 + 8},
    {TPadSource::StickBelow, int(TPadAxis::RightY), vk::Numpad0 + 4},
    {TPadSource::StickAbove, int(TPadAxis::RightY), vk::Numpad0 + 1},
    {TPadSource::Button, int(TPadButton::LeftShoulder), vk::Numpad0 + 3},
    {TPadSource::Button, int(TPadButton::RightShoulder), vk::Numpad0 + 6},
    // Back/Select holds nothing: no quitting by accident.
}};

// One bit for each row of PadBindings: the controls held.
using TPadControls = uint32_t;

// What one pad holds, read through its API: `button(TPadButton)` is true
// while the button is down, `axis(TPadAxis)` gives the axis in SDL's units.
template <typename TButton, typename TAxis>
TPadControls PadControls(TButton button, TAxis axis) {
  TPadControls held = 0;
  for (size_t b = 0; b < PadBindings.size(); ++b) {
    const TPadBinding& binding = PadBindings[b];
    bool on = false;
    if (binding.Source == TPadSource::Button) {
      on = button(static_cast<TPadButton>(binding.Control));
    } else {
      const int value = axis(static_cast<TPadAxis>(binding.Control));
      on = binding.Source == TPadSource::StickBelow   ? value < -PadStickDeadZone
           : binding.Source == TPadSource::StickAbove ? value > PadStickDeadZone
                                                      : value > PadTriggerPoint;
    }
    if (on) held |= TPadControls{1} << b;
  }
  return held;
}

// Turns the pads' controls into key states, keeping the keyboard's rules: a
// control held when the window lost the focus, or when a menu or dialog took
// the keys, counts again only once it has been let go and pressed anew.
class TPadKeys {
 public:
  // Adds the pads' keys to `keys`. Start stands for P while the game runs
  // and for Enter while it is paused, chosen when it goes down, so that one
  // button both pauses and resumes.
  void Merge(TPadControls held, bool paused, TKeyboardState& keys);
  // Everything held now must be let go before it counts again.
  void Suspend(TPadControls held) { Suspended_ |= held; }

 private:
  TPadControls Suspended_ = 0;
  bool StartHeld_ = false;
  int StartKey_ = 0;
};

}  // namespace kestrix
