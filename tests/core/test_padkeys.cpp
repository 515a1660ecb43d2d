// The pads' one table as every front-end reads it: an API's buttons and axes
// in, the keys the game sees out.
#include <gtest/gtest.h>

#include <vector>

#include "pad_keys_of.h"
#include "padkeys.h"

using namespace kestrix;

namespace {

// A row names one control. With AxisIndex at 0 or above the button is ignored, which is why the
// stick and trigger rows can all say A and still expect no nitro key.
struct TPadCase {
  const char* What;
  TPadButton Button;  // held, unless Axis is set
  int AxisIndex;      // -1: none
  int AxisValue;
  std::vector<int> Keys;
};

// Only the named control answers; every other button reads as up and every other axis as 0. A key
// in the result therefore comes from that one control.
std::vector<int> KeysHeld(const TPadCase& c, bool paused) {
  return kestrix::testing::KeysOf(
      PadControls([&](TPadButton b) { return c.AxisIndex < 0 && b == c.Button; },
                  [&](TPadAxis a) { return static_cast<int>(a) == c.AxisIndex ? c.AxisValue : 0; }),
      paused);
}

}  // namespace

TEST(PadControls, EachControlHoldsItsKeys) {
  const int lx = static_cast<int>(TPadAxis::LeftX), ly = static_cast<int>(TPadAxis::LeftY);
  const int rt = static_cast<int>(TPadAxis::RightTrigger);
  const int lt = static_cast<int>(TPadAxis::LeftTrigger);
  const int ry = static_cast<int>(TPadAxis::RightY);
  // Both thresholds are exclusive: a stick at exactly -PadStickDeadZone holds nothing and one step
  // further holds Left, and a trigger has to read PadTriggerPoint + 1 before it counts.
  const TPadCase cases[] = {
      {"d-pad left", TPadButton::DpadLeft, -1, 0, {vk::Left}},
      {"A fires a nitro", TPadButton::A, -1, 0, {vk::Control}},
      {"B resumes", TPadButton::B, -1, 0, {vk::Space}},
      {"left shoulder zooms in", TPadButton::LeftShoulder, -1, 0, {vk::Numpad0 + 3}},
      {"stick just inside its dead zone", TPadButton::A, lx, -PadStickDeadZone, {}},
      {"stick just past it", TPadButton::A, lx, -PadStickDeadZone - 1, {vk::Left}},
      {"stick right", TPadButton::A, lx, 32767, {vk::Right}},
      {"stick up is throttle", TPadButton::A, ly, -32768, {vk::Up}},
      {"right stick down tilts", TPadButton::A, ry, 20000, {vk::Numpad0 + 1}},
      {"trigger at half", TPadButton::A, rt, PadTriggerPoint, {}},
      {"trigger past half", TPadButton::A, rt, PadTriggerPoint + 1, {vk::Up}},
      {"left trigger brakes", TPadButton::A, lt, 32767, {vk::Down}},
  };
  for (const TPadCase& c : cases) EXPECT_EQ(KeysHeld(c, false), c.Keys) << c.What;
}

// The same button gives P or Return by the paused flag alone, so the caller has to pass the game's
// present state.
TEST(PadControls, StartPausesARunningGameAndResumesAPausedOne) {
  const TPadCase start{"Start", TPadButton::Start, -1, 0, {}};
  EXPECT_EQ(KeysHeld(start, false), std::vector<int>{vk::P});
  EXPECT_EQ(KeysHeld(start, true), std::vector<int>{vk::Return});
}
