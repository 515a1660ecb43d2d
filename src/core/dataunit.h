// Points and the two axis rotations that every placing and viewing step is
// made of. Angles are x87 extended values; results are truncated at once.
#pragma once

#include <array>
#include <cstdint>
#include <limits>

#include "extended.h"

namespace kestrix {

// The nearest extended values of the game's constants.
inline constexpr Extended Pi = 3.14159265358979323846264338327950288L;
inline constexpr Extended TwoPi = 6.28318530717958647692528676655900577L;
inline constexpr Extended HalfPi = 1.57079632679489661923132169163975144L;
inline constexpr Extended ThreeHalfPi = 4.71238898038468985769396507491925432L;

struct TPoint3D {
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Z = 0;
  friend bool operator==(const TPoint3D&, const TPoint3D&) = default;
};

// Two's complement arithmetic for the 32-bit quantities the game lets run
// without bound (positions, velocities after long play). Signed overflow is
// undefined in C++; these wrap as the original machine words did.
constexpr int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t WrapSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
constexpr int32_t WrapMul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
constexpr int32_t WrapNeg(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }

// Truncation toward zero into a 32-bit coordinate. A value beyond the 32-bit
// range saturates at its end and NaN gives 0: the cast alone would be undefined.
inline int32_t TruncToInt32(Extended v) {
  if (!(v == v)) return 0;
  if (v >= 2147483648.0L) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483649.0L) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// A sine and cosine taken once for an angle, so that a shape's vertices do not
// recompute them one by one; the results are the same bits either way.
struct TSinCos {
  Extended C = 1;
  Extended S = 0;
};
TSinCos SinCos(Extended angle);

// A frame asks for the same few angles again and again: the camera's three
// for every shape, and 0 for every shape at rest. The extended sine and cosine
// are dear, so a game keeps its last results by the angle's exact bits; a hit
// returns the very values a fresh evaluation would.
class TSinCosCache {
 public:
  TSinCos operator()(Extended angle);

 private:
  struct TEntry {
    TExtendedBits Key;
    bool Valid = false;
    TSinCos Value;
  };
  std::array<TEntry, 256> Entries_{};
};

TPoint3D RotateX(const TPoint3D& p, const TSinCos& sc);
TPoint3D RotateY(const TPoint3D& p, const TSinCos& sc);
TPoint3D RotateX(const TPoint3D& p, Extended angle);
TPoint3D RotateY(const TPoint3D& p, Extended angle);

}  // namespace kestrix
