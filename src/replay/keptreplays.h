// The replays of the games in the high-score table, kept beside it: a
// replay stays while its entry (name and score) is in the table and goes
// when the entry leaves it; the table's file itself is never touched. The
// rules live here once; where the replays are kept (a folder on the desktop,
// IndexedDB in the browser) is a shelf behind a small interface.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "hiscorestore.h"

namespace kestrix {

class TReplayShelf {
 public:
  struct TItem {
    // Grows with each replay put: of two the newer has the higher key.
    uint64_t Key = 0;
    std::string Name;  // the table's character set
    int32_t Score = 0;
  };

  virtual ~TReplayShelf() = default;
  // Returns the message the player sees, or an empty one.
  virtual std::string Put(std::span<const uint8_t> replay, const std::string& name,
                          int32_t score) = 0;
  // False when the shelf cannot be read: nothing is then removed on a guess.
  virtual bool List(std::vector<TItem>& items) = 0;
  virtual bool Get(uint64_t key, std::vector<uint8_t>& replay) = 0;
  virtual void Remove(uint64_t key) = 0;
};

class TKeptReplays {
 public:
  // `table` holds the high-score table the kept replays follow.
  TKeptReplays(TReplayShelf& shelf, THiScoreStore& table) : Shelf_(shelf), Table_(table) {}

  struct TKept {
    int32_t Rank = 0;
    std::string Name;
    int32_t Score = 0;
    uint64_t Key = 0;
  };

  // Keeps the replay of a game that entered the table under `name`.
  std::string Keep(std::span<const uint8_t> replay, const std::string& name, int32_t score);
  // Removes the replays whose entries are no longer in the table, as the
  // table's file holds it now. A table that does not read removes nothing.
  void Prune();
  // The kept replays of the table's entries, by rank; each entry has the
  // newest replay of its name and score not already another's, so two equal
  // entries keep two games.
  std::vector<TKept> List();
  bool Read(uint64_t key, std::vector<uint8_t>& replay) { return Shelf_.Get(key, replay); }

 private:
  TReplayShelf& Shelf_;
  THiScoreStore& Table_;
};

}  // namespace kestrix
