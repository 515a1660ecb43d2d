// hiscore.txt in the browser: the same bytes, kept in the page's IndexedDB
// database so that they outlive a reload and a browser restart. Updates hold
// a Web Lock across their read and write, and write only over what they
// read, so two tabs of the game merge their entries as two desktop games do,
// with Web Locks or without.
#pragma once

#include "hiscorestore.h"

namespace kestrix {

class TIndexedDbStore final : public THiScoreStore {
 public:
  TStoreStatus Read(std::string& bytes, size_t limit) override;
  TStoreStatus Update(size_t limit, const TMerge& merge) override;
};

}  // namespace kestrix
