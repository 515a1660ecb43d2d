// The daily challenge on the page: today's day, the day's best kept, and a
// challenge's end in a box of its own in place of HI SCORES.
#include "webchallenge.h"

#include <emscripten.h>
#include <emscripten/html5.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "challenge.h"
#include "replayfrontend.h"
#include "webplatform.h"

namespace kestrix {

namespace {

// Far beyond any game, and well inside the page's memory.
constexpr int MaxKept = 2 << 20;

// clang-format off
EM_JS(int, kx_day_put, (int day, const uint8_t* bytes, int length), {
  return KX.dayPut(day, HEAPU8.slice(bytes, bytes + length));
});
EM_JS(int, kx_day_list, (), { KX.dayDays = KX.dayList(); return KX.dayDays.length; });
EM_JS(int, kx_day_at, (int i), { return KX.dayDays[i]; });
EM_JS(int, kx_day_get, (int day), {
  KX.dayBytes = KX.dayGet(day);
  return KX.dayBytes ? KX.dayBytes.length : -1;
});
EM_JS(void, kx_day_take, (uint8_t* out), { HEAPU8.set(KX.dayBytes, out); });
EM_JS(void, kx_day_remove, (int day), { KX.dayRemove(day); });
// The ghost chooser's row chosen (0 the best of today, 1 a file), or -1.
EM_ASYNC_JS(int, kx_ghost_choose, (const char* best, int length, const char* file, int fileLength), {
  return await (await KX.replays).chooseGhost([KX.text(best, length), KX.text(file, fileLength)]);
});
// The player's file, which comes back through kx_race_ghost.
EM_JS(void, kx_ghost_pick_file, (int day), { KX.replays.then((r) => r.pickGhostFile(day)); });
// 1 for Race Again, 2 for Send to World Table..., 0 for Close.
EM_ASYNC_JS(int, kx_challenge_end, (const char* text, int length), {
  return await KX.challengeEnd(KX.text(text, length));
});
// clang-format on

int32_t Today() {
  return static_cast<int32_t>(std::floor(emscripten_date_now() / 86'400'000.0));
}

}  // namespace

std::string TWebDayShelf::Put(int32_t day, std::span<const uint8_t> replay) {
  // The browser's reason is on its console.
  if (kx_day_put(day, replay.data(), static_cast<int>(replay.size())) == 0) return {};
  return "Cannot keep the day's best";
}

bool TWebDayShelf::List(std::vector<int32_t>& days) {
  const int count = kx_day_list();
  for (int i = 0; i < count; ++i) days.push_back(kx_day_at(i));
  return true;
}

bool TWebDayShelf::Get(int32_t day, std::vector<uint8_t>& replay) {
  const int length = kx_day_get(day);
  if (length < 0 || length > MaxKept) return false;
  replay.resize(static_cast<size_t>(length));
  kx_day_take(replay.data());
  return true;
}

void TWebDayShelf::Remove(int32_t day) {
  kx_day_remove(day);
}

int32_t TWebPlatform::ChallengeDay() {
  const int32_t day = NextChallengeDay_;
  NextChallengeDay_ = NoChallenge;
  return day != NoChallenge ? day : Today();
}

// Never HI SCORES: that table is the classic game's. What the player
// chooses goes through the page's commands, after this game's end.
void TWebPlatform::ChallengeEnded() {
  const int32_t day = Recorder.LastChallenge();
  if (day == NoChallenge || Closed_) return;
  if (const std::string error = DayBests_.Keep(Recorder.LastReplay(), Today()); !error.empty())
    std::fputs((error + "\n").c_str(), stderr);
  // Race Again races the same ghost.
  std::shared_ptr<const TGhostTrack> ghost = Form1.Ghost() ? Form1.Ghost()->Track() : nullptr;
  const std::string text =
      ChallengeEndText(day, Recorder.LastScore(), DayBests_.Best(day), ghost.get());
  int choice = 0;
  InModal([&] { choice = kx_challenge_end(text.data(), static_cast<int>(text.size())); });
  if (choice == 1) {
    NextChallengeDay_ = day;
    Form1.NextGhost = std::move(ghost);
    Command(static_cast<TWebCommand>(TMenuCommand::DailyChallenge));
  } else if (choice == 2) {
    Command(TWebCommand::SendToWorld);
  }
}

void TWebPlatform::ChooseGhost() {
  if (Watching() || Closed_) return;
  const int32_t today = Today();
  std::vector<uint8_t> best;
  if (const std::optional<int32_t> score = DayBests_.Best(today);
      score && DayBests_.Read(today, best)) {
    const std::string row = GhostBestRow(*score);
    int chosen = -1;
    const std::string_view file = TReplayFrontEnd::FileRow;
    InModal([&] {
      chosen = kx_ghost_choose(row.data(), static_cast<int>(row.size()), file.data(),
                               static_cast<int>(file.size()));
    });
    if (chosen == 0) {
      GhostArrived(best.data(), best.size(), today);
      return;
    }
    if (chosen != 1) return;
  }
  kx_ghost_pick_file(today);
}

void TWebPlatform::GhostArrived(const uint8_t* bytes, size_t size, int32_t day) {
  if (size > static_cast<size_t>(MaxKept)) size = 0;  // refused by the reader as cut short
  GhostWaiting_.assign(bytes, bytes + size);
  GhostDay_ = day;
  Command(TWebCommand::RaceGhost);
}

void TWebPlatform::RaceWaitingGhost() {
  const std::vector<uint8_t> bytes = std::move(GhostWaiting_);
  GhostWaiting_.clear();
  const int32_t day = GhostDay_;
  if (Watching() || Closed_ || !IsChallengeDay(day)) return;
  std::shared_ptr<const TGhostTrack> ghost;
  if (const std::string error = ReadGhost(bytes, day, ghost); !error.empty()) {
    ShowMessage(error);
    return;
  }
  if (Tracing()) Trace("ghost-frames=" + std::to_string(ghost->Frames.size()));
  NextChallengeDay_ = day;
  Form1.NextGhost = std::move(ghost);
  Recorder.Command(TMenuCommand::DailyChallenge);
}

}  // namespace kestrix
