#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "challenge.h"
#include "fake_platform.h"
#include "mainunit.h"
#include "replay.h"
#include "replayplayer.h"
#include "replayrecorder.h"

using namespace kestrix;
using kestrix::testing::TFakePlatform;

namespace {

class TDayPlatform : public TFakePlatform {
 public:
  int32_t Day = 0;
  int32_t ChallengeDay() override { return Day; }
};

int32_t DayOf(const char* text) {
  int32_t day = NoChallenge;
  EXPECT_TRUE(ParseChallengeDay(text, day)) << text;
  return day;
}

std::string Hex(const std::array<uint8_t, 32>& digest) {
  std::string out;
  for (const uint8_t b : digest) {
    out += "0123456789abcdef"[b >> 4];
    out += "0123456789abcdef"[b & 15];
  }
  return out;
}

TEST(ChallengeTest, TheDaysSeedsAreThePublishedFunction) {
  // What `printf 'kestrix challenge 2025-03-14' | sha256sum` prints: anyone
  // can check a day's world with it.
  EXPECT_EQ(Hex(Sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex(Sha256("kestrix challenge 2025-03-14")),
            "3d905404c01d44a9d75169b8acfca5118bddcb268fcad7fb246affd7eb208cd3");
  // Two blocks of padding.
  EXPECT_EQ(Hex(Sha256(std::string(56, 'a'))),
            "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
  const TChallengeSeeds s = ChallengeSeeds(DayOf("2025-03-14"));
  EXPECT_EQ(s.World, 0x3d905404c01d44a9ull);
  EXPECT_EQ(s.Targets, 0xd75169b8acfca511ull);
}

TEST(ChallengeTest, DaysAreRealDatesFrom1970InOneSpelling) {
  for (const auto& [text, day] : {std::pair{"1970-01-01", 0},
                                  {"2000-03-01", 11017},
                                  {"2024-02-29", 19782},
                                  {"9999-12-31", LastChallengeDay}}) {
    int32_t parsed = NoChallenge;
    EXPECT_TRUE(ParseChallengeDay(text, parsed)) << text;
    EXPECT_EQ(parsed, day) << text;
    const std::array<char, 10> back = ChallengeDayText(day);
    EXPECT_EQ(std::string(back.data(), back.size()), text);
  }
  for (const char* text : {"2023-02-29", "1969-12-31", "2025-13-01", "2025-00-10", "2025-1-01",
                           "2025-01-01 ", "2025/01/01", "+025-01-01", ""}) {
    int32_t parsed = 7;
    EXPECT_FALSE(ParseChallengeDay(text, parsed)) << text;
    EXPECT_EQ(parsed, 7) << text;
  }
}

// A game's first frame and where each of its first five targets was put,
// played on the day by a driver: what every player of the day must share.
struct TDayGame {
  uint64_t FirstFrame = 0;
  std::vector<std::pair<int32_t, int32_t>> Targets;  // placed by each catch
  std::vector<int32_t> CatchFrames;
  uint64_t Blocks = 0;  // the blocks' places when the fifth target was placed
  std::vector<std::string> Log;
};

using TDriver = std::function<void(TFakePlatform&, const TForm1&)>;

// Steers for the target by the integers, firing a nitro every `nitroEvery`
// frames (never at 0), after `detour` frames of circling.
TDriver Chaser(int nitroEvery, int detour) {
  return [=](TFakePlatform& p, const TForm1& f) {
    p.Keys.fill(0);
    if (p.Pumps < 2) return;  // nobody's first frame holds a key
    if (p.Pumps < detour) {
      // Rams about the blocks first: the world's generator draws its own way.
      p.Press(vk::Up);
      p.Press(vk::Left);
      return;
    }
    const int64_t tx = int64_t{f.Target.X} - f.Car.X, tz = int64_t{f.Target.Z} - f.Car.Z;
    const int64_t cross = int64_t{-f.Car.VX} * tz - int64_t{-f.Car.VZ} * tx;
    p.Press(vk::Up);
    p.Press(cross > 0 ? vk::Left : vk::Right);
    if (nitroEvery > 0 && p.Pumps % nitroEvery == 0) p.Press(vk::Control);
  };
}

// `before` plays on the form first (a classic game, a preset), as a player's
// evening might; the challenge then starts from the menu.
TDayGame PlayDay(int32_t day, const TDriver& driver, uint64_t clockSeed, uint64_t startMs,
                 const std::function<void(TDayPlatform&, TForm1&)>& before = {}) {
  TDayPlatform p;
  p.Day = day;
  p.Seed = clockSeed;
  p.Micros = startMs * 1000;
  TNoStore store;
  TForm1 form(p, store);
  form.HiScores[10] = -1;  // any score would enter the table
  p.Form = &form;
  form.FormCreate();
  if (before) before(p, form);
  p.Log.clear();
  p.Pumps = 0;
  TDayGame out;
  int32_t score = 0;
  int frames = 0;
  p.OnPresent = [&](const TFrameBuffer& frame) {
    if (++frames == 1) {
      out.FirstFrame = 14695981039346656037ull;
      for (size_t i = 0; i < size_t{FrameWidth} * FrameHeight; ++i)
        out.FirstFrame = (out.FirstFrame ^ frame.Data()[i]) * 1099511628211ull;
    }
    if (form.Score == score) return;
    score = form.Score;
    // Moved from its new place by its velocity in the frame it was put there.
    if (out.Targets.size() < 5) {
      out.Targets.emplace_back(form.Target.X - form.Target.VX, form.Target.Z - form.Target.VZ);
      out.CatchFrames.push_back(frames);
    }
    if (out.Targets.size() == 5 && out.Blocks == 0) {
      out.Blocks = 14695981039346656037ull;
      for (const TGameObject& b : form.Blocks)
        for (const int32_t v : {b.X, b.Z, b.VX, b.VZ})
          out.Blocks = (out.Blocks ^ static_cast<uint32_t>(v)) * 1099511628211ull;
    }
  };
  p.OnPump = [&](TFakePlatform& fp) {
    driver(fp, form);
    // A slow driver gets his five catches all the same: the countdown moves
    // no target.
    if (form.Counters[0] < 3) form.Counters[0] = 3;
    // Five catches say what they must; a long chase would say no more.
    if (fp.Pumps > 20000 || out.Targets.size() == 5) form.Quit1Click();
  };
  form.Command(TMenuCommand::DailyChallenge);
  out.Log = p.Log;
  return out;
}

TEST(ChallengeTest, EveryDriverOfTheDayGetsTheSameWorldAndTheSameTargets) {
  const int32_t day = DayOf("2025-03-14");
  // One player plays straight away; the other after a classic game of his
  // own with camera preset 3, from another clock and another tick.
  const TDayGame a = PlayDay(day, Chaser(0, 0), 11, 123456);
  const TDayGame b = PlayDay(day, Chaser(97, 400), 99, 987654321, [](TDayPlatform& p, TForm1& f) {
    p.OnPump = [&f](TFakePlatform& fp) {
      fp.Keys.fill(0);
      fp.Press(fp.Pumps % 300 < 150 ? vk::Up : vk::Right);
      if (fp.Pumps == 50) f.N31Click();
    };
    f.FormActivate();
  });
  EXPECT_EQ(a.FirstFrame, b.FirstFrame);
  ASSERT_EQ(a.Targets.size(), 5u);
  ASSERT_EQ(b.Targets.size(), 5u);
  EXPECT_EQ(a.Targets, b.Targets);
  // They did drive apart: other frames, and the rams drew otherwise.
  EXPECT_NE(a.CatchFrames, b.CatchFrames);
  EXPECT_NE(a.Blocks, b.Blocks);
}

TEST(ChallengeTest, AnotherDayIsAnotherWorld) {
  const TDayGame a = PlayDay(DayOf("2025-03-14"), Chaser(0, 0), 5, 1000);
  const TDayGame b = PlayDay(DayOf("2025-03-15"), Chaser(0, 0), 5, 1000);
  EXPECT_NE(a.FirstFrame, b.FirstFrame);
  ASSERT_FALSE(a.Targets.empty());
  ASSERT_FALSE(b.Targets.empty());
  EXPECT_NE(a.Targets[0], b.Targets[0]);
}

TEST(ChallengeTest, AChallengesEndLeavesTheTableAloneAndNewGameIsClassicAgain) {
  const TDayGame a = PlayDay(DayOf("2025-03-14"), Chaser(0, 0), 5, 1000);
  const std::vector<std::string> ended = {"text 300,200 GAME OVER", "sleep 1000", "invalidate",
                                          "close"};
  EXPECT_EQ(a.Log, ended) << "no HI SCORES after a challenge";

  TDayPlatform p;
  TNoStore store;
  TForm1 form(p, store);
  form.HiScores[10] = -1;
  p.Form = &form;
  form.FormCreate();
  form.Command(TMenuCommand::DailyChallenge);
  EXPECT_EQ(form.ChallengeDay, 0);
  p.Log.clear();
  form.NewGame1Click();
  EXPECT_EQ(form.ChallengeDay, NoChallenge);
  EXPECT_EQ(p.Log.back(), "hiscore entry 0");
}

// The games recorded as a front-end records them: the first started from the
// menu or by the window's activation, others by `script` inside it.
struct TRecordedDay {
  std::vector<uint8_t> Bytes;
  int32_t Score = 0;
  int32_t Challenge = NoChallenge;
};

std::vector<TRecordedDay> RecordDay(
    int32_t day, bool startAsChallenge,
    const std::function<void(TFakePlatform&, TReplayRecorder&)>& script) {
  TDayPlatform p;
  p.Day = day;
  p.Micros = 5555000;
  TReplayRecorder recorder(p);
  TNoStore store;
  TForm1 form(recorder, store);
  recorder.Attach(form);
  p.Form = &form;
  std::vector<TRecordedDay> games;
  recorder.OnGameEnd = [&] {
    games.push_back({recorder.LastReplay(), recorder.LastScore(), recorder.LastChallenge()});
  };
  const TDriver drive = Chaser(120, 0);
  p.OnPump = [&](TFakePlatform& fp) {
    drive(fp, form);
    script(fp, recorder);
  };
  form.FormCreate();
  if (startAsChallenge)
    recorder.Command(TMenuCommand::DailyChallenge);
  else
    recorder.FormActivate();
  return games;
}

TEST(ChallengeReplayTest, AChallengesReplaySaysItsDayStartsWithItAndPlaysBack) {
  const int32_t day = DayOf("2025-03-14");
  const auto none = [](TFakePlatform&, TReplayRecorder&) {};
  const auto chosenInAGame = [](TFakePlatform& p, TReplayRecorder& r) {
    if (p.Pumps == 300) r.Command(TMenuCommand::DailyChallenge);
  };
  const auto classicAfter = [](TFakePlatform& p, TReplayRecorder& r) {
    if (p.Pumps == 300) r.Command(TMenuCommand::NewGame);
  };
  struct TExpected {
    uint16_t Format;
    int32_t HeaderDay, ScoreDay;
    bool Finished;
  };
  const TExpected challenge{ReplayChallengeFormat, day, day, true};
  const struct {
    const char* What;
    bool Start;
    std::function<void(TFakePlatform&, TReplayRecorder&)> Script;
    std::vector<TExpected> Replays;
  } cases[] = {
      {"a challenge from the menu", true, none, {challenge}},
      // The classic game ends with the frame it was chosen in, and keeps the
      // day it was given; the challenge is a replay of its own.
      {"chosen in a classic game",
       false,
       chosenInAGame,
       {{ReplayChallengeFormat, NoChallenge, NoChallenge, false}, challenge}},
      {"New Game in a challenge",
       true,
       classicAfter,
       {{ReplayChallengeFormat, day, NoChallenge, false}}},
      {"the classic game", false, none, {{ReplayFormatVersion, NoChallenge, NoChallenge, true}}},
  };
  for (const auto& c : cases) {
    const std::vector<TRecordedDay> games = RecordDay(day, c.Start, c.Script);
    ASSERT_EQ(games.size(), c.Replays.size()) << c.What;
    for (size_t i = 0; i < games.size(); ++i) {
      const TRecordedDay& rec = games[i];
      const TExpected& e = c.Replays[i];
      EXPECT_EQ(rec.Challenge, e.ScoreDay) << c.What << " " << i;
      TReplayFile file;
      ASSERT_EQ(ReadReplay(rec.Bytes, file), "") << c.What << " " << i;
      EXPECT_EQ(file.Header.Format, e.Format) << c.What << " " << i;
      EXPECT_EQ(file.Header.Challenge, e.HeaderDay) << c.What << " " << i;
      if (e.HeaderDay != NoChallenge) {
        EXPECT_EQ(file.Header.Seed, ChallengeSeeds(day).World) << c.What;
        for (size_t k = 1; k <= 20; ++k)
          EXPECT_EQ(file.Header.Dividers[k], 0) << c.What << " " << k;
      }
      const TReplayResult r = TReplayPlayer(file).Run();
      EXPECT_TRUE(r.Matched) << c.What << " " << i << ": " << r.Message;
      EXPECT_EQ(r.Finished, e.Finished) << c.What << " " << i;
      EXPECT_EQ(r.Score, rec.Score) << c.What << " " << i;
      EXPECT_EQ(r.Challenge, e.ScoreDay) << c.What << " " << i;
    }
  }
}

TEST(ChallengeReplayTest, TheReaderRefusesADayThatIsNotTheWorlds) {
  const int32_t day = DayOf("2025-03-14");
  const TRecordedDay rec = RecordDay(day, true, [](TFakePlatform&, TReplayRecorder&) {}).at(0);
  TReplayFile file;
  ASSERT_EQ(ReadReplay(rec.Bytes, file), "");
  // The day sits after the camera preset, the seed eight bytes after the name.
  const size_t dayAt = 20 + 1 + rec.Bytes[20] + 8 + 4 + 20 + 1 + 1;
  const size_t seedAt = 20 + 1 + rec.Bytes[20];
  const auto changed = [&](size_t at, uint8_t value) {
    auto b = rec.Bytes;
    b[at] = value;
    TReplayFile f;
    return ReadReplay(b, f);
  };
  const std::string cut = "The replay is damaged or cut short";
  EXPECT_EQ(changed(dayAt, static_cast<uint8_t>(rec.Bytes[dayAt] + 1)), cut)
      << "another day, this seed";
  EXPECT_EQ(changed(seedAt, static_cast<uint8_t>(rec.Bytes[seedAt] ^ 1)), cut)
      << "this day, another seed";
  EXPECT_EQ(changed(dayAt + 3, 0x7F), cut) << "a day past the calendar";
  EXPECT_EQ(changed(4, 3), "This replay was made by a newer version of Kestrix");
  // A classic replay with a challenge in it was written by no build.
  TReplayHeader classic = file.Header;
  classic.Format = ReplayFormatVersion;
  classic.Challenge = NoChallenge;
  std::vector<uint8_t> chunks;
  std::vector<uint8_t> payload;
  TBitWriter bits(payload);
  WriteCode(bits, {TReplayCode::TKind::Frame, 0});
  TReplayCode dayCode;
  dayCode.Kind = TReplayCode::TKind::Day;
  dayCode.Day = static_cast<uint32_t>(day);
  WriteCode(bits, dayCode);
  AppendChunk(chunks, 1, 0, payload);
  classic.Frames = 1;
  classic.Seconds = 1;
  classic.Score = 0;
  TReplayFile f;
  EXPECT_EQ(ReadReplay(WriteReplay(classic, chunks), f), "The replay is damaged at second 1");
}

}  // namespace
