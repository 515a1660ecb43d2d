#include "random.h"

namespace kestrix {

namespace {
uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
}  // namespace

// xoshiro256**: small, fast and well distributed; seeded through splitmix64
// so that any 64-bit seed, 0 included, gives a good state.
void TRandom::RandSeed(uint64_t seed) {
  for (uint64_t& s : S_) {
    seed += 0x9E3779B97F4A7C15ull;
    uint64_t z = seed;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    s = z ^ (z >> 31);
  }
}

uint64_t TRandom::Next() {
  const uint64_t result = Rotl(S_[1] * 5, 7) * 9;
  const uint64_t t = S_[1] << 17;
  S_[2] ^= S_[0];
  S_[3] ^= S_[1];
  S_[1] ^= S_[2];
  S_[0] ^= S_[3];
  S_[2] ^= t;
  S_[3] = Rotl(S_[3], 45);
  return result;
}

int32_t TRandom::Random(int32_t n) {
  if (n <= 1) return 0;
  // Rejection keeps every value equally likely: plain modulo would favour
  // the low ones.
  const uint64_t range = static_cast<uint64_t>(n);
  const uint64_t limit = UINT64_MAX - UINT64_MAX % range;
  uint64_t x;
  do {
    x = Next();
  } while (x >= limit);
  return static_cast<int32_t>(x % range);
}

}  // namespace kestrix
