#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "autopilot.h"
#include "fake_platform.h"
#include "mainunit.h"
#include "recorded_game.h"
#include "replay.h"
#include "replayplayer.h"
#include "sound.h"

using namespace kestrix;
using kestrix::testing::Autopilot;
using kestrix::testing::TFakePlatform;
using kestrix::testing::TRecordedGame;

namespace {

uint32_t All(const std::vector<std::pair<int, uint32_t>>& sounds) {
  uint32_t all = 0;
  for (const auto& s : sounds) all |= s.second;
  return all;
}
int Count(const std::vector<std::pair<int, uint32_t>>& sounds, uint32_t event) {
  return static_cast<int>(std::count_if(sounds.begin(), sounds.end(), [&](const auto& s) { return s.second & event; }));
}

TEST(SoundTest, AnIdleGameTicksItsLastFiveSecondsThenEnds) {
  TFakePlatform p;
  TNoStore store;
  TForm1 form(p, store);
  p.Form = &form;
  p.Micros = 7'000'000;
  form.FormCreate();
  form.FormActivate();
  ASSERT_FALSE(p.Sounds.empty());
  EXPECT_EQ(Count(p.Sounds, GameEvent::Tick), 5);
  EXPECT_EQ(p.Sounds.back().second, GameEvent::GameOver) << "the last sound, after the last frame";
  EXPECT_EQ(All(p.Sounds), GameEvent::Tick | GameEvent::GameOver);
  // The five ticks a second apart, the first about five seconds before the end.
  const int lastFrame = p.Frames;
  const int firstTick = std::find_if(p.Sounds.begin(), p.Sounds.end(), [](const auto& s) { return s.second & GameEvent::Tick; })->first;
  EXPECT_NEAR(lastFrame - firstTick, 5 * 1000 / 11, 95);
}

// A drive with nitros, a block put in the car's way and the target brought
// to it: each sound marked in the frame its event happens.
TEST(SoundTest, TheWorldMarksCatchesRamsAndNitros) {
  TFakePlatform p;
  TNoStore store;
  TForm1 form(p, store);
  p.Form = &form;
  p.OnPump = [&](TFakePlatform& fp) {
    fp.Keys.fill(0);
    fp.Press(vk::Up);
    if (fp.Pumps % 100 == 0) fp.Press(vk::Control);
    if (fp.Pumps == 60) {
      form.Blocks[1].X = form.Car.X;
      form.Blocks[1].Z = form.Car.Z;
    }
    if (fp.Pumps == 120 || fp.Pumps == 200) {
      form.Target.X = form.Car.X;
      form.Target.Z = form.Car.Z;
    }
    if (fp.Pumps == 400) form.Command(TMenuCommand::Quit);
  };
  form.FormCreate();
  form.FormActivate();
  EXPECT_EQ(Count(p.Sounds, GameEvent::Catch), form.Score);
  EXPECT_GE(form.Score, 2);
  EXPECT_EQ(Count(p.Sounds, GameEvent::Nitro), 10 - form.Nitros);
  EXPECT_GT(10 - form.Nitros, 0);
  EXPECT_GE(Count(p.Sounds, GameEvent::Ram), 1);
  EXPECT_EQ(p.Sounds.back().second, GameEvent::GameOver);
}

TEST(SoundTest, AWatchedReplaySoundsAsTheGameDid) {
  TFakePlatform p;
  p.Seed = 77;
  TRecordedGame game(p);
  p.OnPump = [&](TFakePlatform& fp) {
    Autopilot(fp, game.Form, {.NitroEvery = 150});
    if (fp.Pumps == 2500) game.Recorder.Command(TMenuCommand::Quit);
  };
  game.Play();
  EXPECT_EQ(All(p.Sounds) & (GameEvent::Catch | GameEvent::Nitro), GameEvent::Catch | GameEvent::Nitro);

  TReplayFile file;
  ASSERT_EQ(ReadReplay(game.Recorder.LastReplay(), file), "");
  TFakePlatform out;
  TReplayPlayer player(file, &out);
  const TReplayResult r = player.Run();
  EXPECT_TRUE(r.Matched) << r.Message;
  EXPECT_EQ(out.Sounds, p.Sounds);
}

TEST(SoundTest, TheMixerPlaysWhatIsAskedAndNothingElse) {
  const TSoundBank bank;
  for (size_t s = 0; s < SoundCount; ++s) {
    const auto pcm = bank.Samples(static_cast<TSound>(s));
    EXPECT_GT(pcm.size(), size_t{SoundRate / 50}) << s;
    EXPECT_LT(pcm.size(), size_t{SoundRate * 2}) << s;
  }
  TSoundMixer mixer(bank);
  std::vector<int16_t> out(512, 1);
  const auto loud = [&] { return std::any_of(out.begin(), out.end(), [](int16_t v) { return v != 0; }); };
  mixer.Mix(out);
  EXPECT_FALSE(loud()) << "silence before any event";
  mixer.Trigger(GameEvent::Tick);
  mixer.Mix(out);
  EXPECT_TRUE(loud());
  // The tick is 50 ms long: gone after a second of samples.
  for (int i = 0; i < SoundRate / 512 + 1; ++i) mixer.Mix(out);
  EXPECT_FALSE(loud());
  mixer.Trigger(GameEvent::GameOver | GameEvent::Nitro);
  mixer.Mix(out);
  EXPECT_TRUE(loud());
  mixer.Clear();
  mixer.Mix(out);
  EXPECT_FALSE(loud()) << "switched off mid-sound";
}

// The device may stop after a second of silence, or after any silence when
// nothing can come soon; never while a sound plays or waits to begin, which
// it does from its first sample however long it waited.
TEST(SoundTest, TheDeviceMayStopOnlyInQuiet) {
  const TSoundBank bank;
  TSoundMixer mixer(bank);
  std::vector<int16_t> out(512);
  const auto loud = [&] { return std::any_of(out.begin(), out.end(), [](int16_t v) { return v != 0; }); };
  EXPECT_TRUE(mixer.MayStop(false)) << "nothing has played yet";

  mixer.Trigger(GameEvent::Tick);
  EXPECT_TRUE(mixer.Asked());
  EXPECT_FALSE(mixer.MayStop(true)) << "asked for, not begun";
  mixer.Mix(out);
  EXPECT_FALSE(mixer.Asked());
  const auto tick = bank.Samples(TSound::Tick);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), tick.begin())) << "the tick from its first sample";
  int blocks = 1;
  while (loud() && blocks < 100) {
    EXPECT_FALSE(mixer.MayStop(true)) << "playing, block " << blocks;
    mixer.Mix(out);
    ++blocks;
  }
  EXPECT_EQ(blocks, static_cast<int>(tick.size() / out.size()) + 2) << "the first silent block";
  EXPECT_TRUE(mixer.MayStop(true));
  // A second is 43 blocks and some: not yet after 43 silent ones.
  for (int i = 1; i < SoundRate / 512; ++i) mixer.Mix(out);
  EXPECT_FALSE(mixer.MayStop(false));
  mixer.Mix(out);
  EXPECT_TRUE(mixer.MayStop(false));

  // Switched off mid-sound: the next silent block will do.
  mixer.Trigger(GameEvent::GameOver);
  mixer.Mix(out);
  mixer.Clear();
  EXPECT_FALSE(mixer.MayStop(true)) << "cleared, not yet mixed";
  mixer.Mix(out);
  EXPECT_TRUE(mixer.MayStop(true));
  EXPECT_FALSE(mixer.MayStop(false));
}

}  // namespace
