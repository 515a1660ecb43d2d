// The table's file in memory, for tests of the table's rules: no folder is
// touched. A failure can be set for the next read, part-way through it, or
// for the next update.
#pragma once

#include <optional>
#include <string>

#include "hiscorestore.h"

namespace kestrix::testing {

class TFakeStore : public THiScoreStore {
 public:
  std::optional<std::string> File;  // none: no file yet
  // The next read stops after ReadUpTo bytes with this status, once.
  TStoreStatus ReadFailure;
  size_t ReadUpTo = 0;
  TStoreStatus UpdateFailure;  // the next update fails so, once, touching nothing
  int Updates = 0;

  TStoreStatus Read(std::string& bytes, size_t limit) override {
    bytes.clear();
    if (!ReadFailure.Ok()) {
      const TStoreStatus failure = ReadFailure;
      ReadFailure = {};
      if (File) bytes = File->substr(0, std::min(ReadUpTo, limit));
      return failure;
    }
    if (!File) return {TStoreError::NotFound, 0};
    bytes = File->substr(0, limit);
    return {};
  }
  TStoreStatus Update(size_t limit, const TMerge& merge) override {
    ++Updates;
    if (!UpdateFailure.Ok()) {
      const TStoreStatus failure = UpdateFailure;
      UpdateFailure = {};
      return failure;
    }
    std::string bytes;
    const TStoreStatus read = limit == 0 ? TStoreStatus{} : Read(bytes, limit);
    File = merge(bytes, read);
    return {};
  }
};

}  // namespace kestrix::testing
