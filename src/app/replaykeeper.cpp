/*
 * Stores finished games as files and matches them against the high-score table by name and score.
 * Keep writes one file. Prune and List both read the table afresh from the store, take the
 * readable replays newest first from Files, and pair each entry with at most one file. Nothing is
 * cached between calls, so the folder and the table's file are the only state. Prune must run
 * after the table's file holds a new entry, or that game's replay is deleted.
 */
#include "replaykeeper.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "hiscoreunit.h"
#include "replay.h"
#include "replayfile.h"

namespace kestrix {

namespace fs = std::filesystem;

namespace {

struct TRank {
  std::string Name;
  int32_t Score = 0;
};

// The table as its file holds it now: the names and scores of its ten lines
// pairs. A file that will not read keeps every replay: nothing is removed on
// a guess.
bool ReadTable(THiScoreStore& store, std::vector<TRank>& ranks) {
  // A false return can leave `ranks` partly filled, so callers must drop it.
  std::string bytes;
  if (!store.Read(bytes, HiScoreReadLimit()).Ok()) return false;
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < bytes.size() && lines.size() < 20) {
    size_t end = bytes.find('\r', at);
    if (end == std::string::npos) end = bytes.size();
    lines.push_back(bytes.substr(at, end - at));
    at = end + 1;
    // Lines may end in CR alone or CR LF; the LF is skipped so that it does not begin the next
    // name.
    if (at < bytes.size() && bytes[at] == '\n') ++at;
  }
  if (lines.size() < 20) return false;
  for (size_t i = 0; i < 20; i += 2) {
    TRank r;
    r.Name = lines[i];
    if (!StrToInt(lines[i + 1], r.Score)) return false;
    ranks.push_back(r);
  }
  return true;
}

}  // namespace

std::string TReplayKeeper::Keep(const std::vector<uint8_t>& replay, int32_t score) {
  std::error_code ec;
  fs::create_directories(Folder_, ec);
  if (ec) return "Cannot keep the replay: " + ec.message();
  // Named by the time of the game's end: never the same twice, and in order.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  char file[64];
  std::snprintf(file, sizeof file, "%lld-%d.kxr", ms, score);
  const fs::path path = fs::path(Folder_) / file;
  // Written under ".part" and renamed when complete: Files takes only ".kxr", so a half-written
  // replay is never listed.
  const fs::path part = fs::path(Folder_) / (std::string(file) + ".part");
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(replay.data()),
              static_cast<std::streamsize>(replay.size()));
    // Flushing brings a write error out here, before the rename; the closing brace then closes the
    // file.
    if (!out.flush()) return "Cannot keep the replay: the disk refused it";
  }
  fs::rename(part, path, ec);
  if (ec) return "Cannot keep the replay: " + ec.message();
  return {};
}

std::vector<TReplayKeeper::TEntry> TReplayKeeper::Files() {
  std::vector<TEntry> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(Folder_, ec)) {
    if (e.path().extension() != ".kxr" || !e.is_regular_file(ec)) continue;
    std::vector<uint8_t> bytes;
    TReplayFile file;
    if (!ReadReplayFile(e.path().string(), bytes).empty() || !ReadReplay(bytes, file).empty())
      continue;
    // Name and score come from the replay's header; the score in the file name plays no part in
    // matching.
    files.push_back({file.Header.Name, file.Header.Score, e.path().string()});
  }
  // Newest first: of two equal entries the later game is the one kept.
  std::sort(files.begin(), files.end(),
            [](const TEntry& a, const TEntry& b) { return a.Path > b.Path; });
  return files;
}

void TReplayKeeper::Prune() {
  std::vector<TRank> ranks;
  if (!ReadTable(Store_, ranks)) return;
  // Each table line can claim one file. With one entry of Ann 500 and two such replays, the newer
  // claims it and the older is removed; with two such entries both stay.
  std::vector<bool> taken(ranks.size());
  for (const TEntry& f : Files()) {
    bool kept = false;
    for (size_t i = 0; i < ranks.size() && !kept; ++i)
      if (!taken[i] && ranks[i].Name == f.Name && ranks[i].Score == f.Score) kept = taken[i] = true;
    std::error_code ec;
    if (!kept) fs::remove(f.Path, ec);
  }
}

std::vector<TReplayKeeper::TKept> TReplayKeeper::List() {
  std::vector<TKept> kept;
  std::vector<TRank> ranks;
  if (!ReadTable(Store_, ranks)) return kept;
  const std::vector<TEntry> files = Files();
  std::vector<bool> used(files.size());
  // Walking the ranks outermost gives the result in table order. Of equal entries the higher rank
  // gets the newer replay, and an entry without a replay is left out.
  for (size_t i = 0; i < ranks.size(); ++i)
    for (size_t k = 0; k < files.size(); ++k)
      if (!used[k] && files[k].Name == ranks[i].Name && files[k].Score == ranks[i].Score) {
        used[k] = true;
        kept.push_back({static_cast<int32_t>(i + 1), ranks[i].Name, ranks[i].Score, files[k].Path});
        break;
      }
  return kept;
}

}  // namespace kestrix
