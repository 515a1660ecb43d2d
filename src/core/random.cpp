#include "random.h"

namespace kestrix {

namespace {

// xoshiro256**: small, fast and well distributed; seeded through splitmix64
// so that any 64-bit seed, 0 included, gives a good state.
struct TGenerator {
  uint64_t S[4] = {1, 2, 3, 4};

  static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

  void Seed(uint64_t seed) {
    for (uint64_t& s : S) {
      seed += 0x9E3779B97F4A7C15ull;
      uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      s = z ^ (z >> 31);
    }
  }

  uint64_t Next() {
    const uint64_t result = Rotl(S[1] * 5, 7) * 9;
    const uint64_t t = S[1] << 17;
    S[2] ^= S[0];
    S[3] ^= S[1];
    S[1] ^= S[2];
    S[0] ^= S[3];
    S[2] ^= t;
    S[3] = Rotl(S[3], 45);
    return result;
  }
};

TGenerator Generator;

}  // namespace

void RandSeed(uint64_t seed) { Generator.Seed(seed); }

TRandomState SaveRandom() {
  return {{Generator.S[0], Generator.S[1], Generator.S[2], Generator.S[3]}};
}

void RestoreRandom(const TRandomState& state) {
  for (int i = 0; i < 4; ++i) Generator.S[i] = state.S[i];
}

int32_t Random(int32_t n) {
  if (n <= 1) return 0;
  // Rejection keeps every value equally likely: plain modulo would favour
  // the low ones.
  const uint64_t range = static_cast<uint64_t>(n);
  const uint64_t limit = UINT64_MAX - UINT64_MAX % range;
  uint64_t x;
  do {
    x = Generator.Next();
  } while (x >= limit);
  return static_cast<int32_t>(x % range);
}

}  // namespace kestrix
