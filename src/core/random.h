// The one process-wide random generator. The program seeds it from the clock,
// tests from a fixed seed; nothing else in the game draws random numbers.
#pragma once

#include <cstdint>

namespace kestrix {

void RandSeed(uint64_t seed);

// The generator's whole state: a game watched in the middle of another draws
// from the same generator, and the interrupted game must go on as it would have.
struct TRandomState {
  uint64_t S[4];
};
TRandomState SaveRandom();
void RestoreRandom(const TRandomState& state);

// A uniform integer from 0 to n - 1 (0 when n is 1 or less).
int32_t Random(int32_t n);

}  // namespace kestrix
