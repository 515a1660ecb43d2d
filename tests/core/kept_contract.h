// What every shelf of kept replays must do under the keeping rules, whatever
// keeps the replays: the desktop's folder, the browser's IndexedDB. Each
// shelf's tests instantiate it with a world of their own:
//   struct TWorld {
//     TReplayShelf& Shelf();   // empty at the start of each case
//     size_t Count();          // the replays on the shelf now
//   };
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "fake_store.h"
#include "keptreplays.h"
#include "replay.h"

namespace kestrix::testing {

// A short replay of a game that entered the table as `name` with `score`
// (a frame for each point and one more, as a score needs its frames);
// `seed` tells two such games apart.
inline std::vector<uint8_t> TinyReplay(const std::string& name, int32_t score, uint64_t seed = 1) {
  TReplayHeader h;
  h.Name = name;
  h.Score = score;
  h.Frames = static_cast<uint32_t>(score) + 1;
  h.Seconds = 1;
  h.Seed = seed;
  std::vector<uint8_t> payload;
  TBitWriter bits(payload);
  WriteCode(bits, TReplayCode{TReplayCode::TKind::Frame, 0});  // the game's first frame
  for (uint32_t f = 1; f < h.Frames; ++f) WriteCode(bits, TReplayCode{});
  std::vector<uint8_t> chunks;
  AppendChunk(chunks, h.Frames, 0, payload);
  return WriteReplay(h, chunks);
}

template <typename TWorld>
class KeptContract : public ::testing::Test {
 protected:
  TWorld World;
  TFakeStore Table;
  TKeptReplays Kept{World.Shelf(), Table};

  void SetTable(std::initializer_list<std::pair<const char*, int>> ranks) {
    std::string file;
    for (const auto& [name, score] : ranks) file += std::string(name) + "\r\n" + std::to_string(score) + "\r\n";
    for (size_t i = ranks.size(); i < 10; ++i) file += "............\r\n0\r\n";
    Table.File = file;
  }
  std::vector<std::string> Listed() {
    std::vector<std::string> out;
    for (const TKeptReplays::TKept& k : Kept.List())
      out.push_back(std::to_string(k.Rank) + " " + k.Name + " " + std::to_string(k.Score));
    return out;
  }
};

TYPED_TEST_SUITE_P(KeptContract);

// Kept while the entry stays, removed when it leaves, listed by rank; a
// table that cannot be read removes nothing.
TYPED_TEST_P(KeptContract, FollowsTheTable) {
  this->SetTable({{"Ann", 7}, {"Bob", 5}});
  for (const auto& [name, score] : {std::pair{"Ann", 7}, {"Bob", 5}, {"Cid", 3}})
    ASSERT_EQ(this->Kept.Keep(TinyReplay(name, score), name, score), "");
  this->Kept.Prune();
  EXPECT_EQ(this->World.Count(), 2u);
  EXPECT_EQ(this->Listed(), (std::vector<std::string>{"1 Ann 7", "2 Bob 5"}));

  this->SetTable({{"Dee", 9}, {"Ann", 7}});
  this->Kept.Prune();
  EXPECT_EQ(this->Listed(), (std::vector<std::string>{"2 Ann 7"}));
  EXPECT_EQ(this->World.Count(), 1u);

  this->Table.File = "not a table";
  this->Kept.Prune();
  EXPECT_EQ(this->World.Count(), 1u);
  EXPECT_TRUE(this->Listed().empty());
  this->Table.File.reset();
  this->Kept.Prune();
  EXPECT_EQ(this->World.Count(), 1u);
}

// Two equal entries keep two games, the newest two, each read back whole.
TYPED_TEST_P(KeptContract, EqualEntriesKeepTheNewestGames) {
  this->SetTable({{"Ann", 7}, {"Ann", 7}});
  const std::vector<uint8_t> games[] = {TinyReplay("Ann", 7, 1), TinyReplay("Ann", 7, 2),
                                        TinyReplay("Ann", 7, 3)};
  for (const auto& game : games) ASSERT_EQ(this->Kept.Keep(game, "Ann", 7), "");
  this->Kept.Prune();
  EXPECT_EQ(this->World.Count(), 2u);
  const std::vector<TKeptReplays::TKept> kept = this->Kept.List();
  ASSERT_EQ(kept.size(), 2u);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(this->Kept.Read(kept[0].Key, bytes));
  EXPECT_EQ(bytes, games[2]) << "the newest for the first entry";
  ASSERT_TRUE(this->Kept.Read(kept[1].Key, bytes));
  EXPECT_EQ(bytes, games[1]);
}

REGISTER_TYPED_TEST_SUITE_P(KeptContract, FollowsTheTable, EqualEntriesKeepTheNewestGames);

}  // namespace kestrix::testing
