// The browser's shelf of kept replays: IndexedDB, through the page's
// shelf.js. The keeping rules are TKeptReplays', the same as the desktop's.
#pragma once

#include "keptreplays.h"

namespace kestrix {

class TIndexedDbShelf final : public TReplayShelf {
 public:
  std::string Put(std::span<const uint8_t> replay, const std::string& name,
                  int32_t score) override;
  bool List(std::vector<TItem>& items) override;
  bool Get(uint64_t key, std::vector<uint8_t>& replay) override;
  void Remove(uint64_t key) override;
};

}  // namespace kestrix
