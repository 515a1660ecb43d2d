// The game's random generator. Each game owns one, seeded from the clock in
// the program and from a fixed seed in tests; nothing else in the game draws
// random numbers, so games side by side never draw from each other.
#pragma once

#include <cstdint>

namespace kestrix {

class TRandom {
 public:
  void RandSeed(uint64_t seed);
  // A uniform integer from 0 to n - 1 (0 when n is 1 or less).
  int32_t Random(int32_t n);

 private:
  uint64_t Next();
  uint64_t S_[4] = {1, 2, 3, 4};
};

}  // namespace kestrix
