/*
 * Follows a shape from its catalogue entry through placing, projection and edge drawing to the
 * pixels of the frame, then checks the texts laid over it. Init fills the model, Place turns and
 * moves it into World, Project turns World into Screen, Shade and InView, and DrawEdges reads
 * those last three, so the tests set any stage by hand to try the next one alone. Text is compared
 * pixel by pixel, against frames composed from single texts or against the glyph table itself.
 * Line clipping is held against a separate plain calculation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "gameobjects.h"
#include "hud_texts.h"
#include "hudfont.h"
#include "shapeunit.h"

using namespace kestrix;
using kestrix::testing::FrameOfTexts;
using kestrix::testing::THudCall;

namespace {

class FrameBufferTest : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so no test sees pixels left by another.
  // Within a test the frame is reused, which is why the loops call Fill before each case.
  std::unique_ptr<TFrameBuffer> FrameBuffer = MakeFrameBuffer();

  // Counts the pixels that are not 0. The black box behind a text therefore adds nothing; only its
  // ink does.
  size_t LitPixels() const {
    size_t n = 0;
    for (int y = 0; y < FrameHeight; ++y)
      for (int x = 0; x < FrameWidth; ++x) n += FrameBuffer->Pixel(x, y) != 0;
    return n;
  }
};

// ------------------------------------------------------------------ catalogue

TEST(ShapeInit, CatalogueCountsAndColours) {
  struct Row {
    int32_t kind, highVertex, highEdge;
    TColor colour;
  };
  // The numbers are highest indices, not counts: a block's 7 and 11 mean 8 vertices and 12 edges.
  // Loops over a shape must run up to and including them.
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
    // Init makes a shape ready but not visible; that flag is still false after Place too, and
    // turns true in Project.
    EXPECT_FALSE(s.Visible);
    EXPECT_EQ(s.HighVertex, r.highVertex);
    EXPECT_EQ(s.HighEdge, r.highEdge);
    EXPECT_EQ((TColor{s.Red, s.Green, s.Blue}), r.colour);
    // Drawing uses V1 and V2 as indices into the vertex arrays, so an edge past HighVertex would
    // read a point that the shape does not have.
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
  // One below the catalogue, one above it and a negative number. Kind and InView are set even
  // then, while vertices, colour and model stay those of the block.
  for (int32_t bad : {0, 6, -3}) {
    TShape s;
    s.Init(mkBlock);
    // Marks that a fresh Init would not leave behind: a World point away from zero, and InView
    // false so that its return to true can be seen.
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
  // Copied after Place, so it holds turned and moved points. A second Init of the same kind must
  // leave them alone, because the arrays keep their size.
  const auto world = s.World;
  s.Init(mkCar);
  EXPECT_EQ(s.World, world);
  s.Init(mkGridMark);  // shrink to 3 vertices
  s.Init(mkCar);       // grow again: the added elements are zero
  // Vertex 0 lies within the 3 that the grid mark keeps, so its old value survives. Vertex 5 was
  // dropped by the shrink and comes back as zero, not as the car's earlier point.
  EXPECT_EQ(s.World[0], world[0]);
  EXPECT_EQ(s.World[5], (TPoint3D{}));
}

// ----------------------------------------------------------------- projection

TCamera Straight(int32_t distance = 500, int32_t reduction = 1) {
  // A camera at the origin with all angles zero, so a vertex's depth is simply its Y plus the
  // distance and the expected numbers can be worked out by hand. Reduction is set after Init, so
  // nothing in Init can replace it.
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
  // Offsets from the centre (320, 240) are coordinate times distance, divided by depth. For {100,
  // 500, 50} the depth is 500 + 500 = 1000, so x is 320 + 100 * 500 / 1000 = 370, y is 240 + 50 *
  // 500 / 1000 = 265, and the shade is 500 / 10 = 50. With reduction 2 an offset of 101 becomes 50
  // and -101 becomes -50, both cut toward zero. Only x and the depth limits hide a shape here; a y
  // far below the picture does not.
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
    // All vertices share the one point, so InView depends on nothing but the case being tried.
    for (int i = 0; i <= s.HighVertex; ++i) s.World[i] = c.vertex;
    const auto world = s.World;
    s.Project(c.camera);
    // Visible says that the shape has been projected, InView whether it may be seen. The first is
    // true even in the cases that hide the shape.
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
  // Values that projection would not produce here, so an overwritten slot shows at once. At depth
  // 0 there is nothing to divide by, and the vertex must be passed over with its old results
  // intact.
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
  // Differences between these coordinates do not fit in 32 bits. The test asks for no exact
  // position, only that the arithmetic ends with the shape out of view.
  cam.X = INT32_MIN;
  s.Place({INT32_MAX, INT32_MAX, INT32_MIN}, 1, 2, 3);
  s.Project(cam);
  EXPECT_FALSE(s.InView);
}

TEST(Place, ZeroAnglesOnlyMove) {
  TShape s;
  s.Init(mkCar);
  // A mark to show that Place writes World only and leaves the screen points of the last
  // projection as they were.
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
  // The end point is not drawn, so the diagonal lights 639 pixels, one for each x from 0 to 638.
  EXPECT_GT(LitPixels(), 600u);
  FrameBuffer->Fill(0);
  EXPECT_EQ(LitPixels(), 0u);
  // The clear looks only at rows drawn into: whatever writes, marks them.
  FrameBuffer->SetFontColor({255, 255, 255});
  FrameBuffer->TextOut(600, 470, "Time 10");  // cut by both far edges
  FrameBuffer->MoveTo(639, 0);
  FrameBuffer->LineTo(639, 479);
  // The column alone gives 479 pixels, y 0 to 478. More than 480 is reached only if the clipped
  // text left ink as well.
  EXPECT_GT(LitPixels(), 480u);
  FrameBuffer->Fill(0);
  EXPECT_EQ(LitPixels(), 0u);
  // Writing through this pointer goes round the drawing calls, so the rows are marked as drawn
  // when the pointer is handed out. Without that, Fill could pass over row 240 and leave this
  // pixel lit.
  FrameBuffer->MarkAllRowsDrawn()[FrameWidth * 240 + 7] = 0xFFFF;
  FrameBuffer->Fill(0);
  EXPECT_EQ(LitPixels(), 0u);
}

TEST_F(FrameBufferTest, EdgeColoursFollowTheFirstVertexShade) {
  struct Case {
    TColor model;
    int32_t shade;
    TColor drawn;
  };
  // Each channel loses the shade and one more: 80 - 0 - 1 = 79, and 255 - 250 - 1 = 4. The darkest
  // case still packs to 32, not 0, so its line can be told from the cleared frame.
  const Case cases[] = {{{255, 80, 80}, 0, {254, 79, 79}},
                        {{255, 255, 255}, 0, {254, 254, 254}},
                        {{255, 255, 255}, 250, {4, 4, 4}}};
  for (const Case& c : cases) {
    FrameBuffer->Fill(0);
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
    // The far end has a shade of its own, 0. In the last case the near end has 250, so an edge
    // coloured by its second vertex, or by a mean of both, would fail.
    s.Shade[1] = 0;
    s.DrawEdges(*FrameBuffer);
    EXPECT_EQ(FrameBuffer->Pixel(100, 100), To565(c.drawn));
    EXPECT_EQ(FrameBuffer->Pixel(109, 100), To565(c.drawn));
    EXPECT_EQ(FrameBuffer->Pixel(110, 100), 0) << "the end point is left for the next line";
    EXPECT_EQ(FrameBuffer->Pixel(100, 109), To565(c.drawn));
  }
  // Packing cuts the low bits off: 254 / 8 = 31, 79 / 4 = 19 and 79 / 8 = 9. Green has six bits,
  // the others five.
  EXPECT_EQ(To565({254, 79, 79}), (31 << 11) | (19 << 5) | 9);
}

TEST_F(FrameBufferTest, HiddenShapesDrawNothing) {
  for (const auto& [visible, inView] : {std::pair{true, false}, {false, true}, {false, false}}) {
    TShape s;
    s.Init(mkGridMark);
    // Gives the first edge some length inside the picture, so a shape drawn by mistake would light
    // pixels.
    s.Screen[1] = {200, 0};
    s.Visible = visible;
    s.InView = inView;
    s.DrawEdges(*FrameBuffer);
    EXPECT_EQ(LitPixels(), 0u);
  }
}

// Every pixel a clipped line draws is a pixel the same line draws on an
// unbounded canvas, and none is missing.
std::set<std::pair<int64_t, int64_t>> Unbounded(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  std::set<std::pair<int64_t, int64_t>> out;
  const int64_t dx = x1 - x0, dy = y1 - y0;
  // The longer direction advances by one pixel a step; on a tie that is x. The loop runs n times
  // and so leaves out the end point, and for a line of no length it does not run at all, which
  // also keeps n = 0 out of the division.
  const bool xMajor = std::llabs(dx) >= std::llabs(dy);
  const int64_t n = xMajor ? std::llabs(dx) : std::llabs(dy);
  const int64_t m = xMajor ? std::llabs(dy) : std::llabs(dx);
  for (int64_t i = 0; i < n; ++i) {
    // The minor offset m * i / n, rounded to the nearest with halves going up. From (0, 0) to (4,
    // 2), n is 4 and m is 2, so the offsets are 0, 1, 1, 2 and the pixels (0, 0), (1, 1), (2, 1),
    // (3, 2). The sign is applied afterwards, so halves move away from the start in both
    // directions.
    const int64_t off = (2 * m * i + n) / (2 * n);
    const int64_t major = (xMajor ? x0 : y0) + ((xMajor ? dx : dy) < 0 ? -i : i);
    const int64_t minor = (xMajor ? y0 : x0) + ((xMajor ? dy : dx) < 0 ? -off : off);
    const int64_t x = xMajor ? major : minor, y = xMajor ? minor : major;
    if (x >= 0 && x < FrameWidth && y >= 0 && y < FrameHeight) out.insert({x, y});
  }
  return out;
}

TEST_F(FrameBufferTest, ClippedLinesMatchTheUnboundedLine) {
  // A fixed seed, so that a failing round comes back on the next run. The range reaches well past
  // all four sides, which gives lines that cross the picture, touch a corner or miss it.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> coord(-2500, 3000);
  FrameBuffer->SetPenColor({255, 255, 255});
  for (int round = 0; round < 3000; ++round) {
    FrameBuffer->Fill(0);
    const int32_t x0 = coord(rng), y0 = coord(rng), x1 = coord(rng), y1 = coord(rng);
    FrameBuffer->MoveTo(x0, y0);
    FrameBuffer->LineTo(x1, y1);
    const auto expected = Unbounded(x0, y0, x1, y1);
    // Equal counts together with every expected pixel being lit prove that the two sets are the
    // same; neither check would do so alone.
    ASSERT_EQ(LitPixels(), expected.size()) << x0 << "," << y0 << " -> " << x1 << "," << y1;
    for (const auto& [x, y] : expected) ASSERT_NE(FrameBuffer->Pixel(int(x), int(y)), 0);
  }
}

TEST_F(FrameBufferTest, LinesFromTheEndsOfTheRange) {
  FrameBuffer->SetPenColor({255, 255, 255});
  // The two ends lie 4294967295 apart, more than 32 bits with a sign can hold, so clipping has to
  // work in a wider type and cannot walk the line pixel by pixel in reasonable time.
  FrameBuffer->MoveTo(INT32_MIN, 240);
  FrameBuffer->LineTo(INT32_MAX, 240);
  EXPECT_EQ(LitPixels(), 640u);
  FrameBuffer->Fill(0);
  FrameBuffer->MoveTo(INT32_MIN, INT32_MIN);
  FrameBuffer->LineTo(INT32_MAX, INT32_MAX);
  // On this diagonal x equals y, so the picture's height sets the count: 0 to 479.
  EXPECT_EQ(LitPixels(), 480u);
  FrameBuffer->Fill(0);
  FrameBuffer->MoveTo(INT32_MAX, INT32_MIN);
  FrameBuffer->LineTo(INT32_MAX, INT32_MAX);
  EXPECT_EQ(LitPixels(), 0u);
}

// ----------------------------------------------------------------------- HUD

constexpr TColor White{255, 255, 255};
constexpr TColor Red{255, 0, 0};

// Compares the full frame, black included, so a text too many or a box of the wrong width fails as
// surely as a missing letter.
bool SameFrames(const TFrameBuffer& a, const TFrameBuffer& b) {
  return std::equal(a.Data(), a.Data() + FrameWidth * FrameHeight, b.Data());
}

// The whole HUD against the frame its texts make when written in the order
// given: each case's texts, positions and colours are the game's.
TEST_F(FrameBufferTest, HudTextsPositionsColoursAndOrder) {
  struct Case {
    std::array<int32_t, 4> hud;  // score, seconds left, nitros left, frames per second
    std::vector<THudCall> texts;
  };
  // The time turns red at 5 seconds and is white at 6. Negative nitros and frame rates are written
  // as they are; only the time text disappears below zero.
  const Case cases[] = {
      {{7, 6, 10, 91},
       {{490, 10, "Score 7  ", White},
        {580, 10, "Time 6  ", White},
        {550, 400, "Nitro's 10  ", White},
        {10, 400, "fps= 91  ", White}}},
      {{0, 5, 3, 90},
       {{10, 10, "Follow the arrow", White},
        {490, 10, "Score 0  ", White},
        {580, 10, "Time 5  ", Red},
        {550, 400, "Nitro's 3  ", White},
        {10, 400, "fps= 90  ", White}}},
      {{3, 1, -2, -7},
       {{490, 10, "Score 3  ", White},
        {580, 10, "Time 1  ", Red},
        {550, 400, "Nitro's -2  ", White},
        {10, 400, "fps= -7  ", White}}},
      // The score's text runs under the time's box, which covers it.
      {{INT32_MAX, 0, 0, 0},
       {{490, 10, "Score 2147483647  ", White},
        {580, 10, "Time 0  ", Red},
        {550, 400, "Nitro's 0  ", White},
        {10, 400, "fps= 0  ", White}}},
      {{30, 999, 10, 91},
       {{10, 10, "Only 2 seconds added now!", White},
        {490, 10, "Score 30  ", White},
        {580, 10, "Time 999  ", White},
        {550, 400, "Nitro's 10  ", White},
        {10, 400, "fps= 91  ", White}}},
      // Seconds below zero: no time text at all.
      {{3, -1, 0, INT32_MIN},
       {{490, 10, "Score 3  ", White},
        {550, 400, "Nitro's 0  ", White},
        {10, 400, "fps= -2147483648  ", White}}},
  };
  for (const Case& c : cases) {
    FrameBuffer->Fill(0);
    DrawHud(*FrameBuffer, c.hud[0], c.hud[1], c.hud[2], c.hud[3]);
    EXPECT_TRUE(SameFrames(*FrameBuffer, *FrameOfTexts(c.texts)))
        << c.hud[0] << " " << c.hud[1] << " " << c.hud[2] << " " << c.hud[3];
  }
}

TEST_F(FrameBufferTest, HudHintsByScore) {
  // Hints belong to exact scores, not to ranges: 1 has one and 2 has none, 50 has one and 51 has
  // none. Scores between and beyond must give a frame without a hint.
  const std::pair<int32_t, const char*> cases[] = {
      {0, "Follow the arrow"},   {1, "You get extra time"},  {2, nullptr},
      {9, nullptr},              {10, "One second off"},     {15, "Don't waste time.."},
      {20, "It's getting harder"}, {25, "Avoid those blocks"}, {30, "Only 2 seconds added now!"},
      {35, "Get a move on"},     {40, "Impossible!!"},       {45, nullptr},
      {50, "You're AMAZING!!!"}, {51, nullptr},             {-1, nullptr}};
  for (const auto& [score, hint] : cases) {
    FrameBuffer->Fill(0);
    DrawHud(*FrameBuffer, score, 3, 0, 0);
    const std::string scoreText = "Score " + std::to_string(score) + "  ";
    const auto expected = hint ? FrameOfTexts({{10, 10, hint, White},
                                               {490, 10, scoreText, White},
                                               {580, 10, "Time 3  ", Red},
                                               {550, 400, "Nitro's 0  ", White},
                                               {10, 400, "fps= 0  ", White}})
                               : FrameOfTexts({{490, 10, scoreText, White},
                                               {580, 10, "Time 3  ", Red},
                                               {550, 400, "Nitro's 0  ", White},
                                               {10, 400, "fps= 0  ", White}});
    EXPECT_TRUE(SameFrames(*FrameBuffer, *expected)) << score;
  }
}

// Every text the HUD can write stands whole in the picture: drawn at its
// place, it shows what it shows unclipped, and what the picture's edge cuts
// off is no more than the black of its trailing spaces. In particular the
// countdown, at x 580, shows "Time " and every number up to 999.
TEST_F(FrameBufferTest, HudTextsFitThePicture) {
  struct Text {
    int x, y;
    std::string text;
  };
  std::vector<Text> texts;
  for (int s = 0; s <= 999; ++s) texts.push_back({580, 10, "Time " + std::to_string(s) + "  "});
  for (int n = 0; n <= 10; ++n) texts.push_back({550, 400, "Nitro's " + std::to_string(n) + "  "});
  for (const char* hint :
       {"Follow the arrow", "You get extra time", "One second off", "Don't waste time..",
        "It's getting harder", "Avoid those blocks", "Only 2 seconds added now!", "Get a move on",
        "Impossible!!", "You're AMAZING!!!"})
    texts.push_back({10, 10, hint});
  // The same text is drawn twice, once at its real place and once at x 0, where there is room to
  // its right. The second shows what the first would look like uncut.
  const auto placed = std::make_unique<TFrameBuffer>();
  const auto atLeft = std::make_unique<TFrameBuffer>();
  placed->SetFontColor(White);
  atLeft->SetFontColor(White);
  for (const Text& t : texts) {
    placed->Fill(0x1234);
    placed->TextOut(t.x, t.y, t.text);
    atLeft->Fill(0x1234);
    atLeft->TextOut(0, t.y, t.text);
    // The rightmost column holding ink, that is a pixel neither black nor the 0x1234 laid beneath.
    // That ground is not black, so a text's box can be told from untouched picture.
    int lastInk = -1;
    for (int y = t.y; y < t.y + HudFontHeight; ++y)
      for (int x = 0; x < FrameWidth; ++x) {
        if (atLeft->Pixel(x, y) != 0 && atLeft->Pixel(x, y) != 0x1234)
          lastInk = std::max(lastInk, x);
        // Columns past this limit would lie outside the picture at the real place. At x 580 that
        // leaves 60 columns to compare.
        if (x < FrameWidth - t.x) {
          ASSERT_EQ(placed->Pixel(t.x + x, y), atLeft->Pixel(x, y)) << t.text << " at " << x;
        }
      }
    // A text that drew nothing would pass the checks below without proving anything.
    ASSERT_GT(lastInk, 0) << t.text;
    EXPECT_LT(t.x + lastInk, FrameWidth) << t.text << ": its ink is cut at the right edge";
    // The box ends where the advances end, trailing spaces included. Up to there the pixels must
    // be black, and beyond it the ground must be untouched.
    const int64_t boxEnd = t.x + TextWidth(t.text);
    for (int y = t.y; y < t.y + HudFontHeight; ++y)
      for (int x = t.x + lastInk + 1; x < FrameWidth; ++x)
        ASSERT_EQ(placed->Pixel(x, y), x < boxEnd ? 0 : 0x1234)
            << t.text << ": right of the ink, x " << x;
  }
}

TEST_F(FrameBufferTest, HudBoxesCoverLinesBeneath) {
  // A blue line under the score's and the time's boxes: only white ink and
  // the black of the boxes are left there.
  FrameBuffer->SetPenColor({0, 0, 255});
  for (int y = 10; y < 10 + HudFontHeight; ++y) {
    FrameBuffer->MoveTo(0, y);
    FrameBuffer->LineTo(640, y);
  }
  DrawHud(*FrameBuffer, 7, 6, 10, 91);
  std::set<uint16_t> whites;
  // White ink scaled by coverage can only be a grey, so every grey level is packed once; level 0
  // supplies the black of the box.
  for (int v = 0; v < 256; ++v) whites.insert(To565({uint8_t(v), uint8_t(v), uint8_t(v)}));
  const int64_t scoreEnd = 490 + TextWidth("Score 7  ");
  const int64_t timeEnd = 580 + TextWidth("Time 6  ");
  for (int y = 10; y < 10 + HudFontHeight; ++y) {
    for (int x = 490; x < scoreEnd; ++x) ASSERT_TRUE(whites.count(FrameBuffer->Pixel(x, y))) << x;
    for (int x = 580; x < timeEnd; ++x) ASSERT_TRUE(whites.count(FrameBuffer->Pixel(x, y))) << x;
    // Left of both boxes, and free of a hint because the score is 7. The blue shows that the line
    // was really there to be covered.
    EXPECT_EQ(FrameBuffer->Pixel(300, y), To565({0, 0, 255}));
  }
}

// Each glyph lands where the table puts it, inside its box, in the font
// colour scaled by its coverage; the rest of the box is black and nothing
// outside the box and the glyph changes.
TEST_F(FrameBufferTest, TextWritesTheGlyphTable) {
  constexpr uint16_t Under = 0x1234;
  constexpr int X = 100, Y = 200;
  for (const TColor colour : {White, Red, TColor{40, 200, 90}}) {
    std::map<int, std::set<uint16_t>> inkByCoverage;
    for (int c = HudFirstChar; c <= HudLastChar; ++c) {
      const THudGlyph& g = HudGlyphs[size_t(c - HudFirstChar)];
      const auto frame = FrameOfTexts({{X, Y, std::string(1, char(c)), colour}}, Under);
      ASSERT_EQ(TextWidth(std::string(1, char(c))), g.Advance);
      for (int y = Y - 5; y < Y + HudFontHeight + 5; ++y)
        for (int x = X - 5; x < X + g.Advance + 5; ++x) {
          const bool inBox = x >= X && x < X + g.Advance && y >= Y && y < Y + HudFontHeight;
          // Turns a picture position into a column and row of the glyph. With Left 2, column 0
          // stands at x 102, since the pen is at 100.
          const int gx = x - X - g.Left, gy = y - Y - g.Top;
          const bool inGlyph = gx >= 0 && gx < g.Width && gy >= 0 && gy < g.Rows;
          const uint16_t px = frame->Pixel(x, y);
          if (inGlyph) {
            const int coverage = HudCoverage[size_t(g.Offset + gy * g.Width + gx)];
            if (inBox) {
              // Gathers the pixel values seen for each coverage across all characters, to be
              // judged once the table has been walked.
              inkByCoverage[coverage].insert(px);
            } else if (coverage == 0) {
              ASSERT_EQ(px, Under) << c;
            } else {
              // Ink that reaches past the box mixes with what lies there and may not lower the
              // pixel's value. It is kept out of the map, because the ground there is not black.
              ASSERT_GE(px, Under) << c;
            }
          } else {
            ASSERT_EQ(px, inBox ? 0 : Under) << "character " << c << " at " << x << "," << y;
          }
        }
    }
    // One value per coverage, growing with it, from black to the colour.
    ASSERT_EQ(inkByCoverage.begin()->first, 0);
    ASSERT_EQ(inkByCoverage.rbegin()->first, 255);
    EXPECT_EQ(*inkByCoverage[0].begin(), 0);
    EXPECT_EQ(*inkByCoverage[255].begin(), To565(colour));
    // The packed value is split because its red bits weigh most: a rise in red would hide a fall
    // in green or blue.
    const auto parts = [](uint16_t v) {
      return std::array<int, 3>{v >> 11, (v >> 5) & 63, v & 31};
    };
    const auto full = parts(To565(colour));
    std::array<int, 3> last{};
    for (const auto& [coverage, values] : inkByCoverage) {
      // One value means that the result depends on coverage and colour alone, not on the character
      // or the place in it.
      ASSERT_EQ(values.size(), 1u) << coverage;
      const auto now = parts(*values.begin());
      for (size_t i = 0; i < 3; ++i) {
        EXPECT_GE(now[i], last[i]) << coverage;
        EXPECT_LE(now[i], full[i]) << coverage;
      }
      last = now;
    }
  }
}

// Glyphs follow each other by their advances, a later one keeping an earlier
// one's ink where they overlap.
TEST_F(FrameBufferTest, TextAdvancesThePenGlyphByGlyph) {
  for (const std::string text : {"Time 10", "fps= 91", "WiW", "Tj", "You're AMAZING!!!"}) {
    const auto whole = FrameOfTexts({{20, 30, text, White}});
    auto pieces = std::make_unique<TFrameBuffer>();
    pieces->Fill(0);
    int pen = 20;
    for (const char c : text) {
      // Each glyph alone, combined by keeping the brighter pixel.
      const auto one = FrameOfTexts({{pen, 30, std::string(1, c), White}});
      // Taking the larger packed value works because the text is white: all ink is grey, and a
      // brighter grey packs to a larger number. With another ground or mixed colours it would not
      // be a fair test.
      for (size_t i = 0; i < size_t{FrameWidth} * FrameHeight; ++i)
        pieces->MarkAllRowsDrawn()[i] = std::max(pieces->Data()[i], one->Data()[i]);
      pen += int(TextWidth(std::string(1, c)));
    }
    // The width is the plain sum of the advances, with no adjustment for particular pairs of
    // letters.
    EXPECT_EQ(TextWidth(text), pen - 20) << text;
    EXPECT_TRUE(SameFrames(*whole, *pieces)) << text;
  }
  // A proportional face, with figures of one width so the countdown keeps still.
  EXPECT_LT(TextWidth("iiii"), TextWidth("WWWW"));
  for (const char* digits : {"0", "1", "4", "7", "9"}) EXPECT_EQ(TextWidth(digits), TextWidth("8"));
}

// Anywhere, even far outside the picture: the part inside is the part the
// same text shows when it stands whole, and nothing else changes.
TEST_F(FrameBufferTest, TextClipsAtEveryEdge) {
  constexpr uint16_t Under = 0x1234;
  const std::string text = "Jumpy Time 10  ";
  const auto whole = FrameOfTexts({{100, 200, text, Red}}, Under);
  // Places that cut the text at each side and at corners, places with the text wholly outside, and
  // the ends of the integer range, where adding a width to the position would overflow 32 bits.
  const std::pair<int, int> places[] = {{600, 10},        {-30, 10},
                                        {100, 470},       {100, -9},
                                        {-5, -5},         {630, 475},
                                        {640, 10},        {-400, 10},
                                        {100, 480},       {100, -17},
                                        {INT32_MAX, 100}, {INT32_MIN, 100},
                                        {100, INT32_MAX}, {INT32_MIN, INT32_MIN}};
  for (const auto& [x, y] : places) {
    const auto frame = FrameOfTexts({{x, y, text, Red}}, Under);
    for (int py = 0; py < FrameHeight; ++py)
      for (int px = 0; px < FrameWidth; ++px) {
        // Finds the same spot in the uncut frame, whose text starts at (100, 200). For a text at
        // (600, 10), the pixel (610, 15) matches (110, 205). The sum is done in 64 bits, as x and
        // y may be the smallest integer.
        const int64_t wx = int64_t{px} - x + 100, wy = int64_t{py} - y + 200;
        const bool inWhole = wx >= 0 && wx < FrameWidth && wy >= 0 && wy < FrameHeight;
        const uint16_t expected = inWhole ? whole->Pixel(int(wx), int(wy)) : Under;
        ASSERT_EQ(frame->Pixel(px, py), expected) << x << "," << y << " at " << px << "," << py;
      }
  }
}

// The table as the game needs it: every glyph's ink inside the box and its
// coverage where the next one's begins.
TEST(HudFont, GlyphTableIsWhole) {
  size_t next = 0;
  for (int c = HudFirstChar; c <= HudLastChar; ++c) {
    const THudGlyph& g = HudGlyphs[size_t(c - HudFirstChar)];
    EXPECT_EQ(g.Offset, next) << c;
    // Coverage is stored glyph after glyph without gaps: one of 6 by 10 at offset 40 would put the
    // next at 100. The check after the loop shows that nothing is left over at the end.
    next = g.Offset + size_t{g.Width} * g.Rows;
    EXPECT_LE(g.Top + g.Rows, HudFontHeight) << c;
    EXPECT_GT(g.Advance, 0) << c;
    EXPECT_EQ(c == ' ', g.Width * g.Rows == 0) << "only the space has no ink: " << c;
  }
  EXPECT_EQ(next, HudCoverage.size());
}

// A frame's worth of shapes placed, projected and drawn, and the HUD: no heap.
TEST_F(FrameBufferTest, DrawingAllocatesNothing) {
  std::vector<TGameObject> objects(172);
  // Kinds 1 to 5 take turns and the positions spread from -2000 up, so the frames include shapes
  // of each kind, before and behind the camera.
  for (size_t i = 0; i < objects.size(); ++i)
    objects[i].Init(int32_t(i * 37 % 4000) - 2000, 0, int32_t(i * 91 % 4000) - 2000, 0.1L * i, 0.2L, 0.3L,
                    1 + int32_t(i % 5));
  TCamera cam;
  cam.Init(0, 0, 0, 500, 2 * Pi / 5, Pi, 0);
  TSinCosCache angles;
  // Read only after the objects, the frame and the angle cache exist, since building them may
  // allocate. No assertion stands inside the loop, so the count covers drawing, texts and clearing
  // alone.
  const size_t before = kestrix::testing::AllocationCount();
  for (int frame = 0; frame < 10; ++frame) {
    for (auto& o : objects) o.Draw(cam, FrameBuffer.get(), angles);
    DrawHud(*FrameBuffer, frame, 5, 3, 90);
    FrameBuffer->Fill(0);
  }
  EXPECT_EQ(kestrix::testing::AllocationCount(), before);
}

}  // namespace
