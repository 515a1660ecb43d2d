// The game's angles are 80-bit extended values: sign, 15-bit exponent and a
// 64-bit significand, every operation rounded to nearest, ties to even. On
// x86 that is the processor's own long double. Elsewhere (arm64, wasm32) long
// double is another format, and rounding a rotation the other way moves a
// pixel, then the world: there the same numbers come from TSoftExtended
// below, bit for bit. Nothing else in the core knows which it has.
#pragma once

#include <bit>  // countl_zero; bit casts are the builtin, which older libc++ lacks as std::bit_cast
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

// KESTRIX_SOFT_EXTENDED asks for the software type on x86 too: for checking it
// against the processor there, and for measuring what it costs.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(KESTRIX_SOFT_EXTENDED)
#define KESTRIX_NATIVE_EXTENDED 1
static_assert(LDBL_MANT_DIG == 64, "x86 long double is the x87 80-bit format");
#else
#define KESTRIX_NATIVE_EXTENDED 0
#endif

#if !KESTRIX_NATIVE_EXTENDED
// Sine, cosine and arc tangent come from IEEE binary128, 49 bits finer than
// the extended result: long double where it is that format, GCC's __float128
// (libquadmath) on x86.
#if LDBL_MANT_DIG == 113
namespace kestrix {
using TQuad = long double;
inline TQuad QuadSin(TQuad x) {
  return sinl(x);
}
inline TQuad QuadCos(TQuad x) {
  return cosl(x);
}
inline TQuad QuadArcTan2(TQuad y, TQuad x) {
  return atan2l(y, x);
}
}  // namespace kestrix
#elif defined(__SIZEOF_FLOAT128__) && defined(__GNUC__) && !defined(__clang__)
#include <quadmath.h>
namespace kestrix {
using TQuad = __float128;
inline TQuad QuadSin(TQuad x) {
  return sinq(x);
}
inline TQuad QuadCos(TQuad x) {
  return cosq(x);
}
inline TQuad QuadArcTan2(TQuad y, TQuad x) {
  return atan2q(y, x);
}
}  // namespace kestrix
#else
#error "the software extended type needs an IEEE binary128 type for its sine and cosine"
#endif
#endif

namespace kestrix {

// An extended value as the x87 stores it: the significand with its leading
// bit, and the sign above the biased exponent.
struct TExtendedBits {
  uint64_t Significand = 0;
  uint16_t SignExponent = 0;
  friend bool operator==(const TExtendedBits&, const TExtendedBits&) = default;
};

#if !KESTRIX_NATIVE_EXTENDED

// An 80-bit extended value in software. Finite values only: the game makes
// no infinity and no NaN, and its magnitudes stay far inside the exponent's
// range, so neither overflow nor subnormals are modelled.
class TSoftExtended {
 public:
  constexpr TSoftExtended() = default;
  constexpr TSoftExtended(int v) : TSoftExtended(static_cast<int64_t>(v)) {}
  constexpr TSoftExtended(int64_t v) {
    Negative_ = v < 0;
    const uint64_t m = Negative_ ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    if (m == 0) return;
    const int shift = std::countl_zero(m);
    Significand_ = m << shift;
    Exponent_ = 63 - shift;
  }
#if LDBL_MANT_DIG == 64
  // An x87 value, as it stands (the game's literals, where x87 reads them).
  // A constant expression, so that the game's constants are made at compile
  // time into read-only data, as with the processor's own type.
  constexpr TSoftExtended(long double v) {
    struct X87 {
      uint64_t Significand;
      uint16_t SignExponent;
      unsigned char Padding[sizeof(long double) - 10];
    };
    const auto x = __builtin_bit_cast(X87, v);
    *this = FromBits({x.Significand, x.SignExponent});
  }
#endif
  // From binary128, rounded to the 64-bit significand; the two formats share
  // the exponent's width and bias.
  constexpr TSoftExtended(TQuad v) {
    const auto words = __builtin_bit_cast(Words, v);
    const uint64_t high = words.High, low = words.Low;
    Negative_ = (high >> 63) != 0;
    const int biased = static_cast<int>((high >> 48) & 0x7FFF);
    const uint64_t fraction48 = high & 0xFFFFFFFFFFFFull;
    if (biased == 0) return;  // zero (subnormals do not occur)
    // 1.fraction as 113 bits: the top 64 are kept, the other 49 round.
    const uint64_t top = (uint64_t{1} << 63) | (fraction48 << 15) | (low >> 49);
    const uint64_t rest = low & ((uint64_t{1} << 49) - 1);
    const uint64_t half = uint64_t{1} << 48;
    Exponent_ = biased - 16383;
    Significand_ = top;
    if (rest > half || (rest == half && (top & 1) != 0)) {
      if (++Significand_ == 0) {
        Significand_ = uint64_t{1} << 63;
        ++Exponent_;
      }
    }
  }
  // Exact: a double's 53 bits fit.
  constexpr TSoftExtended(double v) : TSoftExtended(static_cast<TQuad>(v)) {}
  constexpr TSoftExtended(float v) : TSoftExtended(static_cast<TQuad>(v)) {}
  constexpr explicit operator double() const {
    return static_cast<double>(static_cast<TQuad>(*this));
  }
  constexpr explicit operator TQuad() const {
    if (Significand_ == 0) return Negative_ ? -TQuad(0) : TQuad(0);
    Words w{};
    w.High = (static_cast<uint64_t>(Negative_) << 63) |
             (static_cast<uint64_t>(Exponent_ + 16383) << 48) | ((Significand_ << 1) >> 16);
    w.Low = Significand_ << 49;
    return __builtin_bit_cast(TQuad, w);
  }
  // Truncation toward zero, for values inside the target's range.
  constexpr explicit operator int64_t() const {
    if (Significand_ == 0 || Exponent_ < 0) return 0;
    const uint64_t m = Exponent_ >= 63 ? Significand_ : Significand_ >> (63 - Exponent_);
    return Negative_ ? static_cast<int64_t>(0 - m) : static_cast<int64_t>(m);
  }
  constexpr explicit operator int32_t() const {
    return static_cast<int32_t>(static_cast<int64_t>(*this));
  }

  constexpr TExtendedBits Bits() const {
    if (Significand_ == 0) return {0, static_cast<uint16_t>(Negative_ ? 0x8000 : 0)};
    return {Significand_, static_cast<uint16_t>((Negative_ ? 0x8000 : 0) | (Exponent_ + 16383))};
  }
  static constexpr TSoftExtended FromBits(TExtendedBits b) {
    TSoftExtended r;
    r.Negative_ = (b.SignExponent & 0x8000) != 0;
    if (b.Significand == 0) return r;
    r.Significand_ = b.Significand;
    r.Exponent_ = (b.SignExponent & 0x7FFF) - 16383;
    return r;
  }

  friend constexpr TSoftExtended operator-(TSoftExtended a) {
    a.Negative_ = !a.Negative_;
    return a;
  }
  friend constexpr TSoftExtended operator+(TSoftExtended a, TSoftExtended b) {
    return Add(a, b);
  }
  friend constexpr TSoftExtended operator-(TSoftExtended a, TSoftExtended b) {
    return Add(a, -b);
  }
  friend constexpr TSoftExtended operator*(TSoftExtended a, TSoftExtended b) {
    TSoftExtended r;
    r.Negative_ = a.Negative_ != b.Negative_;
    if (a.Significand_ == 0 || b.Significand_ == 0) return r;
    return Round(r.Negative_, a.Exponent_ + b.Exponent_ + 1,
                 static_cast<unsigned __int128>(a.Significand_) * b.Significand_, false);
  }
  friend constexpr TSoftExtended operator/(TSoftExtended a, TSoftExtended b) {
    TSoftExtended r;
    r.Negative_ = a.Negative_ != b.Negative_;
    if (a.Significand_ == 0) return r;
    // 64 bits of the quotient and more for rounding: the dividend's
    // significand moved up 64 places, then the remainder for the rest.
    const unsigned __int128 n = static_cast<unsigned __int128>(a.Significand_) << 64;
    const unsigned __int128 q = n / b.Significand_;
    const unsigned __int128 rem = n % b.Significand_;
    if ((q >> 64) != 0) return Round(r.Negative_, a.Exponent_ - b.Exponent_ + 1, q << 62, rem != 0);
    // Only 64 bits of quotient: one more from the remainder decides the rounding.
    const unsigned __int128 twice = rem << 1;
    const bool bit = twice >= b.Significand_;
    const unsigned __int128 left = bit ? twice - b.Significand_ : twice;
    return Round(r.Negative_, a.Exponent_ - b.Exponent_, ((q << 1) | bit) << 62, left != 0);
  }
  TSoftExtended& operator+=(TSoftExtended b) {
    return *this = *this + b;
  }
  TSoftExtended& operator-=(TSoftExtended b) {
    return *this = *this - b;
  }

  friend constexpr bool operator==(TSoftExtended a, TSoftExtended b) {
    if (a.Significand_ == 0 && b.Significand_ == 0) return true;  // -0 == +0
    return a.Negative_ == b.Negative_ && a.Exponent_ == b.Exponent_ &&
           a.Significand_ == b.Significand_;
  }
  friend constexpr bool operator<(TSoftExtended a, TSoftExtended b) {
    if (a.Significand_ == 0 && b.Significand_ == 0) return false;
    if (a.Negative_ != b.Negative_) return a.Negative_;
    const bool less = CompareMagnitude(a, b)<0, more = CompareMagnitude(a, b)> 0;
    return a.Negative_ ? more : less;
  }
  friend constexpr bool operator>(TSoftExtended a, TSoftExtended b) {
    return b < a;
  }
  friend constexpr bool operator<=(TSoftExtended a, TSoftExtended b) {
    return !(b < a);
  }
  friend constexpr bool operator>=(TSoftExtended a, TSoftExtended b) {
    return !(a < b);
  }

 private:
  struct Words {
    uint64_t Low;
    uint64_t High;
  };
  static_assert(sizeof(Words) == sizeof(TQuad));
  static_assert(std::endian::native == std::endian::little);

  static constexpr int CompareMagnitude(TSoftExtended a, TSoftExtended b) {
    if (a.Significand_ == 0 || b.Significand_ == 0)
      return (a.Significand_ != 0) - (b.Significand_ != 0);
    if (a.Exponent_ != b.Exponent_) return a.Exponent_ < b.Exponent_ ? -1 : 1;
    if (a.Significand_ != b.Significand_) return a.Significand_ < b.Significand_ ? -1 : 1;
    return 0;
  }

  // The value (-1)^negative * bits * 2^(exponent - 127), with `sticky` for
  // anything non-zero below the 128 bits, rounded to 64 bits, ties to even.
  static constexpr TSoftExtended Round(bool negative, int exponent, unsigned __int128 bits,
                                       bool sticky) {
    TSoftExtended r;
    r.Negative_ = negative;
    if (bits == 0) return r;
    const uint64_t high = static_cast<uint64_t>(bits >> 64);
    const int shift =
        high != 0 ? std::countl_zero(high) : 64 + std::countl_zero(static_cast<uint64_t>(bits));
    bits <<= shift;
    exponent -= shift;
    uint64_t m = static_cast<uint64_t>(bits >> 64);
    const uint64_t rest = static_cast<uint64_t>(bits);
    const uint64_t half = uint64_t{1} << 63;
    if (rest > half || (rest == half && (sticky || (m & 1) != 0))) {
      if (++m == 0) {
        m = half;
        ++exponent;
      }
    }
    r.Significand_ = m;
    r.Exponent_ = exponent;
    return r;
  }

  static constexpr TSoftExtended Add(TSoftExtended a, TSoftExtended b) {
    if (b.Significand_ == 0) {
      if (a.Significand_ == 0) a.Negative_ = a.Negative_ && b.Negative_;  // -0 only from -0 + -0
      return a;
    }
    if (a.Significand_ == 0) return b;
    if (CompareMagnitude(a, b) < 0) {
      const TSoftExtended t = a;
      a = b;
      b = t;
    }
    // Both significands at the top of 128 bits, the smaller moved down by
    // the exponents' difference; what falls off the bottom leaves a sticky bit.
    const unsigned __int128 big = static_cast<unsigned __int128>(a.Significand_) << 64;
    const int d = a.Exponent_ - b.Exponent_;
    unsigned __int128 small = static_cast<unsigned __int128>(b.Significand_) << 64;
    bool sticky = false;
    if (d >= 128) {
      small = 0;
      sticky = true;
    } else if (d > 0) {
      sticky = (small << (128 - d)) != 0;
      small >>= d;
    }
    if (a.Negative_ == b.Negative_) {
      unsigned __int128 sum = big + small;
      if (sum < big) {  // carried out of the 128 bits
        sticky = sticky || (sum & 1) != 0;
        sum = (sum >> 1) | (static_cast<unsigned __int128>(1) << 127);
        return Round(a.Negative_, a.Exponent_ + 1, sum, sticky);
      }
      return Round(a.Negative_, a.Exponent_, sum, sticky);
    }
    // The bits lost from the smaller one make the difference a little less
    // than big - small: borrow one unit and let the sticky bit say "less".
    unsigned __int128 diff = big - small;
    if (sticky) diff -= 1;
    if (diff == 0 && !sticky) return TSoftExtended();  // x - x is +0
    return Round(a.Negative_, a.Exponent_, diff, sticky);
  }

  uint64_t Significand_ = 0;  // leading bit set, or 0 for zero
  int32_t Exponent_ = 0;      // unbiased
  bool Negative_ = false;
};

using Extended = TSoftExtended;

// Correctly rounded in the end: binary128 results, 49 bits finer than the
// extended ones, rounded to them.
inline Extended Sin(Extended x) {
  return Extended(QuadSin(static_cast<TQuad>(x)));
}
inline Extended Cos(Extended x) {
  return Extended(QuadCos(static_cast<TQuad>(x)));
}
inline Extended ArcTan2(Extended y, Extended x) {
  return Extended(QuadArcTan2(static_cast<TQuad>(y), static_cast<TQuad>(x)));
}
inline TExtendedBits BitsOf(Extended x) {
  return x.Bits();
}
constexpr Extended ExtendedFromBits(TExtendedBits b) {
  return Extended::FromBits(b);
}

#else

using Extended = long double;

inline Extended Sin(Extended x) {
  return std::sin(x);
}
inline Extended Cos(Extended x) {
  return std::cos(x);
}
inline Extended ArcTan2(Extended y, Extended x) {
  return std::atan2(y, x);
}
// The ten bytes the x87 stores: the significand, then sign and exponent; the
// rest of the long double is padding.
inline TExtendedBits BitsOf(Extended x) {
  TExtendedBits b;
  std::memcpy(&b.Significand, &x, 8);
  std::memcpy(&b.SignExponent, reinterpret_cast<const unsigned char*>(&x) + 8, 2);
  return b;
}
inline Extended ExtendedFromBits(TExtendedBits b) {
  Extended x = 0;
  std::memcpy(&x, &b.Significand, 8);
  std::memcpy(reinterpret_cast<unsigned char*>(&x) + 8, &b.SignExponent, 2);
  return x;
}

#endif

}  // namespace kestrix
