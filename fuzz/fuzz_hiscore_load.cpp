// Feeds arbitrary bytes to the high-score table as the content of its file,
// then saves what loaded and loads the saved bytes again: the table must come
// back the same. The file is kept in memory by a store of the fuzzer's own,
// so no run touches a folder; the first byte may also cut the read short
// with a failure, as a disk error part-way through would.
#include <cstdint>
#include <string>

#include "hiscoreunit.h"

namespace {

class TMemoryStore : public kestrix::THiScoreStore {
 public:
  std::string File;
  size_t FailAt = SIZE_MAX;  // the read fails after this many bytes

  kestrix::TStoreStatus Read(std::string& bytes, size_t limit) override {
    bytes = File.substr(0, std::min(limit, FailAt));
    if (FailAt <= File.size()) return {kestrix::TStoreError::Io, 5};
    return {};
  }
  kestrix::TStoreStatus Update(size_t limit, const TMerge& merge) override {
    std::string bytes;
    const kestrix::TStoreStatus read = Read(bytes, limit);
    File = merge(bytes, read);
    return {};
  }
};

TMemoryStore Store;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Store.File.assign(reinterpret_cast<const char*>(data), size);
  Store.FailAt = size > 0 && (data[0] & 1) ? data[0] / 2u : SIZE_MAX;
  kestrix::THiScoreTable table;
  try {
    table.LoadScores(Store);
  } catch (const kestrix::THiScoreError&) {
  }
  // What loaded must save to the same ranks: names never hold a line end.
  for (const std::string& name : table.Names())
    if (name.find('\r') != std::string::npos || name.find('\x1a') != std::string::npos)
      __builtin_trap();
  if (table.LoadFailedOnExistingFile()) return 0;  // never written back
  if (Store.FailAt <= size) {
    // The failure came after every byte the table needed: the bytes before
    // it alone make the same table.
    kestrix::THiScoreTable cut;
    cut.LoadFromBytes(Store.File.substr(0, Store.FailAt));
    if (cut.Names() != table.Names() || cut.Scores() != table.Scores()) __builtin_trap();
  }

  table.SaveScores(Store);  // reads the same bytes again, writes the store's file
  if (Store.File != kestrix::FormatScores(table.Names(), table.Scores())) __builtin_trap();
  Store.FailAt = SIZE_MAX;
  kestrix::THiScoreTable again;
  again.LoadScores(Store);  // a saved table always loads whole
  if (again.Names() != table.Names() || again.Scores() != table.Scores()) __builtin_trap();
  return 0;
}
