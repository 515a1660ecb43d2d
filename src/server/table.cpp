#include "table.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "names.h"

namespace kestrix::server {

bool Better(const TRun& a, const TRun& b) {
  if (a.Score != b.Score) return a.Score > b.Score;
  if (a.Submitted != b.Submitted) return a.Submitted < b.Submitted;
  return a.Id < b.Id;
}

namespace {

// The run's fields after its id and rank, which the table's order decides.
std::string Fields(const TRun& run) {
  nlohmann::ordered_json j = {{"name", run.Name},
                      {"score", run.Score},
                      {"frames", run.Frames},
                      {"seconds", run.Seconds},
                      {"submitted", IsoTime(run.Submitted)},
                      {"rules", run.Rules},
                      {"replay", "/api/runs/" + std::to_string(run.Id) + ".kxr"}};
  if (run.Hidden) j["hidden"] = true;
  std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return text.substr(1);  // without its "{"
}

std::shared_ptr<const TEntry> MakeEntry(const TRun& run) {
  auto e = std::make_shared<TEntry>();
  e->Run = run;
  e->Key = NameKey(run.Name);
  e->Json = Fields(run);
  return e;
}

bool EntryBetter(const std::shared_ptr<const TEntry>& a, const std::shared_ptr<const TEntry>& b) {
  return Better(a->Run, b->Run);
}

}  // namespace

std::string RunJson(const TRun& run, std::optional<int64_t> rank) {
  std::string text = "{\"id\":" + std::to_string(run.Id) + ",\"rank\":";
  text += rank ? std::to_string(*rank) : "null";
  text += ',';
  text += Fields(run);
  return text;
}

std::optional<int64_t> TSnapshot::RankOf(const TRun& run) const {
  if (run.Hidden) return std::nullopt;
  const auto at = std::lower_bound(Ranked.begin(), Ranked.end(), run,
                                   [](const std::shared_ptr<const TEntry>& e, const TRun& r) {
                                     return Better(e->Run, r);
                                   });
  return static_cast<int64_t>(at - Ranked.begin()) + 1;
}

std::string TSnapshot::Page(size_t offset, size_t limit) const {
  std::string out = "{\"total\":" + std::to_string(Ranked.size()) + ",\"runs\":[";
  const size_t end = offset >= Ranked.size() ? offset : std::min(Ranked.size(), offset + limit);
  out.reserve(out.size() + (end > offset ? (end - offset) * (Ranked[offset]->Json.size() + 24) : 0));
  for (size_t i = offset; i < end; ++i) {
    if (i != offset) out += ',';
    out += "{\"id\":";
    out += std::to_string(Ranked[i]->Run.Id);
    out += ",\"rank\":";
    out += std::to_string(i + 1);
    out += ',';
    out += Ranked[i]->Json;
  }
  out += "]}";
  return out;
}

void TTable::Refresh() {
  std::lock_guard lock(RefreshMutex_);
  const std::shared_ptr<const TSnapshot> old = Snapshot();
  std::vector<TRun> changed = Store_.ChangedSince(old->Change);
  if (changed.empty()) return;
  // A run taken off the table may hand its name back to a lesser run, and a
  // run shown again may be anywhere: read the whole table afresh.
  const bool whole = old->Change == 0 ||
                     std::any_of(changed.begin(), changed.end(), [](const TRun& r) { return r.Hidden; });
  if (whole) {
    if (old->Change != 0) changed = Store_.ChangedSince(0);
    return Rebuild(changed);
  }
  auto next = std::make_shared<TSnapshot>(*old);
  for (const TRun& run : changed) {
    next->Change = std::max(next->Change, run.Change);
    auto entry = MakeEntry(run);
    auto& best = next->ByName[entry->Key];
    if (best && !Better(run, best->Run)) continue;
    if (best) {
      const auto at = std::lower_bound(next->Ranked.begin(), next->Ranked.end(), best, EntryBetter);
      if (at != next->Ranked.end() && *at == best) next->Ranked.erase(at);
    }
    best = entry;
    next->Ranked.insert(std::upper_bound(next->Ranked.begin(), next->Ranked.end(), entry, EntryBetter),
                        entry);
  }
  std::lock_guard swap(SnapshotMutex_);
  Snapshot_ = std::move(next);
}

void TTable::Rebuild(const std::vector<TRun>& all) {
  auto next = std::make_shared<TSnapshot>();
  for (const TRun& run : all) {
    next->Change = std::max(next->Change, run.Change);
    if (run.Hidden) continue;
    auto entry = MakeEntry(run);
    auto& best = next->ByName[entry->Key];
    if (!best || Better(run, best->Run)) best = entry;
  }
  next->Ranked.reserve(next->ByName.size());
  for (const auto& [key, entry] : next->ByName) next->Ranked.push_back(entry);
  std::sort(next->Ranked.begin(), next->Ranked.end(), EntryBetter);
  std::lock_guard swap(SnapshotMutex_);
  Snapshot_ = std::move(next);
}

}  // namespace kestrix::server
