// The driver of the tests' and the benchmarks' games: the throttle held and
// the car turned towards the target, by the integers alone, so that it
// cannot itself tell processors apart. It catches and rams by itself, a few
// targets a game.
#pragma once

#include <cstdint>

#include "fake_platform.h"
#include "mainunit.h"

namespace kestrix::testing {

// Whether the target lies on the side Left turns the car to, from the car's
// last velocity.
inline bool TargetOnTheLeft(const TForm1& form) {
  const TGameObject& car = form.Car;
  const int64_t tx = int64_t{form.Target.X} - car.X, tz = int64_t{form.Target.Z} - car.Z;
  return int64_t{-car.VX} * tz - int64_t{-car.VZ} * tx > 0;
}

// Keys the autopilot holds besides its driving ones.
struct TPilotKeys {
  int NitroEvery = 0;    // a nitro at every so many pumps; none at 0
  bool Cameras = false;  // the keypad's camera keys in turn, 20 pumps of every 400
};

// This pump's keys, in place of the last pump's.
inline void Autopilot(TFakePlatform& p, const TForm1& form, TPilotKeys more = {}) {
  p.Keys.fill(0);
  p.Press(vk::Up);
  p.Press(TargetOnTheLeft(form) ? vk::Left : vk::Right);
  if (more.NitroEvery && p.Pumps % more.NitroEvery == 0) p.Press(vk::Control);
  if (more.Cameras && p.Pumps % 400 < 20) p.Press(vk::Numpad0 + 1 + p.Pumps % 8);
}

}  // namespace kestrix::testing
