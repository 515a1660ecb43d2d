// The software extended type against the x87 itself: built on x86 with the
// software type chosen, so that the processor's long double is the reference.
// Edge operands first (ties to even, carries out of the significand, signed
// zeros, the game's largest and smallest magnitudes), then a large random
// sample of every operation the game uses.
#include <gtest/gtest.h>
#include <quadmath.h>

#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <random>

#include "extended.h"

using kestrix::Extended;
using kestrix::TExtendedBits;

static_assert(!KESTRIX_NATIVE_EXTENDED, "built with KESTRIX_SOFT_EXTENDED");
static_assert(LDBL_MANT_DIG == 64, "the reference is the x87");

namespace {

TExtendedBits X87Bits(long double v) {
  TExtendedBits b;
  std::memcpy(&b.Significand, &v, 8);
  std::memcpy(&b.SignExponent, reinterpret_cast<const unsigned char*>(&v) + 8, 2);
  return b;
}
long double X87(uint16_t signExponent, uint64_t significand) {
  long double v = 0;
  std::memcpy(&v, &significand, 8);
  std::memcpy(reinterpret_cast<unsigned char*>(&v) + 8, &signExponent, 2);
  return v;
}
Extended Soft(long double v) {
  return Extended::FromBits(X87Bits(v));
}

::testing::AssertionResult Same(const char* what, long double a, long double b, Extended got,
                                long double want) {
  const TExtendedBits g = got.Bits(), w = X87Bits(want);
  if (g == w) return ::testing::AssertionSuccess();
  char text[256];
  std::snprintf(text, sizeof text,
                "%s of %.21Lg and %.21Lg: software %04x:%016llx, x87 %04x:%016llx", what, a, b,
                g.SignExponent, static_cast<unsigned long long>(g.Significand), w.SignExponent,
                static_cast<unsigned long long>(w.Significand));
  return ::testing::AssertionFailure() << text;
}

// Every operation on one pair, against the processor's own result. The x87
// rounds to 64 bits by default on Linux; volatile keeps each result rounded.
::testing::AssertionResult AllOps(long double a, long double b) {
  const Extended sa = Soft(a), sb = Soft(b);
  volatile long double r;
  r = a + b;
  if (auto x = Same("sum", a, b, sa + sb, r); !x) return x;
  r = a - b;
  if (auto x = Same("difference", a, b, sa - sb, r); !x) return x;
  r = a * b;
  if (auto x = Same("product", a, b, sa * sb, r); !x) return x;
  if (b != 0) {
    r = a / b;
    if (auto x = Same("quotient", a, b, sa / sb, r); !x) return x;
  }
  if ((sa < sb) != (a < b) || (sa == sb) != (a == b) || (sa > sb) != (a > b))
    return ::testing::AssertionFailure()
           << "comparison of " << static_cast<double>(a) << " and " << static_cast<double>(b);
  if (std::abs(a) < 2147483648.0L && static_cast<int32_t>(sa) != static_cast<int32_t>(a))
    return ::testing::AssertionFailure() << "truncation of " << static_cast<double>(a);
  return ::testing::AssertionSuccess();
}

TEST(SoftExtended, EdgeOperands) {
  const long double one = 1, ulp = X87(0x3FFF - 63, uint64_t{1} << 63);  // 2^-63
  const long double edges[][2] = {
      {one, ulp / 2},                        // a tie, to even: stays 1
      {one + ulp, ulp / 2},                  // a tie, to even: up
      {one, ulp / 2 + ulp / 4},              // above the tie
      {X87(0x3FFF, ~uint64_t{0}), ulp / 2},  // the tie carries out of the significand
      {X87(0x3FFF, ~uint64_t{0}), X87(0x3FFF, ~uint64_t{0})},
      {X87(0x3FFF, ~uint64_t{0}), -one},
      {0.0L, -0.0L},
      {-0.0L, -0.0L},
      {-0.0L, 5.0L},
      {3.0L, 3.0L},            // x - x is +0
      {2147483648.0L, -0.5L},  // the game's largest magnitudes
      {-2147483649.0L, 0.25L},
      {2147483647.0L, 0.001L},
      {1e-4L, 2147483647.0L},
      {0.0005L, 0.001L},  // the game's smallest steps
      {6.28318530717958647692528676655900577L, 0.0005L},
      {1.0L, 3.0L},  // quotients that never end
      {2.0L, 7.0L},
      {1e18L, 1e-18L},  // far apart: all sticky
      {X87(0x3FFF, (uint64_t{1} << 63) | 1), X87(0x3FFF - 65, (uint64_t{1} << 63) | 1)},
      {X87(0x3FFF, uint64_t{1} << 63), X87(0x3FFF - 64, (uint64_t{1} << 63) | 1)},
  };
  for (const auto& e : edges) {
    EXPECT_TRUE(AllOps(e[0], e[1]));
    EXPECT_TRUE(AllOps(e[1], e[0]));
    EXPECT_TRUE(AllOps(-e[0], e[1]));
  }
  for (const int32_t i : {0, 1, -1, 7, INT32_MAX, INT32_MIN, 123456789})
    EXPECT_EQ(Extended(i).Bits(), X87Bits(static_cast<long double>(i))) << i;
}

TEST(SoftExtended, RandomSample) {
  std::mt19937_64 rng(2026);
  std::uniform_int_distribution<int> exponent(-40, 40);
  long failures = 0;
  for (int n = 0; n < 2000000 && failures < 10; ++n) {
    auto draw = [&] {
      const uint64_t significand = rng() | uint64_t{1} << 63;
      const uint16_t se =
          static_cast<uint16_t>((rng() & 1 ? 0x8000 : 0) | (0x3FFF + exponent(rng)));
      return X87(se, significand);
    };
    const long double a = draw(), b = draw();
    const auto r = AllOps(a, b);
    if (!r) {
      ++failures;
      ADD_FAILURE() << r.message();
    }
  }
}

// The game's literals are read by the compiler as binary128 on other
// processors: rounded to 64 bits they must be what the x87 reads directly.
TEST(SoftExtended, LiteralsRoundAsTheX87ReadsThem) {
  for (const char* text :
       {"0.001", "0.0005", "0.01", "500.0", "50000.0", "5.0", "2147483648.0", "-2147483649.0",
        "3.14159265358979323846264338327950288", "6.28318530717958647692528676655900577",
        "1.57079632679489661923132169163975144", "4.71238898038468985769396507491925432", "1.25",
        "-2.7", "6.283"}) {
    const Extended viaQuad(strtoflt128(text, nullptr));
    EXPECT_EQ(viaQuad.Bits(), X87Bits(std::strtold(text, nullptr))) << text;
  }
}

// Sine, cosine and arc tangent, correctly rounded, stay within one unit of
// the last place of the x87's (glibc's are not always correctly rounded).
TEST(SoftExtended, TranscendentalsWithinOneUnit) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> angle(-7.0, 14.0);
  // Units apart, for two values of one sign and binade (else "many").
  auto units = [](Extended s, long double x) -> uint64_t {
    const TExtendedBits g = s.Bits(), w = X87Bits(x);
    if (g.SignExponent != w.SignExponent) return ~uint64_t{0};
    return g.Significand > w.Significand ? g.Significand - w.Significand
                                         : w.Significand - g.Significand;
  };
  int off = 0;
  for (int n = 0; n < 20000; ++n) {
    const long double a = angle(rng);
    EXPECT_LE(units(kestrix::Sin(Soft(a)), sinl(a)), 1u) << static_cast<double>(a);
    EXPECT_LE(units(kestrix::Cos(Soft(a)), cosl(a)), 1u) << static_cast<double>(a);
    const long double y = angle(rng), x = angle(rng);
    EXPECT_LE(units(kestrix::ArcTan2(Soft(y), Soft(x)), atan2l(y, x)), 1u);
    off += units(kestrix::Sin(Soft(a)), sinl(a)) != 0;
  }
  std::printf("sines one unit away from glibc's x87 ones: %d of 20000\n", off);
}

}  // namespace
