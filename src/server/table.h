// The ranked table in memory: each player's best run (under the name it was
// sent with; runs no player signed, each name's best), best first, ties to
// the earlier. Readers take a snapshot that never changes under them; a refresh
// reads only what changed in the database since the last one (this server's
// runs, other servers' runs, hidden and shown runs) and builds the next.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store.h"

namespace kestrix::server {

struct TSnapshot {
  std::vector<std::shared_ptr<const TRun>> Ranked;
  // Each entrant's best: a player's by its key, a run no player signed by
  // its name's NameKey.
  std::unordered_map<std::string, std::shared_ptr<const TRun>> ByEntrant;
  int64_t Change = 0;

  // The rank the run has (its name's best) or would have (a lesser run of a
  // name); nothing for a hidden run.
  std::optional<int64_t> RankOf(const TRun& run) const;
  // {"total":N,"runs":[...]} for entries [offset, offset + limit), made once
  // for each page asked of this snapshot.
  std::shared_ptr<const std::string> Page(size_t offset, size_t limit) const;

 private:
  mutable std::mutex PagesMutex_;
  mutable std::map<std::pair<size_t, size_t>, std::shared_ptr<const std::string>> Pages_;
};

// True when a ranks above b.
bool Better(const TRun& a, const TRun& b);

// {"id":..,"rank":..,"name":..,"score":..,...} of one run.
std::string RunJson(const TRun& run, std::optional<int64_t> rank);

class TTable {
 public:
  explicit TTable(TRunStore& store) : Store_(store) {}

  std::shared_ptr<const TSnapshot> Snapshot() const {
    std::lock_guard lock(SnapshotMutex_);
    return Snapshot_;
  }
  // Reads what changed since the last refresh; throws TStoreError.
  void Refresh();

 private:
  void Rebuild(const std::vector<TRun>& all);

  TRunStore& Store_;
  std::mutex RefreshMutex_;
  mutable std::mutex SnapshotMutex_;
  std::shared_ptr<const TSnapshot> Snapshot_ = std::make_shared<TSnapshot>();
};

}  // namespace kestrix::server
