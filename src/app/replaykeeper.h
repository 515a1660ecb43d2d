// The replays of the games in the high-score table, kept in a folder of the
// game's own beside "hiscore.txt" ("replays/"), one file a game. A replay
// stays while its entry (name and score) is in the table and goes when the
// entry leaves it; hiscore.txt itself is never touched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hiscorestore.h"

namespace kestrix {

class TReplayKeeper {
 public:
  // `store` holds the table the kept replays follow.
  explicit TReplayKeeper(THiScoreStore& store, std::string folder = "replays")
      : Store_(store), Folder_(std::move(folder)) {}

  struct TKept {
    int32_t Rank = 0;
    std::string Name;  // the table's character set
    int32_t Score = 0;
    std::string Path;
  };

  // Keeps the replay of a game that entered the table (its header holds the
  // entry's name). Returns an error message, or an empty one.
  std::string Keep(const std::vector<uint8_t>& replay, int32_t score);
  // Removes the replays whose entries are no longer in the table, as the
  // table's file holds it now.
  void Prune();
  // The kept replays of the table's entries, by rank.
  std::vector<TKept> List();

 private:
  struct TEntry {
    std::string Name;
    int32_t Score = 0;
    std::string Path;
  };
  std::vector<TEntry> Files();
  THiScoreStore& Store_;
  std::string Folder_;
};

}  // namespace kestrix
