#include "gameobjects.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "random.h"

namespace kestrix {

namespace {

constexpr Extended RollStep = 0.001L;
constexpr Extended HeadingStep = 0.0005L;
constexpr Extended SpinStep = 0.001L;

// No modulo: past a limit the angle lands exactly on the other end.
void Limit(Extended& angle) {
  if (angle > TwoPi) angle = 0;
  if (angle < 0) angle = TwoPi;
}

int32_t RandomRate(TRandom& random) { return random.Random(50) - 25; }

// Exact for any two 32-bit positions: an axis 150 or more apart rules the
// pair out before anything is squared, so nothing can overflow.
bool Close(const TGameObject& a, const TGameObject& b) {
  const int64_t dx = static_cast<int64_t>(a.X) - b.X;
  const int64_t dy = static_cast<int64_t>(a.Y) - b.Y;
  const int64_t dz = static_cast<int64_t>(a.Z) - b.Z;
  if (std::llabs(dx) >= 150 || std::llabs(dy) >= 150 || std::llabs(dz) >= 150) return false;
  return dx * dx + dy * dy + dz * dz < 22500;
}

// One step toward zero, stopping there.
void TowardZero(int32_t& v) {
  if (v > 0) v -= 1;
  if (v < 0) v += 1;
}

}  // namespace

void TGameObject::Init(int32_t x, int32_t y, int32_t z, Extended roll, Extended heading,
                       Extended spin, int32_t kind) {
  X = x;
  Y = y;
  Z = z;
  Roll = roll;
  Heading = heading;
  Spin = spin;
  TShape::Init(kind);
  Placed_ = Projected_ = false;
  VX = VY = VZ = 0;
  RollRate = HeadingRate = SpinRate = 0;
  Speed = 0;
}

void TGameObject::Move(TRandom& random) {
  Roll = static_cast<Extended>(RollRate) * RollStep + Roll;
  Heading = static_cast<Extended>(HeadingRate) * HeadingStep + Heading;
  Spin = static_cast<Extended>(SpinRate) * SpinStep + Spin;
  Limit(Roll);
  Limit(Heading);
  Limit(Spin);
  if (Y > 10) {
    Y = 0;
    VY = WrapNeg(VY);
    HeadingRate = RandomRate(random);
    SpinRate = RandomRate(random);
    RollRate = RandomRate(random);
  }
  X = WrapAdd(X, VX);
  Y = WrapAdd(Y, VY);
  Z = WrapAdd(Z, VZ);
  Visible = true;
}

void TGameObject::Damp() {
  if (Y < 0) {
    VY = WrapAdd(VY, 1);
    return;
  }
  TowardZero(Speed);
  TowardZero(VX);
  TowardZero(VY);
  TowardZero(VZ);
  // The heading rate moves by 5 and may swing back past zero: a rate of 1 to 4
  // goes negative in the first pass and is restored in the second.
  if (RollRate > 0) RollRate -= 1;
  if (HeadingRate > 0) HeadingRate -= 5;
  if (SpinRate > 0) SpinRate -= 1;
  if (RollRate < 0) RollRate += 1;
  if (HeadingRate < 0) HeadingRate += 5;
  if (SpinRate < 0) SpinRate += 1;
}

void TGameObject::Drive(TRandom& random) {
  const Extended speed = static_cast<Extended>(Speed);
  const Extended vx = Cos(Heading) * speed;
  VX = WrapNeg(TruncToInt32(vx));
  const Extended vz = Sin(Heading) * speed;
  VZ = WrapNeg(TruncToInt32(vz));
  const Extended lean = static_cast<Extended>(WrapMul(Speed, HeadingRate)) / 50000.0L;
  const Extended leaned = lean + Roll;
  const Extended relax = (Roll - ThreeHalfPi) / 5.0L;
  Roll = leaned - relax;
  Move(random);
}

void TGameObject::Draw(TCamera camera, TFrameBuffer* fb, TSinCosCache& angles) {
  // Placing and projecting feed only the picture: with nothing to draw into
  // (a replay checked without a window), the world goes on without them.
  if (!fb) return;
  const TPlacement placement{{X, Y, Z}, BitsOf(Roll), BitsOf(Heading), BitsOf(Spin)};
  if (!Placed_ || placement != PlacedFrom_) {
    Place(placement.Position, Roll, Heading, Spin, &angles);
    PlacedFrom_ = placement;
    Placed_ = true;
    Projected_ = false;
  }
  const TView view = ViewOf(camera);
  if (!Projected_ || view != ProjectedWith_) {
    Project(camera, &angles);
    ProjectedWith_ = view;
    Projected_ = true;
  } else {
    Visible = true;  // as Project leaves it
  }
  DrawEdges(*fb);
}

TGameObject::TView TGameObject::ViewOf(const TCamera& c) {
  return {c.X,        c.Y,        c.Z, BitsOf(c.Tilt), BitsOf(c.Heading), BitsOf(c.Turn),
          c.Distance, c.Reduction};
}

bool TGameObject::Collide(TGameObject& other) {
  if (!Close(*this, other)) return false;
  std::swap(VX, other.VX);
  std::swap(VY, other.VY);
  std::swap(VZ, other.VZ);
  return true;
}

bool TGameObject::Touches(const TGameObject& other) const { return Close(*this, other); }

bool TGameObject::Ram(TGameObject& block, TRandom& random) {
  if (!Close(*this, block)) return false;
  const int64_t magnitude = std::llabs(static_cast<int64_t>(Speed));
  if (magnitude <= 2) return false;
  const int32_t h = static_cast<int32_t>(std::min<int64_t>(magnitude / 2, INT32_MAX));
  block.VX = WrapAdd(WrapSub(VX, 2), random.Random(5));
  block.VY = WrapSub(WrapSub(VY, 4), random.Random(h));
  block.VZ = WrapAdd(WrapSub(VZ, 2), random.Random(5));
  block.HeadingRate = RandomRate(random);
  block.RollRate = RandomRate(random);
  block.SpinRate = RandomRate(random);
  RollRate = RandomRate(random);
  Speed = Speed > 0 ? -2 : 2;
  return true;
}

std::unique_ptr<TFrameBuffer> CarPictureFrame() {
  auto picture = std::make_unique<TFrameBuffer>();
  TGameObject car;
  car.Init(-12, 0, 0, ThreeHalfPi, ThreeHalfPi + 0.7L, 0, mkCar);
  TCamera camera;
  camera.Init(0, 5, 0, 500, 2 * Pi / 5, Pi, 0);
  camera.Reduction = 2;
  car.Place({car.X, car.Y, car.Z}, car.Roll, car.Heading, car.Spin);
  car.Project(camera);
  car.DrawEdges(*picture);
  return picture;
}

}  // namespace kestrix
