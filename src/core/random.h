// The one process-wide random generator. The program seeds it from the clock,
// tests from a fixed seed; nothing else in the game draws random numbers.
#pragma once

#include <cstdint>

namespace kestrix {

void RandSeed(uint64_t seed);

// A uniform integer from 0 to n - 1 (0 when n is 1 or less).
int32_t Random(int32_t n);

}  // namespace kestrix
