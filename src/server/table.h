// The ranked table in memory: each player's best run (under the name it was
// sent with; runs no player signed, each name's best), best first, ties to
// the earlier. Readers take a snapshot that never changes under them and
// costs nothing to take: every change makes the next version of one tree
// beside the last (ranking.h), and readers wait only for the moment a new
// version's pointer is put in place. A refresh reads only what changed in
// the database since the last one (this server's runs, other servers' runs,
// hidden and shown runs) and applies each in O(log n).
//
// Each day of the daily challenge has a table of its own beside the classic
// one, made as the day's first run is read: the same refresh hands each run
// to its day's table, and a day no run changed keeps its version.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ranking.h"
#include "store.h"

namespace kestrix::server {

// A run of the table read out of it, used as the pointer to it that it was.
struct TRankedRun {
  TRun Run;
  const TRun* operator->() const { return &Run; }
  const TRun& operator*() const { return Run; }
};

// A snapshot's runs in rank order, each read out in O(log n): for tests and
// tools. The server's answers read the tree itself (Page, RankOf).
class TRanked {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = TRankedRun;
    using difference_type = std::ptrdiff_t;
    iterator(const TRanked* ranked, size_t at) : Ranked_(ranked), At_(at) {}
    TRankedRun operator*() const { return (*Ranked_)[At_]; }
    iterator& operator++() {
      ++At_;
      return *this;
    }
    bool operator==(const iterator& o) const { return At_ == o.At_; }

   private:
    const TRanked* Ranked_;
    size_t At_;
  };

  TRanked(const TRanking& ranking, uint32_t root, int32_t challenge)
      : Ranking_(ranking), Root_(root), Challenge_(challenge) {}
  size_t size() const { return Ranking_.Count(Root_); }
  bool empty() const { return size() == 0; }
  TRankedRun operator[](size_t i) const {
    TRankedRun ranked{Ranking_.At(Root_, i)->Run()};
    ranked.Run.Challenge = Challenge_;
    return ranked;
  }
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }

 private:
  const TRanking& Ranking_;
  uint32_t Root_;
  int32_t Challenge_;
};

class TSnapshot {
 public:
  TSnapshot(std::shared_ptr<TRanking> ranking, uint32_t root, uint64_t version, int64_t change,
            int32_t challenge = NoChallenge)
      : Ranked(*ranking, root, challenge),
        Change(change),
        Challenge(challenge),
        Ranking_(std::move(ranking)),
        Root_(root),
        Version_(version) {}
  ~TSnapshot() { Ranking_->Released(Version_); }
  TSnapshot(const TSnapshot&) = delete;
  TSnapshot& operator=(const TSnapshot&) = delete;

  const TRanked Ranked;
  const int64_t Change;  // the last change of the database it holds
  const int32_t Challenge;  // the day whose table it is, or NoChallenge

  // The rank the run has (its name's best) or would have (a lesser run of a
  // name); nothing for a hidden run.
  std::optional<int64_t> RankOf(const TRun& run) const;
  // {"total":N,"runs":[...]} for entries [offset, offset + limit), made once
  // for each page asked of this snapshot.
  std::shared_ptr<const std::string> Page(size_t offset, size_t limit) const;
  // The JSON of the run ranked index + 1; the index is below Ranked.size().
  std::string RunJsonAt(size_t index) const;

 private:
  const std::shared_ptr<TRanking> Ranking_;
  const uint32_t Root_;
  const uint64_t Version_;
  mutable std::mutex PagesMutex_;
  mutable std::map<std::pair<size_t, size_t>, std::shared_ptr<const std::string>> Pages_;
};

// The days' tables as one refresh left them, newest day first; a day no
// run was sent for has none.
class TDays {
 public:
  // Of days whose numbers are all different, in any order.
  explicit TDays(std::vector<std::shared_ptr<const TSnapshot>> days);

  const std::vector<std::shared_ptr<const TSnapshot>>& All() const { return Days_; }
  // Null for a day no run was sent for.
  std::shared_ptr<const TSnapshot> Of(int32_t day) const;
  // {"days":[{"day":..,"players":N,"leader":{..}}, ...]}: the newest `limit`
  // days with a run shown, made once for each limit asked of these days.
  std::shared_ptr<const std::string> List(size_t limit) const;

 private:
  std::vector<std::shared_ptr<const TSnapshot>> Days_;
  mutable std::mutex ListsMutex_;
  mutable std::map<size_t, std::shared_ptr<const std::string>> Lists_;
};

// True when a ranks above b.
bool Better(const TRun& a, const TRun& b);

// {"id":..,"rank":..,"name":..,"score":..,...} of one run; a challenge run's
// ends with its "challenge":"YYYY-MM-DD".
std::string RunJson(const TRun& run, std::optional<int64_t> rank);

class TTable {
 public:
  explicit TTable(TRunStore& store);

  // The classic table.
  std::shared_ptr<const TSnapshot> Snapshot() const {
    std::lock_guard lock(SnapshotMutex_);
    return Snapshot_;
  }
  std::shared_ptr<const TDays> Days() const {
    std::lock_guard lock(SnapshotMutex_);
    return Days_;
  }
  // The rank of the run on its own table, classic or its day's.
  std::optional<int64_t> RankOf(const TRun& run) const;
  // Reads what changed since the last refresh; throws TStoreError.
  void Refresh();

 private:
  // A day's table as the refreshes make it.
  struct TDay {
    std::shared_ptr<TRanking> Ranking;
    std::shared_ptr<const TSnapshot> Snapshot;
  };
  // The table the day's runs go on (NoChallenge: the classic one), made
  // for the day's first.
  TRanking& RankingOf(int32_t challenge);
  void Load();
  void Publish(int64_t change);

  TRunStore& Store_;
  std::mutex RefreshMutex_;
  std::shared_ptr<TRanking> Ranking_;
  std::map<int32_t, TDay> DayTables_;
  std::vector<int32_t> Touched_;  // the days this refresh handed runs to
  // Whose best run was hidden, their next best not looked for yet.
  std::vector<TRun> Vacated_;
  int64_t Change_ = 0;  // the last change read
  mutable std::mutex SnapshotMutex_;
  std::shared_ptr<const TSnapshot> Snapshot_;
  std::shared_ptr<const TDays> Days_;
};

}  // namespace kestrix::server
