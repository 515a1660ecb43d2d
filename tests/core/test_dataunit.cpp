#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "dataunit.h"
#include "shapeunit.h"

using namespace kestrix;

namespace {

struct RotationCase {
  const char* name;
  bool aboutX;
  TPoint3D in;
  Extended angle;
  TPoint3D out;
};

TEST(Rotation, WorkedNumbers) {
  const RotationCase cases[] = {
      {"X by 0", true, {7, -8, 9}, 0, {7, -8, 9}},
      {"Y by 0", false, {7, -8, 9}, 0, {7, -8, 9}},
      {"X by 0.4 pi", true, {0, 0, 100}, 0.4L * Pi, {0, 95, 30}},
      {"Y by 0.4 pi", false, {100, 0, 0}, 0.4L * Pi, {30, 0, 95}},
      {"Y by -0.4 pi", false, {100, 0, 0}, -0.4L * Pi, {30, 0, -95}},
      // cos(3pi/2) in extended is about +1.8e-19, so the Y sum is a hair
      // below 25 and truncates to 24.
      {"X by 3pi/2 loses a unit", true, {50, -50, -25}, ThreeHalfPi, {50, 24, -50}},
      {"Y by pi truncates toward zero", false, {3, 0, -5}, Pi, {-3, 0, 5}},
  };
  for (const auto& c : cases) {
    const TPoint3D got = c.aboutX ? RotateX(c.in, c.angle) : RotateY(c.in, c.angle);
    EXPECT_EQ(got, c.out) << c.name << ": got (" << got.X << ", " << got.Y << ", " << got.Z << ")";
  }
}

TEST(Rotation, InPlaceEqualsSeparate) {
  TPoint3D p{123, -456, 789};
  const TPoint3D separate = RotateY(p, 1.25L);
  p = RotateY(p, 1.25L);
  EXPECT_EQ(p, separate);
}

TEST(Rotation, TruncationIsTowardZeroAndDefinedOutOfRange) {
  EXPECT_EQ(TruncToInt32(-2.7L), -2);
  EXPECT_EQ(TruncToInt32(2.7L), 2);
  EXPECT_EQ(TruncToInt32(2147483647.9L), 2147483647);
  EXPECT_EQ(TruncToInt32(-2147483648.9L), -2147483648);
  EXPECT_EQ(TruncToInt32(1e30L), INT32_MAX);
  EXPECT_EQ(TruncToInt32(-1e30L), INT32_MIN);
  // The software type of other processors has no NaN: the game makes none.
  if (KESTRIX_NATIVE_EXTENDED) {
    EXPECT_EQ(TruncToInt32(NAN), 0);
  }
  // A point at the end of the range turned by pi/4 leaves the range.
  EXPECT_EQ(RotateY({INT32_MAX, 0, INT32_MAX}, -Pi / 4).Z, 0);
  EXPECT_EQ(RotateY({INT32_MAX, 0, INT32_MAX}, -Pi / 4).X, INT32_MAX);
}

// The reference evaluates every vertex with its own sine and cosine, written
// out step by step; placing a shape takes them once per angle.
TPoint3D ReferenceRotateY(TPoint3D p, Extended a) {
  const Extended c = Cos(a), s = Sin(a);
  Extended x1 = c * p.X, x2 = s * p.Z, z1 = c * p.Z, z2 = s * p.X;
  Extended x = x1 - x2, z = z1 + z2;
  return {static_cast<int32_t>(x), p.Y, static_cast<int32_t>(z)};
}
TPoint3D ReferenceRotateX(TPoint3D p, Extended a) {
  const Extended c = Cos(a), s = Sin(a);
  Extended y1 = c * p.Y, y2 = s * p.Z, z1 = c * p.Z, z2 = s * p.Y;
  Extended y = y1 + y2, z = z1 - z2;
  return {p.X, static_cast<int32_t>(y), static_cast<int32_t>(z)};
}

TEST(Rotation, HoistedSinesMatchPerVertexBitForBit) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> angle(-7.0, 14.0);
  std::uniform_int_distribution<int32_t> coord(-100000, 100000);
  TShape shape;
  for (int round = 0; round < 20000; ++round) {
    shape.Init(1 + round % 5);
    for (int i = 0; i <= shape.HighVertex; ++i) shape.Model[i] = {coord(rng), coord(rng), coord(rng)};
    const Extended roll = angle(rng), heading = angle(rng), spin = angle(rng);
    const TPoint3D pos{coord(rng), coord(rng), coord(rng)};
    shape.Place(pos, roll, heading, spin);
    for (int i = 0; i <= shape.HighVertex; ++i) {
      const TPoint3D t =
          ReferenceRotateY(ReferenceRotateX(ReferenceRotateY(shape.Model[i], spin), roll), heading);
      ASSERT_EQ(shape.World[i], (TPoint3D{t.X + pos.X, t.Y + pos.Y, t.Z + pos.Z})) << round;
    }
  }
}

}  // namespace
