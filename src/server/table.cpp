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
void AppendString(std::string& out, const std::string& text) {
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

void AppendRun(std::string& out, const TRun& run, std::optional<int64_t> rank) {
  out += "{\"id\":";
  out += std::to_string(run.Id);
  out += ",\"rank\":";
  out += rank ? std::to_string(*rank) : "null";
  out += ",\"name\":";
  AppendString(out, run.Name);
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

// Whose run it is on the table: its player, or for a run from before runs
// were signed, its name (no name starts with a control character).
std::string Entrant(const TRun& run) {
  return run.Player.empty() ? NameKey(run.Name) : "\x01" + run.Player.Str();
}

bool RunBetter(const std::shared_ptr<const TRun>& a, const std::shared_ptr<const TRun>& b) {
  return Better(*a, *b);
}

}  // namespace

std::string RunJson(const TRun& run, std::optional<int64_t> rank) {
  std::string out;
  AppendRun(out, run, rank);
  return out;
}

std::optional<int64_t> TSnapshot::RankOf(const TRun& run) const {
  if (run.Hidden) return std::nullopt;
  const auto at = std::lower_bound(Ranked.begin(), Ranked.end(), run,
                                   [](const std::shared_ptr<const TRun>& e, const TRun& r) {
                                     return Better(*e, r);
                                   });
  return static_cast<int64_t>(at - Ranked.begin()) + 1;
}

std::shared_ptr<const std::string> TSnapshot::Page(size_t offset, size_t limit) const {
  const std::pair key(offset, limit);
  {
    std::lock_guard lock(PagesMutex_);
    if (auto it = Pages_.find(key); it != Pages_.end()) return it->second;
  }
  auto out = std::make_shared<std::string>("{\"total\":" + std::to_string(Ranked.size()) + ",\"runs\":[");
  const size_t end = offset >= Ranked.size() ? offset : std::min(Ranked.size(), offset + limit);
  out->reserve(out->size() + (end - offset) * 160 + 2);
  for (size_t i = offset; i < end; ++i) {
    if (i != offset) *out += ',';
    AppendRun(*out, *Ranked[i], static_cast<int64_t>(i) + 1);
  }
  *out += "]}";
  std::lock_guard lock(PagesMutex_);
  // Any client may ask for any page: only so many are kept.
  if (Pages_.size() >= 64) Pages_.clear();
  Pages_.emplace(key, out);
  return out;
}

void TTable::Refresh() {
  std::lock_guard lock(RefreshMutex_);
  const std::shared_ptr<const TSnapshot> old = Snapshot();
  std::vector<TRun> changed = Store_.ChangedSince(old->Change);
  if (changed.empty()) return;
  // A run taken off the table may hand its name back to a lesser run: read
  // the whole table afresh.
  const bool whole = old->Change == 0 ||
                     std::any_of(changed.begin(), changed.end(), [](const TRun& r) { return r.Hidden; });
  if (whole) {
    if (old->Change != 0) changed = Store_.ChangedSince(0);
    return Rebuild(changed);
  }
  auto next = std::make_shared<TSnapshot>();
  next->Ranked = old->Ranked;
  next->ByEntrant = old->ByEntrant;
  next->Change = old->Change;
  for (const TRun& run : changed) {
    next->Change = std::max(next->Change, run.Change);
    auto& best = next->ByEntrant[Entrant(run)];
    if (best && !Better(run, *best)) continue;
    if (best) {
      const auto at = std::lower_bound(next->Ranked.begin(), next->Ranked.end(), best, RunBetter);
      if (at != next->Ranked.end() && *at == best) next->Ranked.erase(at);
    }
    best = std::make_shared<const TRun>(run);
    next->Ranked.insert(std::upper_bound(next->Ranked.begin(), next->Ranked.end(), best, RunBetter), best);
  }
  std::lock_guard swap(SnapshotMutex_);
  Snapshot_ = std::move(next);
}

void TTable::Rebuild(const std::vector<TRun>& all) {
  auto next = std::make_shared<TSnapshot>();
  next->ByEntrant.reserve(all.size());
  for (const TRun& run : all) {
    next->Change = std::max(next->Change, run.Change);
    if (run.Hidden) continue;
    auto& best = next->ByEntrant[Entrant(run)];
    if (!best || Better(run, *best)) best = std::make_shared<const TRun>(run);
  }
  // Sorted by keys side by side, not through a pointer each: a hundred
  // thousand runs sort in a fraction of the time.
  struct TKey {
    int32_t Score;
    int64_t Submitted;
    int64_t Id;
    const std::shared_ptr<const TRun>* Run;
  };
  std::vector<TKey> keys;
  keys.reserve(next->ByEntrant.size());
  for (const auto& [entrant, run] : next->ByEntrant) keys.push_back({run->Score, run->Submitted, run->Id, &run});
  std::sort(keys.begin(), keys.end(), [](const TKey& a, const TKey& b) {
    if (a.Score != b.Score) return a.Score > b.Score;
    if (a.Submitted != b.Submitted) return a.Submitted < b.Submitted;
    return a.Id < b.Id;
  });
  next->Ranked.reserve(keys.size());
  for (const TKey& k : keys) next->Ranked.push_back(*k.Run);
  {
    std::lock_guard swap(SnapshotMutex_);
    Snapshot_ = std::move(next);
  }
  // The whole table was read into memory once: give back what it took.
  malloc_trim(0);
}

}  // namespace kestrix::server
