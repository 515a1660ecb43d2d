// Long random runs: everything the game can do to its numbers, for a long
// time, with the sanitizers watching in the sanitizer build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "alloc_counter.h"
#include "fake_platform.h"
#include "gameobjects.h"
#include "mainunit.h"
#include "random.h"

using namespace kestrix;

namespace {

// A variable that is set wins over the fallback even when empty: atol reads text that is not a
// number as 0, and the test then runs no frames.
long FramesFromEnv(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v ? std::atol(v) : fallback;
}

TEST(Soak, ObjectsCamerasAndCollisions) {
  const long frames = FramesFromEnv("KESTRIX_SOAK_OBJECT_FRAMES", 100000);
  const std::unique_ptr<TFrameBuffer> fb = MakeFrameBuffer();
  TSinCosCache angles;
  TRandom random;
  random.RandSeed(2024);
  std::mt19937 rng(99);
  // Both bounds are inclusive. The seed is fixed, but the distribution's method is the standard
  // library's own, so another library may give another run.
  auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
  std::vector<TGameObject> objects(40);
  auto scatter = [&](TGameObject& o, size_t i) {
    // One object in ten starts within 300 of the 32-bit limits, where a step can overflow:
    // INT32_MAX - 20 plus a velocity of 50 does not fit.
    const bool nearLimit = pick(0, 9) == 0;
    const int32_t x = nearLimit ? INT32_MAX - pick(0, 300) : pick(-3000, 3000);
    const int32_t z = nearLimit ? INT32_MIN + pick(0, 300) : pick(-3000, 3000);
    o.Init(x, pick(-400, 10), z, pick(0, 6), pick(0, 6), pick(0, 6), int32_t(1 + i % 5));
    o.VX = pick(-50, 50);
    o.VY = pick(-30, 30);
    o.VZ = pick(-50, 50);
    o.RollRate = pick(-25, 24);
    o.SpinRate = pick(-25, 24);
  };
  for (size_t i = 0; i < objects.size(); ++i) scatter(objects[i], i);
  TCamera cam;
  for (long f = 0; f < frames; ++f) {
    // True at frame 0 too, so the camera is set before the first Draw.
    if (f % 50 == 0) {
      cam.Init(pick(-5000, 5000), pick(-500, 100), pick(-5000, 5000), pick(-2000, 12000),
               pick(-700, 700) / 100.0L, pick(-700, 700) / 100.0L, pick(-700, 700) / 100.0L);
      // Must follow Init, which was just given a distance; this puts 0, -1 or -2 in its place.
      if (pick(0, 5) == 0) cam.Distance = pick(-2, 0);
      cam.Reduction = pick(1, 10);
      if (pick(0, 20) == 0) cam.X = INT32_MAX - pick(0, 1000);
    }
    TGameObject& car = objects[0];
    car.Speed = pick(-45, 45);
    car.HeadingRate = pick(-95, 95);
    car.Drive(random);
    for (size_t i = 0; i < objects.size(); ++i) {
      TGameObject& o = objects[i];
      // The car was already driven this frame. Ram below does not skip it, so at i = 0 the car is
      // passed to itself.
      if (i > 0) o.Move(random);
      o.Damp();
      o.Draw(cam, fb.get(), angles);
      car.Ram(o, random);
      // Stopping below i meets each pair once a frame, 780 pairs for 40 objects.
      for (size_t j = 0; j < i; ++j) o.Collide(objects[j]);
      ASSERT_TRUE(o.Roll >= 0 && o.Roll <= TwoPi);
      ASSERT_TRUE(o.Heading >= 0 && o.Heading <= TwoPi);
      ASSERT_TRUE(o.Spin >= 0 && o.Spin <= TwoPi);
      // One chance in 5001 per object, so about one new start every 125 frames.
      if (pick(0, 5000) == 0) scatter(o, i);
    }
    fb->Fill(0);
  }
}

// Whole games, one after another, with random keys and menu commands: the
// sanitizers stay quiet and the heap is never touched once the window exists.
TEST(Soak, GamesWithRandomKeysAndCommands) {
  const long frames = FramesFromEnv("KESTRIX_SOAK_FRAMES", 1000000);
  kestrix::testing::TFakePlatform p;
  TNoStore store;
  TForm1 form(p, store);
  form.HiScores[10] = INT32_MAX;  // none qualifies
  p.Form = &form;
  p.Logging = false;
  form.FormCreate();
  std::mt19937 rng(31337);
  const int keys[] = {vk::Up,    vk::Up,    vk::Down, vk::Left, vk::Right, vk::Control, vk::P,
                      vk::Return, vk::Space, 97,       98,       99,        100,         101,
                      102,       103,       104,      vk::Up};
  long seen = 0;
  p.OnPump = [&](kestrix::testing::TFakePlatform& q) {
    ++seen;
    if (rng() % 8 == 0) {
      const int k = keys[rng() % std::size(keys)];
      // A drawn key toggles, so it stays held across pumps until it is drawn again.
      if (q.Keys[k]) q.Release(k); else q.Press(k);
    }
    // Left to the draw above, Return would come up only once in 144 pumps and a paused game would
    // idle.
    if (form.Paused && rng() % 4 == 0) q.Press(vk::Return);
    if (q.Keys[vk::Return] && rng() % 2 == 0) q.Release(vk::Return);
    switch (rng() % 4000) {
      case 0: form.NewGame1Click(); break;
      case 1: form.N11Click(); break;
      case 2: form.N21Click(); break;
      case 3: form.N31Click(); break;
      case 4: form.N41Click(); break;
      case 5: form.Deviceindependentspeed1Click(); break;
      case 6: form.HiScores1Click(); break;
      case 7: form.About1Click(); break;
      case 8: form.Quit1Click(); break;
      default: break;
    }
    if (seen >= frames) form.Quit1Click();
  };
  // Counted after the form and the callback are built, so that only the games' own allocations can
  // show.
  const size_t before = kestrix::testing::AllocationCount();
  while (seen < frames) {
    // A quit from the last game must not carry over into the next.
    form.QuitRequested = false;
    form.NewGame1Click();
  }
  EXPECT_EQ(kestrix::testing::AllocationCount(), before);
}

}  // namespace
