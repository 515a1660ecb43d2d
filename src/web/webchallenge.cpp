// The daily challenge on the page: today's day, the day's best kept, and a
// challenge's end in a box of its own in place of HI SCORES.
#include "webchallenge.h"

#include <emscripten.h>
#include <emscripten/html5.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "challenge.h"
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
  const std::array<char, 10> date = ChallengeDayText(day);
  std::string text = "Daily Challenge " + std::string(date.data(), date.size()) +
                     "\n\nYour score: " + std::to_string(Recorder.LastScore());
  if (const std::optional<int32_t> best = DayBests_.Best(day))
    text += "\nYour best of the day: " + std::to_string(*best);
  int choice = 0;
  InModal([&] { choice = kx_challenge_end(text.data(), static_cast<int>(text.size())); });
  if (choice == 1) {
    NextChallengeDay_ = day;
    Command(static_cast<TWebCommand>(TMenuCommand::DailyChallenge));
  } else if (choice == 2) {
    Command(TWebCommand::SendToWorld);
  }
}

}  // namespace kestrix
