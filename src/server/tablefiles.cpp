#include "tablefiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include "replay.h"
#include "replayfile.h"
#include "signature.h"

namespace kestrix::server {

namespace {

// The player's key and signature, then the run's day, last: an export of
// before still reads.
constexpr const char* Columns =
    "id,name,score,frames,seconds,rules,submitted_ms,submitted,hidden,sha256,player,signature,"
    "challenge";

std::string ReplayPath(const std::string& folder, int64_t id) {
  return folder + "/" + std::to_string(id) + ".kxr";
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("Cannot write " + path);
}

// One record of RFC 4180 CSV; false at the end of the text.
bool ReadRecord(std::istream& in, std::vector<std::string>& fields) {
  fields.clear();
  if (in.peek() == EOF) return false;
  std::string field;
  bool quoted = false;
  char c;
  while (in.get(c)) {
    if (quoted) {
      if (c == '"') {
        if (in.peek() == '"') {
          in.get(c);
          field += '"';
        } else {
          quoted = false;
        }
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.push_back(std::move(field));
      field.clear();
    } else if (c == '\n') {
      break;
    } else if (c != '\r') {
      field += c;
    }
  }
  fields.push_back(std::move(field));
  return true;
}

int64_t Number(const std::string& text, const std::string& what) {
  size_t used = 0;
  int64_t value = 0;
  try {
    value = std::stoll(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size()) throw std::runtime_error("runs.csv: bad " + what + " \"" + text + "\"");
  return value;
}

}  // namespace

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

size_t ExportTable(TRunStore& store, const std::string& folder) {
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
    throw std::runtime_error("Cannot create " + folder + ": " + std::strerror(errno));
  const std::string csvPath = folder + "/runs.csv";
  struct stat st;
  if (stat(csvPath.c_str(), &st) == 0) throw std::runtime_error(csvPath + " is there already");
  std::ostringstream csv;
  csv << Columns << "\r\n";
  std::vector<TRun> runs = store.ChangedSince(0);
  std::sort(runs.begin(), runs.end(), [](const TRun& a, const TRun& b) { return a.Id < b.Id; });
  for (const TRun& run : runs) {
    const auto bytes = store.Replay(run.Id);
    if (!bytes) continue;  // cannot be: runs are never deleted
    WriteFile(ReplayPath(folder, run.Id), std::string(bytes->begin(), bytes->end()));
    csv << run.Id << ',' << CsvField(run.Name) << ',' << run.Score << ',' << run.Frames << ','
        << run.Seconds << ',' << run.Rules << ',' << run.Submitted << ',' << IsoTime(run.Submitted)
        << ',' << (run.Hidden ? 1 : 0) << ',' << HexHash(HashReplay(*bytes)) << ',' << run.Player << ','
        << run.Signature << ',';
    if (run.Challenge != NoChallenge) {
      const std::array<char, 10> day = ChallengeDayText(run.Challenge);
      csv.write(day.data(), day.size());
    }
    csv << "\r\n";
  }
  // The list last: a folder with it is a whole export.
  WriteFile(csvPath, csv.str());
  return runs.size();
}

size_t ImportTable(TRunStore& store, const std::string& folder, std::FILE* log) {
  std::ifstream in(folder + "/runs.csv", std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open " + folder + "/runs.csv");
  std::vector<std::string> f;
  if (!ReadRecord(in, f) || f.size() < 10 || f[0] != "id")
    throw std::runtime_error(folder + "/runs.csv is not a table's export");
  size_t added = 0;
  while (ReadRecord(in, f)) {
    if (f.size() == 1 && f[0].empty()) continue;
    if (f.size() < 10) throw std::runtime_error("runs.csv: a line without all its columns");
    TRun run;
    run.Id = Number(f[0], "id");
    run.Name = f[1];
    run.Score = static_cast<int32_t>(Number(f[2], "score"));
    run.Frames = static_cast<uint32_t>(Number(f[3], "frames"));
    run.Seconds = static_cast<uint32_t>(Number(f[4], "seconds"));
    run.Rules = static_cast<uint16_t>(Number(f[5], "rules"));
    run.Submitted = Number(f[6], "time");
    run.Hidden = f[8] == "1";
    // The day is the export's word, as the score is: the checks were made
    // when the run was first sent.
    if (f.size() >= 13 && !f[12].empty() && !ParseChallengeDay(f[12], run.Challenge))
      throw std::runtime_error("runs.csv: bad day \"" + f[12] + "\"");
    std::vector<uint8_t> bytes;
    const std::string path = ReplayPath(folder, run.Id);
    if (std::string error = ReadReplayFile(path, bytes); !error.empty()) throw std::runtime_error(error);
    const THash hash = HashReplay(bytes);
    if (HexHash(hash) != f[9]) throw std::runtime_error(path + " is not the replay runs.csv names");
    TReplayFile file;
    if (std::string error = ReadReplay(bytes, file); !error.empty())
      throw std::runtime_error(path + ": " + error);
    // A key or signature of the wrong size fails its check below.
    if (f.size() >= 12 && f[10].size() <= 43 && f[11].size() <= 86) {
      run.Player = f[10];
      run.Signature = f[11];
    } else if (f.size() >= 12) {
      run.Player = "?";
    }
    // A signed run comes in only with its player's signature over its name
    // and replay: an export is a file anyone could have written.
    if (!run.Player.empty() &&
        !SignatureHolds(run.Player.View(), run.Signature.View(), SignedMessage(run.Name, hash))) {
      if (log) std::fprintf(log, "run %lld refused: its signature does not match its name and replay\n",
                            static_cast<long long>(run.Id));
      continue;
    }
    bool isNew = false;
    TRun stored;
    try {
      stored = store.Add(run, hash, bytes, isNew);
    } catch (const TNameTaken&) {
      if (log) std::fprintf(log, "run %lld refused: its name belongs to another player\n",
                            static_cast<long long>(run.Id));
      continue;
    }
    if (isNew) ++added;
    else if (log) std::fprintf(log, "run %lld is in the table already as run %lld\n",
                               static_cast<long long>(run.Id), static_cast<long long>(stored.Id));
  }
  return added;
}

}  // namespace kestrix::server
