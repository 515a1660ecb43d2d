// Games side by side: the corpus's replays watched on threads of their own,
// all at once, each giving exactly what it gives alone. A game that drew from
// another's generator or drew into another's frame buffer would part from
// its checksums, or show other pixels; ThreadSanitizer (the tsan preset)
// sees the races themselves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "fake_platform.h"
#include "replay.h"
#include "replayplayer.h"

using namespace kestrix;
using kestrix::testing::TFakePlatform;

namespace {

struct TWatched {
  TReplayResult Result;
  uint64_t FrameHash = 0;  // every frame shown, in order
  int Frames = 0;
};

TWatched Watch(const std::vector<uint8_t>& bytes) {
  TReplayFile file;
  EXPECT_EQ(ReadReplay(bytes, file), "");
  TFakePlatform screen;
  screen.HashFrames = true;
  screen.Logging = false;
  TWatched out;
  out.Result = TReplayPlayer(file, &screen).Run();
  out.FrameHash = screen.FrameHash;
  out.Frames = screen.Frames;
  return out;
}

std::vector<std::vector<uint8_t>> Corpus() {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(KESTRIX_REPLAYS))
    if (entry.path().extension() == ".kxr") paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  std::vector<std::vector<uint8_t>> corpus;
  for (const auto& path : paths) {
    std::ifstream in(path, std::ios::binary);
    corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return corpus;
}

TEST(Threads, EightGamesAtOnceEachAsAlone) {
  const std::vector<std::vector<uint8_t>> corpus = Corpus();
  ASSERT_GE(corpus.size(), 2u);
  std::vector<TWatched> alone;
  for (const auto& bytes : corpus) {
    alone.push_back(Watch(bytes));
    ASSERT_TRUE(alone.back().Result.Matched) << alone.back().Result.Message;
  }
  // Every replay at least twice, on eight threads started together.
  constexpr size_t Games = 8;
  std::vector<TWatched> together(Games);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < Games; ++i)
    threads.emplace_back([&, i] { together[i] = Watch(corpus[i % corpus.size()]); });
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < Games; ++i) {
    const TWatched& a = alone[i % corpus.size()];
    const TWatched& b = together[i];
    EXPECT_TRUE(b.Result.Matched) << i << ": " << b.Result.Message;
    EXPECT_EQ(b.Result.Score, a.Result.Score) << i;
    EXPECT_EQ(b.Result.Frames, a.Result.Frames) << i;
    EXPECT_EQ(b.Result.Seconds, a.Result.Seconds) << i;
    EXPECT_EQ(b.Frames, a.Frames) << i;
    EXPECT_EQ(b.FrameHash, a.FrameHash) << i << ": other pixels";
  }
}

}  // namespace
