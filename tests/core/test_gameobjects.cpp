/*
 * Checks how a game object moves, damps, drives, collides and redraws, mostly against values
 * worked out by hand. Most tests build objects with Block, set a few fields, call one method and
 * read the fields back. Where motion is random, the test seeds the shared Rng, draws the expected
 * numbers itself, seeds again with the same value and then runs the object. The order and the
 * bounds of the draws are therefore part of what is checked. The drawing test compares a shape
 * drawn twice with one made afresh.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gameobjects.h"
#include "random.h"

using namespace kestrix;

namespace {

// The generator the objects' motion draws from, as a game's own would be.
TRandom Rng;

// All three angles start at 0, so a test sees only the motion it sets itself. Y grows downward:
// gravity adds to VY, and places above the floor are negative.
TGameObject Block(int32_t x = 0, int32_t y = 0, int32_t z = 0) {
  TGameObject o;
  o.Init(x, y, z, 0, 0, 0, mkBlock);
  return o;
}

TEST(Move, AngleLimitsDropOrJumpWithoutModulo) {
  struct Case {
    Extended roll;
    int32_t rate;
    Extended expected;
  };
  const Case cases[] = {
      {6.283L, 5, 0},                  // 6.288 is past 2 pi: exactly 0, the excess lost
      {TwoPi, 0, TwoPi},               // 2 pi itself stays
      {0, 0, 0},                       // so does 0
      {0.0005L, -1, TwoPi},            // just below 0 jumps to 2 pi
      {1, 3, 1 + 3 * 0.001L},
  };
  for (const Case& c : cases) {
    TGameObject o = Block();
    o.Roll = c.roll;
    o.RollRate = c.rate;
    o.Move(Rng);
    EXPECT_EQ(o.Roll, c.expected) << static_cast<double>(c.roll) << " + " << c.rate;
  }
  // The heading would pass 2 pi by 0.0001; it becomes exactly 0 and the remainder is dropped, as
  // with the roll.
  TGameObject o = Block();
  o.Heading = TwoPi - 0.0004L;
  o.HeadingRate = 1;  // 0.0005 a unit
  o.Move(Rng);
  EXPECT_EQ(o.Heading, 0);
}

// The floor test looks at Y before the step. From 5 with VY 20 the object first sinks to 25, and
// only the next Move bounces it. A bounce reverses VY and restarts from height 0, so 11 with VY 3
// ends at -3, not at 8.
TEST(Move, FloorBounce) {
  Rng.RandSeed(1);
  TGameObject o = Block(0, 10, 0);
  o.VY = 4;
  o.Move(Rng);
  EXPECT_EQ(o.Y, 14) << "10 itself does not bounce";
  EXPECT_EQ(o.HeadingRate, 0);

  o = Block(0, 11, 0);
  o.VY = 3;
  Rng.RandSeed(99);
  // The draws must stay in this order, heading, spin, roll, because Move takes them from the same
  // seed in that order.
  const int32_t h = Rng.Random(50) - 25, s = Rng.Random(50) - 25, r = Rng.Random(50) - 25;
  Rng.RandSeed(99);
  o.Move(Rng);
  EXPECT_EQ(o.Y, -3);
  EXPECT_EQ(o.VY, -3);
  EXPECT_EQ(o.HeadingRate, h);
  EXPECT_EQ(o.SpinRate, s);
  EXPECT_EQ(o.RollRate, r);
  EXPECT_TRUE(o.Visible);

  o = Block(0, 5, 0);
  o.VY = 20;
  o.Move(Rng);
  EXPECT_EQ(o.Y, 25);
  o.Move(Rng);
  EXPECT_EQ(o.Y, -20);
}

// At Y -1 only gravity acts, and the rates and horizontal speeds stay. At Y 0 the speeds, roll
// rate and spin rate each go one unit toward zero and stop there, while VY gets no gravity.
TEST(Damp, GravityInTheAirFrictionOnTheFloor) {
  TGameObject o = Block(0, -1, 0);
  o.VX = o.VZ = o.Speed = 5;
  o.HeadingRate = 7;
  o.Damp();
  EXPECT_EQ(o.VY, 1);
  EXPECT_EQ(o.VX, 5);
  EXPECT_EQ(o.HeadingRate, 7);

  o = Block(0, 0, 0);
  o.Speed = 1;
  o.VX = -1;
  o.VY = 0;
  o.VZ = 3;
  o.RollRate = -1;
  o.SpinRate = 2;
  o.Damp();
  EXPECT_EQ(o.Speed, 0);
  EXPECT_EQ(o.VX, 0);
  EXPECT_EQ(o.VY, 0);
  EXPECT_EQ(o.VZ, 2);
  EXPECT_EQ(o.RollRate, 0);
  EXPECT_EQ(o.SpinRate, 1);
}

// On the floor the heading rate changes in steps of 5 and need not end at zero. From -7 it goes to
// -2, then past zero to 3, where it stays, since small positive rates are left alone.
TEST(Damp, HeadingRateSequences) {
  const std::pair<int32_t, std::vector<int32_t>> cases[] = {
      {3, {3, 3}}, {-3, {2, 2}}, {7, {2, 2}}, {-7, {-2, 3, 3}}, {5, {0, 0}}, {-5, {0, 0}}, {12, {7, 2, 2}}};
  for (const auto& [start, sequence] : cases) {
    TGameObject o = Block();
    o.HeadingRate = start;
    for (const int32_t expected : sequence) {
      o.Damp();
      EXPECT_EQ(o.HeadingRate, expected) << "from " << start;
    }
  }
}

// Init takes roll before heading, so the first car has heading 0 and drives toward -X. A roll of
// 3pi/2 is the car's rest position, to which Drive pulls it back.
TEST(Drive, VelocitiesAndRoll) {
  TGameObject car;
  car.Init(0, 0, 0, ThreeHalfPi, 0, 0, mkCar);
  car.Speed = 7;
  car.Drive(Rng);
  EXPECT_EQ(car.VX, -7);
  EXPECT_EQ(car.VZ, 0);
  EXPECT_EQ(car.X, -7);

  car.Init(0, 0, 0, ThreeHalfPi, ThreeHalfPi, 0, mkCar);
  car.Speed = 10;
  car.Drive(Rng);
  EXPECT_EQ(car.VZ, 10) << "heading 3pi/2 drives toward +Z";

  // cos(h) * speed of 2.9 truncates to 2 before the negation; -2.9 to -2.
  for (const auto& [speed, vx] : {std::pair{29, -2}, {-29, 2}}) {
    car.Init(0, 0, 0, 0, std::acos(0.1L), 0, mkCar);
    car.Speed = speed;
    car.Drive(Rng);
    EXPECT_EQ(car.VX, vx) << speed;
  }

  car.Init(0, 0, 0, ThreeHalfPi, ThreeHalfPi, 0, mkCar);
  car.Speed = 20;
  car.HeadingRate = 90;
  car.Drive(Rng);
  // Speed 20 times heading rate 90 is 1800, and 1800 / 50000 leans the car by 0.036. The next line
  // keeps the term that comes to zero and the order of operations, because the roll is compared
  // exactly and extended rounding depends on both.
  const Extended lean = static_cast<Extended>(1800) / 50000.0L;
  const Extended expected = lean + ThreeHalfPi - (ThreeHalfPi - ThreeHalfPi) / 5.0L;
  EXPECT_EQ(car.Roll, expected);
  EXPECT_NEAR(static_cast<double>(car.Roll - ThreeHalfPi), 0.036, 1e-12);

  // Standing still there is no lean, only the pull of a fifth of the way to rest: 1 - (1 - 4.712)
  // / 5 is about 1.742.
  car.Init(0, 0, 0, 1, 0, 0, mkCar);
  car.Drive(Rng);
  EXPECT_EQ(car.VX, 0);
  EXPECT_EQ(car.VZ, 0);
  EXPECT_EQ(car.Roll, 1 - (1 - ThreeHalfPi) / 5.0L);
}

TEST(Init, ForgetsEarlierMotion) {
  TGameObject o = Block();
  o.VX = o.VY = o.VZ = o.RollRate = o.HeadingRate = o.SpinRate = o.Speed = 9;
  o.Init(1, 2, 3, 7, 8, 9, mkTarget);  // angles stored without limits
  // One sum is enough here: every field held 9, and leftover nines cannot cancel out.
  EXPECT_EQ(o.VX + o.VY + o.VZ + o.RollRate + o.HeadingRate + o.SpinRate + o.Speed, 0);
  EXPECT_EQ(o.Roll, 7);
  EXPECT_EQ(o.Spin, 9);
}

// ----------------------------------------------------------------- collisions

TEST(Reach, Boundaries) {
  struct Case {
    TPoint3D a, b;
    bool close;
  };
  // Close means nearer than 150, so squared distances are held against 22500: 106 on two axes
  // gives 22472, 107 gives 22898. The far cases guard against 32-bit wrapping. 65536 squared would
  // wrap to 0, and INT32_MIN minus INT32_MAX would wrap to 1, both looking close.
  const Case cases[] = {
      {{0, 0, 0}, {150, 0, 0}, false},
      {{0, 0, 0}, {149, 0, 0}, true},
      {{0, 0, 0}, {106, 106, 0}, true},
      {{0, 0, 0}, {107, 107, 0}, false},
      {{0, 0, 0}, {0, 0, 65536}, false},
      {{0, 0, 0}, {65536, 0, 0}, false},
      {{INT32_MIN, INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX, INT32_MAX}, false},
      {{INT32_MAX, 0, 0}, {INT32_MAX - 100, 0, 0}, true},
  };
  for (const Case& c : cases) {
    TGameObject a = Block(c.a.X, c.a.Y, c.a.Z), b = Block(c.b.X, c.b.Y, c.b.Z);
    EXPECT_EQ(a.Touches(b), c.close) << c.b.X << "," << c.b.Y << "," << c.b.Z;
    EXPECT_EQ(b.Touches(a), c.close);
  }
}

// The velocities change owners whole, whatever the direction of the hit; Speed is not part of the
// exchange.
TEST(Collide, ExchangesWholeVelocities) {
  TGameObject a = Block(0, 0, 0), b = Block(100, 0, 0);
  a.VX = 3;
  a.VY = -4;
  a.VZ = 5;
  a.Speed = 8;
  EXPECT_TRUE(a.Collide(b));
  EXPECT_EQ(a.VX + a.VY + a.VZ, 0);
  EXPECT_EQ((TPoint3D{b.VX, b.VY, b.VZ}), (TPoint3D{3, -4, 5}));
  EXPECT_EQ(a.Speed, 8);

  EXPECT_TRUE(b.Collide(b)) << "an object is close to itself";
  EXPECT_EQ(b.VX, 3);

  TGameObject far = Block(150, 0, 0);
  EXPECT_FALSE(a.Collide(far));
}

TEST(Ram, SpeedsAndDraws) {
  for (const int32_t speed : {2, -2}) {
    Rng.RandSeed(5);
    TGameObject car = Block(), block = Block();
    car.Speed = speed;
    EXPECT_FALSE(car.Ram(block, Rng));
    EXPECT_EQ(car.Speed, speed);
    // This draw equals the first one after a fresh seed only if Ram left the generator untouched.
    const int32_t next = Rng.Random(1000000);
    Rng.RandSeed(5);
    EXPECT_EQ(next, Rng.Random(1000000)) << "nothing drawn";
  }
  struct Case {
    int32_t speed, endSpeed, h;
  };
  // A knock needs a speed beyond 2 either way and leaves the car at 2 in the opposite direction.
  // The third number is half the speed's magnitude, rounded down, and bounds the random part of
  // the upward throw: 3 gives 1, 40 gives 20.
  for (const Case c : {Case{3, -2, 1}, {-3, 2, 1}, {10, -2, 5}, {-6, 2, 3}, {40, -2, 20}}) {
    TGameObject car = Block(), block = Block(50, 0, 0);
    car.Speed = c.speed;
    car.VX = 4;
    car.VY = -1;
    car.VZ = 7;
    Rng.RandSeed(11);
    // These seven draws mirror Ram's own order: the block's three velocities, its heading, roll
    // and spin rates, then the car's roll rate. Swapping any two breaks the comparison.
    const int32_t vx = Rng.Random(5), vy = Rng.Random(c.h), vz = Rng.Random(5);
    const int32_t hr = Rng.Random(50), rr = Rng.Random(50), sr = Rng.Random(50), carRoll = Rng.Random(50);
    Rng.RandSeed(11);
    EXPECT_TRUE(car.Ram(block, Rng));
    EXPECT_EQ(block.VX, 4 - 2 + vx);
    EXPECT_EQ(block.VY, -1 - 4 - vy);
    EXPECT_EQ(block.VZ, 7 - 2 + vz);
    EXPECT_EQ(block.HeadingRate, hr - 25);
    EXPECT_EQ(block.RollRate, rr - 25);
    EXPECT_EQ(block.SpinRate, sr - 25);
    EXPECT_EQ(car.RollRate, carRoll - 25);
    EXPECT_EQ(car.Speed, c.endSpeed);
    EXPECT_EQ((TPoint3D{car.VX, car.VY, car.VZ}), (TPoint3D{4, -1, 7}));
    EXPECT_FALSE(car.Ram(block, Rng)) << "recoiled to 2, it does not knock again";
  }
  // With the car's VY at 0 and speed 40, the throw is -4 less a draw from 0 to 19, hence -4 to
  // -23.
  for (int seed = 0; seed < 200; ++seed) {
    Rng.RandSeed(seed);
    TGameObject car = Block(), block = Block();
    car.Speed = 40;
    car.Ram(block, Rng);
    EXPECT_LE(block.VY, -4);
    EXPECT_GE(block.VY, -23);
  }
}

// ------------------------------------------------------------------ drawing

// What Draw leaves on the screen and in the shape after `change`, beside what
// a shape made afresh in the changed state draws with the same camera: a
// shape drawn again must never keep points that its new state moved.
TEST(Draw, AgainShowsWhatAFreshShapeWould) {
  struct Case {
    const char* name;
    void (*change)(TGameObject&, TCamera&);
  };
  const Case cases[] = {
      {"nothing", [](TGameObject&, TCamera&) {}},
      {"X", [](TGameObject& o, TCamera&) { o.X += 1; }},
      {"Y", [](TGameObject& o, TCamera&) { o.Y -= 1; }},
      {"Z", [](TGameObject& o, TCamera&) { o.Z += 1; }},
      {"roll", [](TGameObject& o, TCamera&) { o.Roll = o.Roll + 0.001L; }},
      {"heading", [](TGameObject& o, TCamera&) { o.Heading = o.Heading + 0.001L; }},
      {"spin", [](TGameObject& o, TCamera&) { o.Spin = o.Spin + 0.001L; }},
      {"camera X", [](TGameObject&, TCamera& c) { c.X += 1; }},
      {"camera Y", [](TGameObject&, TCamera& c) { c.Y += 1; }},
      {"camera Z", [](TGameObject&, TCamera& c) { c.Z -= 1; }},
      {"camera tilt", [](TGameObject&, TCamera& c) { c.Tilt = c.Tilt + 0.01L; }},
      {"camera heading", [](TGameObject&, TCamera& c) { c.Heading = c.Heading - 0.001L; }},
      {"camera turn", [](TGameObject&, TCamera& c) { c.Turn = c.Turn + 0.01L; }},
      {"camera distance", [](TGameObject&, TCamera& c) { c.Distance += 1; }},
      {"camera reduction", [](TGameObject&, TCamera& c) { c.Reduction = 2; }},
      {"another kind",
       [](TGameObject& o, TCamera&) { o.Init(o.X, o.Y, o.Z, o.Roll, o.Heading, o.Spin, mkArrow); }},
      {"behind the camera", [](TGameObject& o, TCamera&) { o.Z = -1000; }},
  };
  const std::unique_ptr<TFrameBuffer> fb = MakeFrameBuffer();
  TSinCosCache angles;
  // Returns a copy of the pixels, since the next call clears and redraws the same buffer.
  const auto picture = [&](TGameObject& o, const TCamera& camera) {
    fb->Fill(0);
    o.Draw(camera, fb.get(), angles);
    return std::vector<uint16_t>(fb->Data(), fb->Data() + FrameWidth * FrameHeight);
  };
  for (const Case& c : cases) {
    TCamera camera;
    camera.Init(0, 0, 0, 500, 2 * Pi / 5, Pi, 0);
    TGameObject drawn;
    drawn.Init(150, -20, 800, 0.1L, 0.2L, 0.3L, mkBlock);
    // This first drawing gives the shape points from the old state; without it the later one would
    // have nothing stale to keep.
    picture(drawn, camera);
    c.change(drawn, camera);
    const std::vector<uint16_t> again = picture(drawn, camera);
    TGameObject fresh;
    fresh.Init(drawn.X, drawn.Y, drawn.Z, drawn.Roll, drawn.Heading, drawn.Spin, drawn.Kind);
    EXPECT_TRUE(again == picture(fresh, camera)) << c.name;
    EXPECT_EQ(drawn.Visible, fresh.Visible) << c.name;
    EXPECT_EQ(drawn.InView, fresh.InView) << c.name;
    EXPECT_EQ(drawn.World, fresh.World) << c.name;
    // Screen points are compared only for a shape in view; the case behind the camera rests on the
    // picture, the flags and the World points.
    if (fresh.InView) {
      EXPECT_EQ(drawn.Screen, fresh.Screen) << c.name;
    }
  }
}

}  // namespace
