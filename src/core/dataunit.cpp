#include "dataunit.h"

namespace kestrix {

TSinCos SinCos(Extended angle) { return {Cos(angle), Sin(angle)}; }

TSinCos TSinCosCache::operator()(Extended angle) {
  // Keyed by the value's own bits, whatever the type's layout in memory.
  const TExtendedBits key = BitsOf(angle);
  const uint64_t h = (key.Significand ^ (uint64_t{key.SignExponent} << 48)) * 0x9E3779B97F4A7C15ull;
  TEntry& e = Entries_[h >> 56];
  if (e.Valid && e.Key == key) return e.Value;
  e.Value = SinCos(angle);
  e.Key = key;
  e.Valid = true;
  return e.Value;
}

// Each product and the sum are separate statements of extended type so that
// every step rounds to nearest extended, in the order the game evaluates them.
TPoint3D RotateX(const TPoint3D& p, const TSinCos& sc) {
  const Extended y1 = sc.C * static_cast<Extended>(p.Y);
  const Extended y2 = sc.S * static_cast<Extended>(p.Z);
  const Extended y = y1 + y2;
  const Extended z1 = sc.C * static_cast<Extended>(p.Z);
  const Extended z2 = sc.S * static_cast<Extended>(p.Y);
  const Extended z = z1 - z2;
  return {p.X, TruncToInt32(y), TruncToInt32(z)};
}

TPoint3D RotateY(const TPoint3D& p, const TSinCos& sc) {
  const Extended x1 = sc.C * static_cast<Extended>(p.X);
  const Extended x2 = sc.S * static_cast<Extended>(p.Z);
  const Extended x = x1 - x2;
  const Extended z1 = sc.C * static_cast<Extended>(p.Z);
  const Extended z2 = sc.S * static_cast<Extended>(p.X);
  const Extended z = z1 + z2;
  return {TruncToInt32(x), p.Y, TruncToInt32(z)};
}

TPoint3D RotateX(const TPoint3D& p, Extended angle) { return RotateX(p, SinCos(angle)); }
TPoint3D RotateY(const TPoint3D& p, Extended angle) { return RotateY(p, SinCos(angle)); }

}  // namespace kestrix
