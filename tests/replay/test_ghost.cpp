// Ghosts: another run of the day raced beside a challenge, from its replay.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "autopilot.h"
#include "challenge.h"
#include "ghost.h"
#include "hudfont.h"
#include "recorded_game.h"
#include "replay.h"
#include "replayfile.h"
#include "replayfrontend.h"

using namespace kestrix;
using kestrix::testing::TFakePlatform;
using kestrix::testing::TRecordedGame;

namespace {

class TDayPlatform : public TFakePlatform {
 public:
  int32_t Day = NoChallenge;
  int32_t ChallengeDay() override { return Day; }
};

int32_t DayOf(const char* text) {
  int32_t day = NoChallenge;
  EXPECT_TRUE(ParseChallengeDay(text, day)) << text;
  return day;
}

std::vector<uint8_t> Corpus(const char* name) {
  std::vector<uint8_t> bytes;
  EXPECT_EQ(ReadReplayFile(std::string(KESTRIX_REPLAYS) + "/" + name, bytes), "") << name;
  return bytes;
}

std::shared_ptr<const TGhostTrack> GhostOf(const char* name, int32_t day) {
  std::shared_ptr<const TGhostTrack> ghost;
  EXPECT_EQ(ReadGhost(Corpus(name), day, ghost), "") << name;
  return ghost;
}

// The HUD's ghost line, under the player's score.
bool InGhostLine(size_t at) {
  const size_t x = at % FrameWidth, y = at / FrameWidth;
  return x >= 490 && y >= 29 && y < 29 + HudFontHeight;
}

// A challenge of `day` driven by the autopilot until `pumps` pumps, with
// `ghost` beside it or none. Each frame is hashed twice: whole, and away
// from the ghost's lines (the pixels its car writes through the frame's
// camera, found by drawing it again on a frame of its own) and its line.
struct TRace {
  std::vector<uint8_t> Replay;
  std::vector<uint64_t> Whole;
  std::vector<uint64_t> Away;
  std::vector<uint64_t> Worlds;
  size_t GhostPixels = 0;
  std::vector<std::string> Log;
};

TRace Race(int32_t day, const std::shared_ptr<const TGhostTrack>& ghost,
           const std::shared_ptr<const TGhostTrack>& lines, int pumps) {
  TDayPlatform p;
  p.Day = day;
  p.Micros = 4321000;
  TRecordedGame game(p);
  TRace race;
  TGhost drawn(lines);
  auto mask = std::make_unique<TFrameBuffer>();
  p.OnPump = [&](TFakePlatform& fp) {
    kestrix::testing::Autopilot(fp, game.Form);
    if (fp.Pumps == pumps) game.Recorder.Command(TMenuCommand::Quit);
  };
  p.OnPresent = [&](const TFrameBuffer& frame) {
    drawn.Step(static_cast<uint32_t>(race.Whole.size()));
    mask->Fill(0xFFFF);
    drawn.Draw(game.Form.Camera, *mask);
    uint64_t whole = HashStart, away = HashStart;
    for (size_t i = 0; i < size_t{FrameWidth} * FrameHeight; ++i) {
      whole = MixHash(whole, frame.Data()[i]);
      if (mask->Data()[i] != 0xFFFF) {
        ++race.GhostPixels;
      } else if (!InGhostLine(i)) {
        away = MixHash(away, frame.Data()[i]);
      }
    }
    race.Whole.push_back(whole);
    race.Away.push_back(away);
    race.Worlds.push_back(WorldHash(game.Form));
  };
  game.Form.FormCreate();
  game.Form.NextGhost = ghost;
  game.Recorder.Command(TMenuCommand::DailyChallenge);
  race.Replay = game.Recorder.LastReplay();
  race.Log = p.Log;
  return race;
}

TEST(GhostTest, AGhostChangesNoneOfTheGamesFramesButItsOwnPixels) {
  const int32_t day = DayOf("2025-03-14");
  const std::shared_ptr<const TGhostTrack> ghost = GhostOf("race-2025-03-14.kxr", day);
  ASSERT_TRUE(ghost);
  const TRace with = Race(day, ghost, ghost, 1800);
  const TRace without = Race(day, nullptr, ghost, 1800);
  ASSERT_GT(with.Whole.size(), 1500u);
  EXPECT_EQ(with.Worlds, without.Worlds);
  EXPECT_EQ(with.Away, without.Away);
  EXPECT_EQ(with.Replay, without.Replay) << "the same replay, byte for byte";
  EXPECT_EQ(with.Log, without.Log);
  // The ghost was there to be seen: its lines, and frames it changed.
  EXPECT_GT(with.GhostPixels, 10000u);
  size_t changed = 0;
  for (size_t i = 0; i < with.Whole.size(); ++i) changed += with.Whole[i] != without.Whole[i];
  EXPECT_GT(changed, with.Whole.size() / 2);
}

// Its car is its game's in each of the race's frames, counted from the
// first; a pause stops both, and once its game is over it stands where it
// stood, with its score.
TEST(GhostTest, AGhostKeepsStepWithTheRaceAndStaysWhereItStoodAtItsEnd) {
  const int32_t day = DayOf("2025-03-14");
  const std::shared_ptr<const TGhostTrack> ghost = GhostOf("race-2025-03-14.kxr", day);
  ASSERT_TRUE(ghost);
  TReplayFile file;
  ASSERT_EQ(ReadReplay(Corpus("race-2025-03-14.kxr"), file), "");
  ASSERT_EQ(ghost->Frames.size(), file.Header.Frames);
  EXPECT_EQ(ghost->Frames.back().Score, file.Header.Score);

  TDayPlatform p;
  p.Day = day;
  TRecordedGame game(p);
  size_t frames = 0, wrong = 0;
  p.OnPump = [&](TFakePlatform& fp) {
    kestrix::testing::Autopilot(fp, game.Form);
    if (fp.Pumps >= 200 && fp.Pumps < 210) fp.Press(vk::P);
    if (fp.Pumps >= 215 && fp.Pumps < 220) fp.Press(vk::Return);
    if (fp.Pumps == 2000) game.Recorder.Command(TMenuCommand::Quit);
  };
  p.OnPresent = [&](const TFrameBuffer&) {
    const TGhost* g = game.Form.Ghost();
    const TGhostFrame& f = ghost->Frames[std::min(frames, ghost->Frames.size() - 1)];
    if (!g || g->Car().X != f.X || g->Car().Z != f.Z || g->Car().Heading != f.Heading ||
        g->Score() != f.Score)
      ++wrong;
    ++frames;
  };
  game.Form.FormCreate();
  game.Form.NextGhost = ghost;
  game.Recorder.Command(TMenuCommand::DailyChallenge);
  EXPECT_GT(frames, ghost->Frames.size() + 300);
  EXPECT_LT(frames + 5, static_cast<size_t>(p.Pumps)) << "the pause held frames back";
  EXPECT_EQ(wrong, 0u);
  // The ghost is the race's: New Game is the classic game without it.
  game.Form.NewGame1Click();
  EXPECT_EQ(game.Form.Ghost(), nullptr);
}

TEST(GhostTest, ARunOfAnotherDayOrNoneOrThatDoesNotMatchIsRefused) {
  const int32_t day = DayOf("2025-03-14");
  std::vector<uint8_t> damaged = Corpus("race-2025-03-14.kxr");
  damaged.resize(damaged.size() / 2);
  // Refused with the reader's own message, as a watching would be.
  TReplayFile file;
  const std::string cut = ReadReplay(damaged, file);
  ASSERT_NE(cut, "");
  std::vector<uint8_t> parted = Corpus("race-2025-03-14.kxr");
  parted.back() ^= 0x10;
  const struct {
    const char* What;
    std::vector<uint8_t> Bytes;
    int32_t Day;
    std::string Message;
  } cases[] = {
      {"another day's", Corpus("race-2026-12-31.kxr"), day,
       "This run is of the daily challenge of 2026-12-31, not of 2025-03-14"},
      {"the day before's", Corpus("race-2025-03-14.kxr"), DayOf("2025-03-15"),
       "This run is of the daily challenge of 2025-03-14, not of 2025-03-15"},
      {"a classic game", Corpus("drive.kxr"), day, "This run is not of a daily challenge"},
      {"cut short", damaged, day, cut},
      {"its day's", Corpus("race-2025-03-14.kxr"), day, ""},
  };
  for (const auto& c : cases) {
    std::shared_ptr<const TGhostTrack> ghost;
    EXPECT_EQ(ReadGhost(c.Bytes, c.Day, ghost), c.Message) << c.What;
    EXPECT_EQ(ghost != nullptr, c.Message.empty()) << c.What;
  }
  std::shared_ptr<const TGhostTrack> ghost;
  EXPECT_NE(ReadGhost(parted, day, ghost), "") << "a replay that does not match";
  EXPECT_EQ(ghost, nullptr);
}

// A ghost of another day handed to the game is not raced: the challenge is
// the platform's day, alone.
TEST(GhostTest, TheGameRacesNoGhostOfAnotherDay) {
  const int32_t day = DayOf("2025-03-14");
  auto other = std::make_shared<TGhostTrack>(*GhostOf("race-2025-03-14.kxr", day));
  other->Day = day + 1;
  TDayPlatform p;
  p.Day = day;
  TRecordedGame game(p);
  bool raced = false;
  p.OnPump = [&](TFakePlatform& fp) {
    raced = raced || game.Form.Ghost();
    if (fp.Pumps == 50) game.Recorder.Command(TMenuCommand::Quit);
  };
  game.Form.FormCreate();
  game.Form.NextGhost = other;
  game.Recorder.Command(TMenuCommand::DailyChallenge);
  EXPECT_EQ(game.Form.ChallengeDay, day);
  EXPECT_FALSE(raced);
  EXPECT_EQ(game.Form.NextGhost, nullptr) << "taken by the challenge";
}

}  // namespace
