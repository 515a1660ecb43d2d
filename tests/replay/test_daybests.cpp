// The day's best runs, kept in the desktop's folder of them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "challenge.h"
#include "daybests.h"
#include "replay.h"

using namespace kestrix;

namespace {

namespace fs = std::filesystem;

// A replay of `day`'s challenge (or the classic game's) that scores `score`:
// the reader takes it, which is all the keeping reads.
std::vector<uint8_t> DayRun(int32_t day, int32_t score) {
  TReplayHeader h;
  h.Format = day == NoChallenge ? ReplayFormatVersion : ReplayChallengeFormat;
  h.Challenge = day;
  h.Seed = day == NoChallenge ? 1 : ChallengeSeeds(day).World;
  h.Frames = 50;
  h.Seconds = 1;
  h.Score = score;
  std::vector<uint8_t> payload;
  TBitWriter bits(payload);
  WriteCode(bits, {TReplayCode::TKind::Frame, 0});
  for (int i = 1; i < 50; ++i) WriteCode(bits, {});
  std::vector<uint8_t> chunks;
  AppendChunk(chunks, 50, 0, payload);
  return WriteReplay(h, chunks);
}

TEST(DayBestsTest, KeepsEachDaysBestForThirtyDays) {
  const fs::path path = fs::temp_directory_path() / ("kestrix-days-" + std::to_string(::getpid()));
  fs::remove_all(path);
  TDayFolder folder(path.string());
  TDayBests bests(folder);
  int32_t today = 0;
  ASSERT_TRUE(ParseChallengeDay("2025-03-14", today));
  EXPECT_EQ(bests.Best(today), std::nullopt);
  for (const auto& [score, best] : {std::pair{5, 5}, {3, 5}, {9, 9}, {9, 9}}) {
    EXPECT_EQ(bests.Keep(DayRun(today, score), today), "");
    EXPECT_EQ(bests.Best(today), best) << score;
  }
  // The first of two equal runs stays: it is the one raced since.
  std::vector<uint8_t> kept;
  ASSERT_TRUE(bests.Read(today, kept));
  EXPECT_EQ(kept, DayRun(today, 9));
  // A classic game is no day's run; yesterday's keeps its own best.
  EXPECT_EQ(bests.Keep(DayRun(NoChallenge, 50), today), "");
  EXPECT_EQ(bests.Keep(DayRun(today - 1, 2), today), "");
  EXPECT_EQ(bests.Best(today), 9);
  EXPECT_EQ(bests.Best(today - 1), 2);
  // The 30th day back is kept; the 31st goes, and a run of it is not kept.
  EXPECT_EQ(bests.Keep(DayRun(today - 29, 1), today), "");
  EXPECT_EQ(bests.Keep(DayRun(today - 30, 1), today), "");
  EXPECT_EQ(bests.Best(today - 29), 1);
  EXPECT_EQ(bests.Best(today - 30), std::nullopt);
  EXPECT_EQ(bests.Keep(DayRun(today + 1, 4), today + 30), "");
  EXPECT_EQ(bests.Best(today), std::nullopt) << "gone a month on";
  EXPECT_EQ(bests.Best(today + 1), 4);
  fs::remove_all(path);
}

}  // namespace
