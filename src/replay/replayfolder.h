// The desktop's shelf of kept replays: a folder of the game's own beside
// "hiscore.txt" ("replays/"), one file a game, named by the time it was kept
// ("<ms since 1970>-<score>.kxr"); the name and score are the replay's own.
#pragma once

#include <string>

#include "keptreplays.h"

namespace kestrix {

class TReplayFolder : public TReplayShelf {
 public:
  explicit TReplayFolder(std::string folder = "replays") : Folder_(std::move(folder)) {}

  std::string Put(std::span<const uint8_t> replay, const std::string& name,
                  int32_t score) override;
  bool List(std::vector<TItem>& items) override;
  bool Get(uint64_t key, std::vector<uint8_t>& replay) override;
  void Remove(uint64_t key) override;

 private:
  std::string PathOf(uint64_t key) const;
  std::string Folder_;
};

}  // namespace kestrix
