// The desktop's sound through SDL's dummy driver, which takes samples as a
// device would, in real time: the device opens for an effect and closes once
// all is quiet, a second after the last effect or as soon as it ends when the
// game waits for the player or the sound is switched off.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "mainunit.h"
#include "soundout.h"

using namespace kestrix;

namespace {

// Whether `done` came to hold within a generous half minute.
bool Eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(SoundOutputTest, TheDeviceIsOpenOnlyWhileEffectsPlay) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  TSoundOutput sound;
  sound.Start();
  ASSERT_TRUE(Eventually([&] { return sound.Ready(); }));
  const auto open = [&] { return sound.DeviceOpen(); };
  const auto closed = [&] { return !sound.DeviceOpen(); };
  EXPECT_FALSE(open()) << "open before any effect";

  struct TCase {
    const char* What;
    uint32_t Effect;
    std::function<void()> Then;
  };
  const TCase cases[] = {
      {"a second after a tick", GameEvent::Tick, [] {}},
      {"once a tick ends, the game paused", GameEvent::Tick, [&] { sound.Hush(); }},
      {"switched off mid-sound", GameEvent::GameOver, [&] { sound.SetOn(false); }},
  };
  for (const TCase& c : cases) {
    sound.Play(c.Effect);
    ASSERT_TRUE(Eventually(open)) << c.What << ": no device for the effect";
    c.Then();
    EXPECT_TRUE(Eventually(closed)) << c.What << ": the device stays open";
  }
  sound.SetOn(true);
  sound.Play(GameEvent::Catch);
  EXPECT_TRUE(Eventually(open)) << "no device after the sound came on again";
}

}  // namespace
