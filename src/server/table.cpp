#include "table.h"

#include <malloc.h>

#include <algorithm>
#include <array>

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

// A classic run's JSON has none: it reads as it did before there were days.
void AppendChallenge(std::string& out, int32_t challenge) {
  if (challenge == NoChallenge) return;
  const std::array<char, 10> day = ChallengeDayText(challenge);
  out += ",\"challenge\":\"";
  out.append(day.data(), day.size());
  out += '"';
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
  AppendChallenge(out, run.Challenge);
  if (run.Hidden) out += ",\"hidden\":true";
  out += '}';
}

// The same as AppendRun, read from the table's own record of it on the
// table of day `challenge`.
void AppendEntry(std::string& out, const TEntry& e, int64_t rank, int32_t challenge) {
  AppendHead(out, e, e.Name(), rank);
  if (!e.Signed()) {
    out += "null,\"signature\":null";
  } else {
    out += '"';
    e.AppendPlayer(out);
    out += "\",\"signature\":\"";
    e.AppendSignature(out);
    out += '"';
  }
  AppendChallenge(out, challenge);
  out += '}';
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
    AppendEntry(*out, e, static_cast<int64_t>(++rank), Challenge);
  });
  *out += "]}";
  std::lock_guard lock(PagesMutex_);
  // Any client may ask for any page: only so many are kept.
  if (Pages_.size() >= 64) Pages_.clear();
  Pages_.emplace(key, out);
  return out;
}

std::string TSnapshot::RunJsonAt(size_t index) const {
  std::string out;
  AppendEntry(out, *Ranking_->At(Root_, index), static_cast<int64_t>(index) + 1, Challenge);
  return out;
}

TDays::TDays(std::vector<std::shared_ptr<const TSnapshot>> days) : Days_(std::move(days)) {
  std::sort(Days_.begin(), Days_.end(),
            [](const auto& a, const auto& b) { return a->Challenge > b->Challenge; });
}

std::shared_ptr<const TSnapshot> TDays::Of(int32_t day) const {
  const auto it = std::lower_bound(Days_.begin(), Days_.end(), day,
                                   [](const auto& s, int32_t d) { return s->Challenge > d; });
  if (it == Days_.end() || (*it)->Challenge != day) return nullptr;
  return *it;
}

std::shared_ptr<const std::string> TDays::List(size_t limit) const {
  {
    std::lock_guard lock(ListsMutex_);
    if (auto it = Lists_.find(limit); it != Lists_.end()) return it->second;
  }
  auto out = std::make_shared<std::string>("{\"days\":[");
  size_t listed = 0;
  for (const auto& day : Days_) {
    if (listed == limit) break;
    const size_t players = day->Ranked.size();
    if (players == 0) continue;
    if (listed++) *out += ',';
    const std::array<char, 10> text = ChallengeDayText(day->Challenge);
    *out += "{\"day\":\"";
    out->append(text.data(), text.size());
    *out += "\",\"players\":" + std::to_string(players) + ",\"leader\":" + day->RunJsonAt(0) + "}";
  }
  *out += "]}";
  std::lock_guard lock(ListsMutex_);
  Lists_.emplace(limit, out);
  return out;
}

TTable::TTable(TRunStore& store) : Store_(store), Ranking_(std::make_shared<TRanking>()) {
  Publish(0);
}

std::optional<int64_t> TTable::RankOf(const TRun& run) const {
  if (run.Challenge == NoChallenge) return Snapshot()->RankOf(run);
  if (const auto day = Days()->Of(run.Challenge)) return day->RankOf(run);
  // No table of its day read yet: it would be the first on it.
  if (run.Hidden) return std::nullopt;
  return 1;
}

TRanking& TTable::RankingOf(int32_t challenge) {
  if (challenge == NoChallenge) return *Ranking_;
  TDay& day = DayTables_[challenge];
  if (!day.Ranking) day.Ranking = std::make_shared<TRanking>();
  if (std::find(Touched_.begin(), Touched_.end(), challenge) == Touched_.end()) {
    day.Ranking->Reclaim();
    Touched_.push_back(challenge);
  }
  return *day.Ranking;
}

void TTable::Refresh() {
  std::lock_guard lock(RefreshMutex_);
  Ranking_->Reclaim();
  const int64_t since = Change_;
  if (since == 0) return Load();
  // Each change applies to what the table holds whatever came before it, and
  // again to no effect: a refresh broken off applies what it read and reads
  // it all again next time.
  int64_t change = since;
  std::exception_ptr failed;
  try {
    Store_.EachChangedSince(since, [&](const TRun& run) {
      change = std::max(change, run.Change);
      if (RankingOf(run.Challenge).Apply(run)) Vacated_.push_back(run);
    });
  } catch (...) {
    failed = std::current_exception();
    change = since;
  }
  // A name's best run taken off the table hands its place to the next best.
  while (!Vacated_.empty()) {
    const TRun& run = Vacated_.back();
    try {
      if (const auto next = Store_.BestRunOf(
              run.Player.Str(), run.Player.empty() ? NameKey(run.Name) : "", run.Challenge))
        RankingOf(run.Challenge).Apply(*next);
    } catch (...) {
      if (!failed) failed = std::current_exception();
      break;
    }
    Vacated_.pop_back();
  }
  Publish(change);
  if (failed) std::rethrow_exception(failed);
}

// The first refresh: the whole table, read once straight through and sorted.
void TTable::Load() {
  auto ranking = std::make_shared<TRanking>();
  std::map<int32_t, TDay> days;
  int64_t change = 0;
  Store_.EachChangedSince(0, [&](const TRun& run) {
    change = std::max(change, run.Change);
    if (run.Challenge == NoChallenge) return ranking->Load(run);
    auto& day = days[run.Challenge].Ranking;
    if (!day) day = std::make_shared<TRanking>();
    day->Load(run);
  });
  if (change == 0) return;
  ranking->Build();
  Ranking_ = std::move(ranking);
  Touched_.clear();
  for (auto& [day, table] : days) {
    table.Ranking->Build();
    Touched_.push_back(day);
  }
  DayTables_ = std::move(days);
  Vacated_.clear();
  Publish(change);
  // The rows read and the keys sorted: give back what they took.
  malloc_trim(0);
}

// Only a table that changed is published again: the pages made of the
// others' versions stay.
void TTable::Publish(int64_t change) {
  Change_ = change;
  std::shared_ptr<const TSnapshot> classic;
  if (Ranking_->Changed() || !Snapshot_)
    classic =
        std::make_shared<const TSnapshot>(Ranking_, Ranking_->Root(), Ranking_->Publish(), change);
  bool daysChanged = !Days_;
  for (const int32_t d : Touched_) {
    TDay& day = DayTables_[d];
    if (!day.Ranking->Changed()) continue;
    day.Snapshot = std::make_shared<const TSnapshot>(day.Ranking, day.Ranking->Root(),
                                                     day.Ranking->Publish(), change, d);
    daysChanged = true;
  }
  std::shared_ptr<const TDays> days;
  if (daysChanged) {
    std::vector<std::shared_ptr<const TSnapshot>> all;
    all.reserve(DayTables_.size());
    for (const auto& [d, day] : DayTables_)
      if (day.Snapshot) all.push_back(day.Snapshot);
    days = std::make_shared<const TDays>(std::move(all));
  }
  std::shared_ptr<const TSnapshot> lastClassic;
  std::shared_ptr<const TDays> lastDays;
  {
    std::lock_guard swap(SnapshotMutex_);
    if (classic) lastClassic = std::exchange(Snapshot_, std::move(classic));
    if (days) lastDays = std::exchange(Days_, std::move(days));
  }
  // Outside the lock: the last ones may be let go of here, and tell their rankings.
  lastClassic.reset();
  lastDays.reset();
  Ranking_->Reclaim();
  for (const int32_t d : Touched_) DayTables_[d].Ranking->Reclaim();
  Touched_.clear();
}

}  // namespace kestrix::server
