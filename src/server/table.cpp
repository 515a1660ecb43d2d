#include "table.h"

#include <malloc.h>

#include <algorithm>

#include "names.h"

namespace kestrix::server {

bool Better(const TRun& a, const TRun& b) {
  if (a.Score != b.Score) return a.Score > b.Score;
  if (a.Submitted != b.Submitted) return a.Submitted < b.Submitted;
  return a.Id < b.Id;
}

namespace {

// A JSON string of a name the table took (valid UTF-8, no controls): only
// the quote and the backslash need escaping, and controls for safety.
void AppendString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char Hex[] = "0123456789abcdef";
      out += "\\u00";
      out += Hex[(c >> 4) & 15];
      out += Hex[c & 15];
    } else {
      out += c;
    }
  }
  out += '"';
}

// A run's fields up to its player's: the same for a TRun and for the table's
// own record of one (TEntry), whose fields bear the same names.
template <class R>
void AppendHead(std::string& out, const R& run, std::string_view name,
                std::optional<int64_t> rank) {
  out += "{\"id\":";
  out += std::to_string(run.Id);
  out += ",\"rank\":";
  out += rank ? std::to_string(*rank) : "null";
  out += ",\"name\":";
  AppendString(out, name);
  out += ",\"score\":";
  out += std::to_string(run.Score);
  out += ",\"frames\":";
  out += std::to_string(run.Frames);
  out += ",\"seconds\":";
  out += std::to_string(run.Seconds);
  out += ",\"submitted\":\"";
  out += IsoTime(run.Submitted);
  out += "\",\"rules\":";
  out += std::to_string(run.Rules);
  out += ",\"replay\":\"/api/runs/";
  out += std::to_string(run.Id);
  out += ".kxr\",\"player\":";
}

void AppendRun(std::string& out, const TRun& run, std::optional<int64_t> rank) {
  AppendHead(out, run, run.Name, rank);
  if (run.Player.empty()) {
    out += "null,\"signature\":null";
  } else {
    // base64url: nothing in it needs escaping.
    out += '"';
    out += run.Player.View();
    out += "\",\"signature\":\"";
    out += run.Signature.View();
    out += '"';
  }
  if (run.Hidden) out += ",\"hidden\":true";
  out += '}';
}

// The same as AppendRun, read from the table's own record of it.
void AppendEntry(std::string& out, const TEntry& e, int64_t rank) {
  AppendHead(out, e, e.Name(), rank);
  if (!e.Signed()) {
    out += "null,\"signature\":null}";
    return;
  }
  out += '"';
  e.AppendPlayer(out);
  out += "\",\"signature\":\"";
  e.AppendSignature(out);
  out += "\"}";
}

}  // namespace

std::string RunJson(const TRun& run, std::optional<int64_t> rank) {
  std::string out;
  AppendRun(out, run, rank);
  return out;
}

std::optional<int64_t> TSnapshot::RankOf(const TRun& run) const {
  if (run.Hidden) return std::nullopt;
  return static_cast<int64_t>(Ranking_->Above(Root_, run)) + 1;
}

std::shared_ptr<const std::string> TSnapshot::Page(size_t offset, size_t limit) const {
  const std::pair key(offset, limit);
  {
    std::lock_guard lock(PagesMutex_);
    if (auto it = Pages_.find(key); it != Pages_.end()) return it->second;
  }
  const size_t total = Ranking_->Count(Root_);
  auto out = std::make_shared<std::string>("{\"total\":" + std::to_string(total) + ",\"runs\":[");
  const size_t end = offset >= total ? offset : std::min(total, offset + limit);
  out->reserve(out->size() + (end - offset) * 320 + 2);
  size_t rank = offset;
  Ranking_->Visit(Root_, offset, end - offset, [&](const TEntry& e) {
    if (rank != offset) *out += ',';
    AppendEntry(*out, e, static_cast<int64_t>(++rank));
  });
  *out += "]}";
  std::lock_guard lock(PagesMutex_);
  // Any client may ask for any page: only so many are kept.
  if (Pages_.size() >= 64) Pages_.clear();
  Pages_.emplace(key, out);
  return out;
}

TTable::TTable(TRunStore& store) : Store_(store), Ranking_(std::make_shared<TRanking>()) {
  Publish(0);
}

void TTable::Refresh() {
  std::lock_guard lock(RefreshMutex_);
  Ranking_->Reclaim();
  const int64_t since = Snapshot()->Change;
  if (since == 0) return Load();
  // Each change applies to what the table holds whatever came before it, and
  // again to no effect: a refresh broken off applies what it read and reads
  // it all again next time.
  int64_t change = since;
  std::exception_ptr failed;
  try {
    Store_.EachChangedSince(since, [&](const TRun& run) {
      change = std::max(change, run.Change);
      if (Ranking_->Apply(run)) Vacated_.push_back(run);
    });
  } catch (...) {
    failed = std::current_exception();
    change = since;
  }
  // A name's best run taken off the table hands its place to the next best.
  while (!Vacated_.empty()) {
    const TRun& run = Vacated_.back();
    try {
      if (const auto next =
              Store_.BestRunOf(run.Player.Str(), run.Player.empty() ? NameKey(run.Name) : ""))
        Ranking_->Apply(*next);
    } catch (...) {
      if (!failed) failed = std::current_exception();
      break;
    }
    Vacated_.pop_back();
  }
  if (Ranking_->Changed() || change != since) Publish(change);
  if (failed) std::rethrow_exception(failed);
}

// The first refresh: the whole table, read once straight through and sorted.
void TTable::Load() {
  auto ranking = std::make_shared<TRanking>();
  int64_t change = 0;
  Store_.EachChangedSince(0, [&](const TRun& run) {
    change = std::max(change, run.Change);
    ranking->Load(run);
  });
  if (change == 0) return;
  ranking->Build();
  Ranking_ = std::move(ranking);
  Vacated_.clear();
  Publish(change);
  // The rows read and the keys sorted: give back what they took.
  malloc_trim(0);
}

void TTable::Publish(int64_t change) {
  const uint64_t version = Ranking_->Publish();
  auto next = std::make_shared<const TSnapshot>(Ranking_, Ranking_->Root(), version, change);
  std::shared_ptr<const TSnapshot> last;
  {
    std::lock_guard swap(SnapshotMutex_);
    last = std::exchange(Snapshot_, std::move(next));
  }
  // Outside the lock: the last one may be let go of here, and tells its ranking.
  last.reset();
  Ranking_->Reclaim();
}

}  // namespace kestrix::server
