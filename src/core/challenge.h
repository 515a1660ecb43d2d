// The daily challenge's calendar and seeds. A day is counted in days since
// 1970-01-01 (UTC, the proleptic Gregorian calendar), and its world comes
// from a function anyone can compute with a stock tool:
//
//   printf 'kestrix challenge 2025-03-14' | sha256sum
//
// The first 16 hex digits of that digest, read as one big-endian 64-bit
// number, seed the world's generator (blocks, bounces, rams); the next 16
// seed the targets' own, so that the day's Nth target stands in the same
// place for every player whatever the rams drew before it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kestrix {

// The classic game: no day.
inline constexpr int32_t NoChallenge = -1;
// 1970-01-01 to 9999-12-31: the days a challenge may be played on.
inline constexpr int32_t LastChallengeDay = 2932896;
constexpr bool IsChallengeDay(int64_t day) {
  return day >= 0 && day <= LastChallengeDay;
}

struct TCivilDate {
  int32_t Year = 1970;
  int32_t Month = 1;  // 1..12
  int32_t Day = 1;    // 1..31
};

// Howard Hinnant's days-from-civil and its inverse: exact for every date.
constexpr int32_t DayNumber(TCivilDate d) {
  const int32_t y = d.Year - (d.Month <= 2 ? 1 : 0);
  const int32_t era = (y >= 0 ? y : y - 399) / 400;
  const int32_t yoe = y - era * 400;
  const int32_t doy = (153 * (d.Month + (d.Month > 2 ? -3 : 9)) + 2) / 5 + d.Day - 1;
  const int32_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

constexpr TCivilDate CivilDate(int32_t day) {
  const int32_t z = day + 719468;
  const int32_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int32_t doe = z - era * 146097;
  const int32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int32_t mp = (5 * doy + 2) / 153;
  const int32_t d = doy - (153 * mp + 2) / 5 + 1;
  const int32_t m = mp + (mp < 10 ? 3 : -9);
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

static_assert(DayNumber({1970, 1, 1}) == 0 && DayNumber({9999, 12, 31}) == LastChallengeDay);
static_assert(CivilDate(DayNumber({2024, 2, 29})).Day == 29);

// "YYYY-MM-DD", exactly, of a real date from 1970 on; false for anything else.
bool ParseChallengeDay(std::string_view text, int32_t& day);
// The day as "YYYY-MM-DD" (10 characters, no terminator).
std::array<char, 10> ChallengeDayText(int32_t day);

// SHA-256 of a short text: the day's seeds need nothing more, and the core
// takes nothing from outside.
std::array<uint8_t, 32> Sha256(std::string_view text);

struct TChallengeSeeds {
  uint64_t World = 0;
  uint64_t Targets = 0;
};
TChallengeSeeds ChallengeSeeds(int32_t day);

}  // namespace kestrix
