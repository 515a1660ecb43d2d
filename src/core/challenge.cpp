/*
 * Turns calendar dates into challenge day numbers and back, and derives the two seeds of each day
 * from a hash of its date. Parsing and printing both go through the civil date conversions of the
 * header, so a parsed day prints as the same text. For the seeds, the printed date is put behind a
 * fixed prefix and hashed with the SHA-256 written out here, whose first sixteen digest bytes
 * become the two numbers. Nothing is kept between calls: the same day gives the same seeds on
 * every machine.
 */
#include "challenge.h"

#include <string>

namespace kestrix {

// `day` is written only on success; a refused text leaves the caller's value as it was.
bool ParseChallengeDay(std::string_view text, int32_t& day) {
  // The length is tested first, so the fixed positions read here and below lie inside the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  const auto number = [&](size_t from, size_t count, int32_t& out) {
    out = 0;
    for (size_t i = from; i < from + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    return true;
  };
  TCivilDate d;
  if (!number(0, 4, d.Year) || !number(5, 2, d.Month) || !number(8, 2, d.Day)) return false;
  if (d.Month < 1 || d.Month > 12 || d.Day < 1 || d.Day > 31) return false;
  const int32_t n = DayNumber(d);
  // 2023-02-30 names no day: it comes back as another date.
  const TCivilDate back = CivilDate(n);
  // The year needs no comparison: a day up to 31 can overrun only a month shorter than that, and
  // December is not one. 2023-02-30 comes back as March 2. Years before 1970 give a negative
  // number, which IsChallengeDay refuses.
  if (back.Month != d.Month || back.Day != d.Day || !IsChallengeDay(n)) return false;
  day = n;
  return true;
}

std::array<char, 10> ChallengeDayText(int32_t day) {
  const TCivilDate d = CivilDate(day);
  std::array<char, 10> out{};
  const auto put = [&](size_t at, size_t count, int32_t value) {
    // Fills from the last digit backwards, so short values get leading zeros: 7 in two places
    // becomes "07".
    for (size_t i = at + count; i-- > at; value /= 10) out[i] = static_cast<char>('0' + value % 10);
  };
  put(0, 4, d.Year);
  out[4] = '-';
  put(5, 2, d.Month);
  out[7] = '-';
  put(8, 2, d.Day);
  return out;
}

// ------------------------------------------------------------------ SHA-256

namespace {

constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t Rotr(uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

// Folds one 64-byte block into `h`, which carries the state from block to block, so blocks must
// come in message order. The eighth working variable is `k`, as `h` is taken.
void Compress(std::array<uint32_t, 8>& h, const uint8_t* block) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t{block[4 * i]} << 24 | uint32_t{block[4 * i + 1]} << 16 |
           uint32_t{block[4 * i + 2]} << 8 | block[4 * i + 3];
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t t1 =
        k + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
    const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  const uint32_t out[8] = {a, b, c, d, e, f, g, k};
  for (size_t i = 0; i < 8; ++i) h[i] += out[i];
}

}  // namespace

std::array<uint8_t, 32> Sha256(std::string_view text) {
  std::array<uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  // The message, its 0x80 and its length in bits, padded to whole blocks.
  std::string m(text);
  m += static_cast<char>(0x80);
  while (m.size() % 64 != 56) m += '\0';
  // Counted from `text`, since `m` has already grown. A day's 28-byte text takes 0x80, 27 zeros
  // and these 8 bytes: one block. From 56 bytes on, the length no longer fits the same block and
  // another follows.
  const uint64_t bits = uint64_t{text.size()} * 8;
  for (int i = 7; i >= 0; --i) m += static_cast<char>(bits >> (8 * i));
  for (size_t at = 0; at < m.size(); at += 64)
    Compress(h, reinterpret_cast<const uint8_t*>(m.data() + at));
  std::array<uint8_t, 32> out{};
  // Big-endian whatever the machine: byte 5 is h[1] >> 16.
  for (size_t i = 0; i < 32; ++i) out[i] = static_cast<uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  return out;
}

TChallengeSeeds ChallengeSeeds(int32_t day) {
  const std::array<char, 10> date = ChallengeDayText(day);
  // Any change to this text, even a space, would change every day's world.
  const std::array<uint8_t, 32> digest =
      Sha256(std::string("kestrix challenge ") + std::string(date.data(), date.size()));
  TChallengeSeeds s;
  for (size_t i = 0; i < 8; ++i) {
    s.World = s.World << 8 | digest[i];
    s.Targets = s.Targets << 8 | digest[8 + i];
  }
  return s;
}

}  // namespace kestrix
