// Which replays are finished runs: the game's countdown ran out, and the
// game was not broken off by New Game, Quit or a closed window. Games played
// on the tests' fake platform through the recorder, then checked.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "played_game.h"
#include "replayfile.h"

namespace kestrix {
namespace {

using testing::TBreak;

TEST(Finished, OnlyAGameWhoseCountdownRanOutIsAFinishedRun) {
  const struct {
    TBreak how;
    bool finished;
  } cases[] = {{TBreak::None, true},
               {TBreak::NewGame, false},
               {TBreak::Quit, false},
               {TBreak::Close, false}};
  for (const auto& c : cases) {
    const auto bytes = testing::PlayStraightOn(c.how);
    ASSERT_FALSE(bytes.empty()) << static_cast<int>(c.how);
    const TReplayCheck check = CheckReplay(bytes);
    ASSERT_EQ(check.Error, "") << static_cast<int>(c.how);
    EXPECT_TRUE(check.Result.Matched) << static_cast<int>(c.how) << ": " << check.Result.Message;
    EXPECT_EQ(check.Result.Finished, c.finished) << static_cast<int>(c.how);
  }
}

// The server's pool checks runs side by side: each check's game is its own.
TEST(Finished, ChecksOnSeveralThreadsAtOnceAgreeWithOneAtATime) {
  std::vector<std::vector<uint8_t>> replays;
  for (const char* name : {"drive.kxr", "entered.kxr", "newgame.kxr"}) {
    std::ifstream in(std::string(KESTRIX_REPLAYS) + "/" + name, std::ios::binary);
    replays.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<TReplayResult> alone;
  for (const auto& r : replays) alone.push_back(CheckReplay(r).Result);
  std::vector<std::thread> threads;
  std::vector<int> wrong(4);
  for (size_t t = 0; t < wrong.size(); ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 6; ++round) {
        const size_t i = (t + static_cast<size_t>(round)) % replays.size();
        const TReplayResult r = CheckReplay(replays[i]).Result;
        if (r.Matched != alone[i].Matched || r.Finished != alone[i].Finished ||
            r.Score != alone[i].Score || r.Frames != alone[i].Frames)
          ++wrong[t];
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace kestrix
