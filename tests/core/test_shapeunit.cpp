#include <gtest/gtest.h>

#include <random>
#include <set>

#include "alloc_counter.h"
#include "fake_painter.h"
#include "gameobjects.h"
#include "shapeunit.h"

using namespace kestrix;
using kestrix::testing::TFakePainter;
using kestrix::testing::TTextCall;

namespace {

class FrameBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateFrameBuffer();
    FrameBuffer->SetTextPainter(&Painter);
  }
  void TearDown() override { FreeFrameBuffer(); }

  size_t LitPixels() const {
    size_t n = 0;
    for (int y = 0; y < FrameHeight; ++y)
      for (int x = 0; x < FrameWidth; ++x) n += FrameBuffer->Pixel(x, y) != 0;
    return n;
  }

  TFakePainter Painter;
};

// ------------------------------------------------------------------ catalogue

TEST(ShapeInit, CatalogueCountsAndColours) {
  struct Row {
    int32_t kind, highVertex, highEdge;
    TColor colour;
  };
  const Row rows[] = {{mkBlock, 7, 11, {255, 80, 80}},
                      {mkCar, 15, 23, {255, 255, 255}},
                      {mkTarget, 3, 5, {255, 255, 80}},
                      {mkArrow, 6, 6, {0, 255, 0}},
                      {mkGridMark, 2, 1, {0, 0, 255}}};
  for (const Row& r : rows) {
    TShape s;
    EXPECT_FALSE(s.Visible);
    s.Init(r.kind);
    EXPECT_EQ(s.Kind, r.kind);
    EXPECT_TRUE(s.InView);
    EXPECT_FALSE(s.Visible);
    EXPECT_EQ(s.HighVertex, r.highVertex);
    EXPECT_EQ(s.HighEdge, r.highEdge);
    EXPECT_EQ((TColor{s.Red, s.Green, s.Blue}), r.colour);
    for (int e = 0; e <= s.HighEdge; ++e) {
      EXPECT_LE(s.Edges[e].V1, s.HighVertex);
      EXPECT_LE(s.Edges[e].V2, s.HighVertex);
    }
  }
  TShape car;
  car.Init(mkCar);
  EXPECT_EQ(car.Model[7], (TPoint3D{-75, -50, -25}));
  EXPECT_EQ(car.Edges[2], (TEdge{0, 8}));
  TShape mark;
  mark.Init(mkGridMark);
  EXPECT_EQ(mark.Edges[0], (TEdge{0, 1}));
  EXPECT_EQ(mark.Edges[1], (TEdge{0, 2}));
}

TEST(ShapeInit, KindOutsideCatalogueKeepsTheShape) {
  for (int32_t bad : {0, 6, -3}) {
    TShape s;
    s.Init(mkBlock);
    s.World[2] = {1, 2, 3};
    s.InView = false;
    const TShape before = s;
    s.Init(bad);
    EXPECT_EQ(s.Kind, bad);
    EXPECT_TRUE(s.InView);
    EXPECT_EQ(s.HighVertex, 7);
    EXPECT_EQ(s.Red, before.Red);
    EXPECT_EQ(s.World, before.World);
    EXPECT_EQ(s.Model, before.Model);
  }
}

TEST(ShapeInit, ReinitKeepsWorkingArraysAndShrinkGrowRestoresZeros) {
  TShape s;
  s.Init(mkCar);
  s.Place({1, 2, 3}, 0.3L, 0.2L, 0.1L);
  const auto world = s.World;
  s.Init(mkCar);
  EXPECT_EQ(s.World, world);
  s.Init(mkGridMark);  // shrink to 3 vertices
  s.Init(mkCar);       // grow again: the added elements are zero
  EXPECT_EQ(s.World[0], world[0]);
  EXPECT_EQ(s.World[5], (TPoint3D{}));
}

// ----------------------------------------------------------------- projection

TCamera Straight(int32_t distance = 500, int32_t reduction = 1) {
  TCamera c;
  c.Init(0, 0, 0, distance, 0, 0, 0);
  c.Reduction = reduction;
  return c;
}

struct ProjectCase {
  const char* name;
  TCamera camera;
  TPoint3D vertex;
  bool inView;
  TScreenPoint screen;  // checked when in front of the eye
  int32_t shade;
};

TEST(Project, WorkedNumbersAndLimits) {
  const ProjectCase cases[] = {
      {"on the floor", Straight(), {100, 0, 50}, true, {420, 290}, 0},
      {"deeper and shaded", Straight(), {100, 500, 50}, true, {370, 265}, 50},
      {"depth 1", Straight(), {0, -499, 0}, true, {320, 240}, 0},
      {"S.Y 2500 stays", Straight(), {0, 2500, 0}, true, {320, 240}, 250},
      {"S.Y 2501 hides", Straight(), {0, 2501, 0}, false, {320, 240}, 250},
      {"x 740 stays", Straight(), {420, 0, 0}, true, {740, 240}, 0},
      {"x 741 hides", Straight(), {421, 0, 0}, false, {741, 240}, 0},
      {"x -100 stays", Straight(), {-420, 0, 0}, true, {-100, 240}, 0},
      {"x -101 hides", Straight(), {-421, 0, 0}, false, {-101, 240}, 0},
      {"y far outside hides nothing", Straight(), {0, 0, 100000}, true, {320, 100240}, 0},
      {"division truncates toward zero (-1)", Straight(), {-1, 1, 0}, true, {320, 240}, 0},
      {"division truncates toward zero (+1)", Straight(), {1, 1, 0}, true, {320, 240}, 0},
      {"reduction 2 halves offsets", Straight(500, 2), {101, 0, -101}, true, {370, 190}, 0},
      {"shade 9 is 0", Straight(), {0, 9, 0}, true, {320, 240}, 0},
      {"shade 10 is 1", Straight(), {0, 10, 0}, true, {320, 240}, 1},
      {"distance 0 puts all at the centre", Straight(0), {3000, 40, -900}, true, {320, 240}, 4},
      {"negative distance turns half round", Straight(-500), {100, 1000, 50}, true, {220, 190}, 100},
  };
  for (const auto& c : cases) {
    TShape s;
    s.Init(mkTarget);
    for (int i = 0; i <= s.HighVertex; ++i) s.World[i] = c.vertex;
    const auto world = s.World;
    s.Project(c.camera);
    EXPECT_TRUE(s.Visible) << c.name;
    EXPECT_EQ(s.InView, c.inView) << c.name;
    EXPECT_EQ(s.Screen[0], c.screen) << c.name << ": (" << s.Screen[0].X << ", " << s.Screen[0].Y << ")";
    EXPECT_EQ(s.Shade[0], c.shade) << c.name;
    EXPECT_EQ(s.World, world) << c.name;
  }
}

TEST(Project, BehindTheEyeKeepsOldScreenAndShade) {
  TShape s;
  s.Init(mkGridMark);
  s.Screen[1] = {7, 8};
  s.Shade[1] = 99;
  s.World[0] = {0, 0, 0};
  s.World[1] = {0, -500, 0};  // depth 0
  s.World[2] = {0, 0, 0};
  s.Project(Straight());
  EXPECT_FALSE(s.InView);
  EXPECT_EQ(s.Screen[1], (TScreenPoint{7, 8}));
  EXPECT_EQ(s.Shade[1], 99);
  EXPECT_EQ(s.Screen[2], (TScreenPoint{320, 240}));  // the loop went on
}

TEST(Project, HugeValuesAreDefined) {
  TShape s;
  s.Init(mkBlock);
  TCamera cam = Straight(10000);
  cam.X = INT32_MIN;
  s.Place({INT32_MAX, INT32_MAX, INT32_MIN}, 1, 2, 3);
  s.Project(cam);
  EXPECT_FALSE(s.InView);
}

TEST(Place, ZeroAnglesOnlyMove) {
  TShape s;
  s.Init(mkCar);
  s.Screen[3] = {5, 6};
  s.Place({10, 20, 30}, 0, 0, 0);
  for (int i = 0; i <= s.HighVertex; ++i)
    EXPECT_EQ(s.World[i], (TPoint3D{s.Model[i].X + 10, s.Model[i].Y + 20, s.Model[i].Z + 30}));
  EXPECT_EQ(s.Screen[3], (TScreenPoint{5, 6}));
  EXPECT_FALSE(s.Visible);
}

// ------------------------------------------------------------------- drawing

TEST_F(FrameBufferTest, StartsAndClearsBlack) {
  EXPECT_EQ(LitPixels(), 0u);
  FrameBuffer->SetPenColor({255, 255, 255});
  FrameBuffer->MoveTo(0, 0);
  FrameBuffer->LineTo(639, 479);
  EXPECT_GT(LitPixels(), 600u);
  ClearFrameBuffer();
  EXPECT_EQ(LitPixels(), 0u);
}

TEST_F(FrameBufferTest, EdgeColoursFollowTheFirstVertexShade) {
  struct Case {
    TColor model;
    int32_t shade;
    TColor drawn;
  };
  const Case cases[] = {{{255, 80, 80}, 0, {254, 79, 79}},
                        {{255, 255, 255}, 0, {254, 254, 254}},
                        {{255, 255, 255}, 250, {4, 4, 4}}};
  for (const Case& c : cases) {
    ClearFrameBuffer();
    TShape s;
    s.Init(mkGridMark);
    s.Red = c.model.R;
    s.Green = c.model.G;
    s.Blue = c.model.B;
    s.Visible = true;
    s.Screen[0] = {100, 100};
    s.Screen[1] = {110, 100};
    s.Screen[2] = {100, 110};
    s.Shade[0] = c.shade;
    s.Shade[1] = 0;
    s.DrawEdges();
    EXPECT_EQ(FrameBuffer->Pixel(100, 100), To565(c.drawn));
    EXPECT_EQ(FrameBuffer->Pixel(109, 100), To565(c.drawn));
    EXPECT_EQ(FrameBuffer->Pixel(110, 100), 0) << "the end point is left for the next line";
    EXPECT_EQ(FrameBuffer->Pixel(100, 109), To565(c.drawn));
  }
  EXPECT_EQ(To565({254, 79, 79}), (31 << 11) | (19 << 5) | 9);
}

TEST_F(FrameBufferTest, HiddenShapesDrawNothing) {
  for (const auto& [visible, inView] : {std::pair{true, false}, {false, true}, {false, false}}) {
    TShape s;
    s.Init(mkGridMark);
    s.Screen[1] = {200, 0};
    s.Visible = visible;
    s.InView = inView;
    s.DrawEdges();
    EXPECT_EQ(LitPixels(), 0u);
  }
}

// Every pixel a clipped line draws is a pixel the same line draws on an
// unbounded canvas, and none is missing.
std::set<std::pair<int64_t, int64_t>> Unbounded(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  std::set<std::pair<int64_t, int64_t>> out;
  const int64_t dx = x1 - x0, dy = y1 - y0;
  const bool xMajor = std::llabs(dx) >= std::llabs(dy);
  const int64_t n = xMajor ? std::llabs(dx) : std::llabs(dy);
  const int64_t m = xMajor ? std::llabs(dy) : std::llabs(dx);
  for (int64_t i = 0; i < n; ++i) {
    const int64_t off = (2 * m * i + n) / (2 * n);
    const int64_t major = (xMajor ? x0 : y0) + ((xMajor ? dx : dy) < 0 ? -i : i);
    const int64_t minor = (xMajor ? y0 : x0) + ((xMajor ? dy : dx) < 0 ? -off : off);
    const int64_t x = xMajor ? major : minor, y = xMajor ? minor : major;
    if (x >= 0 && x < FrameWidth && y >= 0 && y < FrameHeight) out.insert({x, y});
  }
  return out;
}

TEST_F(FrameBufferTest, ClippedLinesMatchTheUnboundedLine) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> coord(-2500, 3000);
  FrameBuffer->SetPenColor({255, 255, 255});
  for (int round = 0; round < 3000; ++round) {
    ClearFrameBuffer();
    const int32_t x0 = coord(rng), y0 = coord(rng), x1 = coord(rng), y1 = coord(rng);
    FrameBuffer->MoveTo(x0, y0);
    FrameBuffer->LineTo(x1, y1);
    const auto expected = Unbounded(x0, y0, x1, y1);
    ASSERT_EQ(LitPixels(), expected.size()) << x0 << "," << y0 << " -> " << x1 << "," << y1;
    for (const auto& [x, y] : expected) ASSERT_NE(FrameBuffer->Pixel(int(x), int(y)), 0);
  }
}

TEST_F(FrameBufferTest, LinesFromTheEndsOfTheRange) {
  FrameBuffer->SetPenColor({255, 255, 255});
  FrameBuffer->MoveTo(INT32_MIN, 240);
  FrameBuffer->LineTo(INT32_MAX, 240);
  EXPECT_EQ(LitPixels(), 640u);
  ClearFrameBuffer();
  FrameBuffer->MoveTo(INT32_MIN, INT32_MIN);
  FrameBuffer->LineTo(INT32_MAX, INT32_MAX);
  EXPECT_EQ(LitPixels(), 480u);
  ClearFrameBuffer();
  FrameBuffer->MoveTo(INT32_MAX, INT32_MIN);
  FrameBuffer->LineTo(INT32_MAX, INT32_MAX);
  EXPECT_EQ(LitPixels(), 0u);
}

// ----------------------------------------------------------------------- HUD

constexpr TColor White{255, 255, 255};
constexpr TColor Red{255, 0, 0};

TEST_F(FrameBufferTest, HudTextsInOrder) {
  DrawHud(7, 6, 10, 91);
  const std::vector<TTextCall> expected = {{490, 10, "Score 7  ", White},
                                           {580, 10, "Time 6  ", White},
                                           {550, 400, "Nitro's 10  ", White},
                                           {10, 400, "fps= 91  ", White}};
  EXPECT_EQ(Painter.Calls, expected);
}

TEST_F(FrameBufferTest, HudHintsByScore) {
  const std::pair<int32_t, const char*> cases[] = {
      {0, "Follow the arrow"},   {1, "You get extra time"},  {2, nullptr},
      {9, nullptr},              {10, "One second off"},     {15, "Don't waste time.."},
      {20, "It's getting harder"}, {25, "Avoid those blocks"}, {30, "Only 2 seconds added now!"},
      {35, "Get a move on"},     {40, "Impossible!!"},       {45, nullptr},
      {50, "You're AMAZING!!!"}, {51, nullptr},             {-1, nullptr}};
  for (const auto& [score, hint] : cases) {
    Painter.Calls.clear();
    DrawHud(score, 3, 0, 0);
    if (hint) {
      EXPECT_EQ(Painter.Calls.front(), (TTextCall{10, 10, hint, White})) << score;
    } else {
      EXPECT_EQ(Painter.Calls.front().X, 490) << score;
    }
  }
}

TEST_F(FrameBufferTest, HudTimeColourAndNegativeSeconds) {
  const std::pair<int32_t, TColor> cases[] = {{6, White}, {5, Red}, {1, Red}, {0, Red}};
  for (const auto& [seconds, colour] : cases) {
    Painter.Calls.clear();
    DrawHud(3, seconds, -2, -7);
    ASSERT_EQ(Painter.Calls.size(), 4u);
    EXPECT_EQ(Painter.Calls[1].Colour, colour) << seconds;
    EXPECT_EQ(Painter.Calls[2], (TTextCall{550, 400, "Nitro's -2  ", White}));
    EXPECT_EQ(Painter.Calls[3], (TTextCall{10, 400, "fps= -7  ", White}));
  }
  Painter.Calls.clear();
  DrawHud(3, -1, 0, 0);
  ASSERT_EQ(Painter.Calls.size(), 3u);
  EXPECT_EQ(Painter.Calls[1].X, 550);
}

TEST_F(FrameBufferTest, HudBoxesCoverLinesBeneath) {
  FrameBuffer->SetPenColor({255, 255, 255});
  FrameBuffer->MoveTo(0, 15);
  FrameBuffer->LineTo(640, 15);
  DrawHud(7, 6, 10, 91);
  EXPECT_EQ(FrameBuffer->Pixel(495, 15), 0);
  EXPECT_NE(FrameBuffer->Pixel(300, 15), 0);
}

// A frame's worth of shapes placed, projected and drawn, and the HUD: no heap.
TEST_F(FrameBufferTest, DrawingAllocatesNothing) {
  Painter.Record = false;
  std::vector<TGameObject> objects(172);
  for (size_t i = 0; i < objects.size(); ++i)
    objects[i].Init(int32_t(i * 37 % 4000) - 2000, 0, int32_t(i * 91 % 4000) - 2000, 0.1L * i, 0.2L, 0.3L,
                    1 + int32_t(i % 5));
  TCamera cam;
  cam.Init(0, 0, 0, 500, 2 * Pi / 5, Pi, 0);
  const size_t before = kestrix::testing::AllocationCount();
  for (int frame = 0; frame < 10; ++frame) {
    for (auto& o : objects) o.Draw(cam);
    DrawHud(frame, 5, 3, 90);
    ClearFrameBuffer();
  }
  EXPECT_EQ(kestrix::testing::AllocationCount(), before);
}

}  // namespace
