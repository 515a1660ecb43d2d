/*
 * Takes in finished challenge runs and keeps the best-scoring one of each day on a shelf, with a
 * folder on disk as one such shelf. Keep first clears days that have aged out, then takes day and
 * score from the replay's own header and stores it only if it beats what Best finds. No score is
 * cached between calls: Best rereads and checks the stored replay each time.
 */
#include "daybests.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "challenge.h"
#include "replay.h"
#include "replayfile.h"

namespace kestrix {

namespace {

// The day and score of a run that plays a challenge from its first frame.
bool DayRun(std::span<const uint8_t> replay, int32_t& day, int32_t& score) {
  TReplayFile file;
  if (!ReadReplay(replay, file).empty() || file.Header.Challenge == NoChallenge) return false;
  day = file.Header.Challenge;
  score = file.Header.Score;
  return true;
}

}  // namespace

std::string TDayBests::Keep(std::span<const uint8_t> replay, int32_t today) {
  std::vector<int32_t> days;
  // With today at 100 and 30 days kept, days below 71 go and 71 to 100 stay, even when the replay
  // itself is then turned down.
  if (Shelf_.List(days))
    for (const int32_t d : days)
      if (d < today - (KeptDays - 1)) Shelf_.Remove(d);
  int32_t day = 0, score = 0;
  if (!DayRun(replay, day, score) || day < today - (KeptDays - 1)) return {};
  // An equal score leaves the earlier run in place, while a damaged one counts as none and is
  // replaced.
  if (const std::optional<int32_t> best = Best(day); best && *best >= score) return {};
  return Shelf_.Put(day, replay);
}

std::optional<int32_t> TDayBests::Best(int32_t day) {
  std::vector<uint8_t> bytes;
  int32_t kept = 0, score = 0;
  // A damaged file, or another day's under this name, is no best.
  if (!Shelf_.Get(day, bytes) || !DayRun(bytes, kept, score) || kept != day) return std::nullopt;
  return score;
}

// ---------------------------------------------------------------- the folder

namespace fs = std::filesystem;

std::string TDayFolder::PathOf(int32_t day) const {
  const std::array<char, 10> text = ChallengeDayText(day);
  return (fs::path(Folder_) / (std::string(text.data(), text.size()) + ".kxr")).string();
}

std::string TDayFolder::Put(int32_t day, std::span<const uint8_t> replay) {
  std::error_code ec;
  fs::create_directories(Folder_, ec);
  if (ec) return "Cannot keep the day's best: " + ec.message();
  // The old best stays until the new one is whole.
  if (const std::string error = WriteReplayFile(PathOf(day), replay); !error.empty())
    return "Cannot keep the day's best: " + error;
  return {};
}

bool TDayFolder::List(std::vector<int32_t>& days) {
  std::error_code ec;
  // Put makes the folder when it is needed, so a missing one is an empty shelf and not a failure.
  if (!fs::exists(Folder_, ec)) return !ec;
  for (const auto& e : fs::directory_iterator(Folder_, ec)) {
    int32_t day = 0;
    if (e.path().extension() == ".kxr" && ParseChallengeDay(e.path().stem().string(), day))
      days.push_back(day);
  }
  return !ec;
}

bool TDayFolder::Get(int32_t day, std::vector<uint8_t>& replay) {
  std::error_code ec;
  return fs::exists(PathOf(day), ec) && ReadReplayFile(PathOf(day), replay).empty();
}

void TDayFolder::Remove(int32_t day) {
  std::error_code ec;
  fs::remove(PathOf(day), ec);
}

}  // namespace kestrix
