/*
 * Draws wireframe models and the HUD's text into a 16-bit frame buffer in software. A shape passes
 * through four steps that must run in order: Init copies a model from the catalogue, Place turns
 * and moves it into the world, Project turns that into screen points and shades, and DrawEdges
 * draws its lines. Lines and texts are clipped to the image here, so callers may pass coordinates
 * outside it. Whatever draws also marks the rows it touched, because clearing to black visits only
 * marked rows.
 */
#include "shapeunit.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <span>

#include "hudfont.h"

namespace kestrix {

// ---------------------------------------------------------------- frame buffer


void TFrameBuffer::Fill(uint16_t value) {
  if (value == 0) {
    // Each frame is cleared: a row nothing was drawn into is black already.
    for (size_t y = 0; y < FrameHeight; ++y)
      if (Drawn_[y]) std::fill_n(Pixels_.begin() + y * FrameWidth, FrameWidth, uint16_t{0});
  } else {
    Pixels_.fill(value);
  }
  // After a black fill no row is marked; after any other colour all are, so that the next black
  // fill clears the whole image.
  Drawn_.fill(value != 0);
}

namespace {

// The HUD writes only printable ASCII; anything else would show as '?'.
const THudGlyph& GlyphOf(char c) {
  const char shown = c < HudFirstChar || c > HudLastChar ? '?' : c;
  return HudGlyphs[static_cast<size_t>(shown - HudFirstChar)];
}

// Adding 127 rounds to the nearest value: 200 at coverage 128 gives 25727 / 255 = 100. Coverage
// 255 returns the component unchanged and 0 gives 0.
uint8_t Covered(uint8_t component, int coverage) {
  return static_cast<uint8_t>((component * coverage + 127) / 255);
}

}  // namespace

// Sums the advances, not the inked widths, so a glyph's ink may reach outside this width.
int64_t TextWidth(std::string_view text) {
  int64_t width = 0;
  for (const char c : text) width += GlyphOf(c).Advance;
  return width;
}

// Fills a table with the 5-6-5 ink for each coverage, so that TextOut needs one lookup per pixel.
// Setting the same colour again costs only the comparison.
void TFrameBuffer::SetFontColor(TColor c) {
  if (c == Font_) return;
  Font_ = c;
  // Over the black box, blending in the colour is scaling it by the coverage.
  for (int a = 0; a < 256; ++a)
    Ink_[static_cast<size_t>(a)] = To565({Covered(c.R, a), Covered(c.G, a), Covered(c.B, a)});
}

// Blackens the text's whole box first and then draws the glyphs over it. Clearing glyph by glyph
// instead would wipe the column a glyph shares with its neighbour.
void TFrameBuffer::TextOut(int x, int y, std::string_view text) {
  // In 64 bits: a text may start anywhere, and its far edges must not wrap.
  const int64_t left = x;
  const int64_t top = y;
  const int64_t boxLeft = std::max<int64_t>(left, 0);
  const int64_t boxRight = std::min<int64_t>(left + TextWidth(text), FrameWidth);
  const int64_t boxTop = std::max<int64_t>(top, 0);
  const int64_t boxBottom = std::min<int64_t>(top + HudFontHeight, FrameHeight);
  if (boxTop >= boxBottom) return;
  // A box wholly left or right of the image clears nothing, but the glyphs are still tried, since
  // their ink may overhang the box.
  if (boxLeft < boxRight) {
    MarkRows(boxTop, boxBottom - 1);
    for (int64_t row = boxTop; row < boxBottom; ++row) {
      uint16_t* line = Pixels_.data() + row * FrameWidth;
      std::fill(line + boxLeft, line + boxRight, uint16_t{0});
    }
  }
  // Glyphs may overlap a neighbour by a column: each pixel keeps the larger
  // coverage, which for one colour is the larger 5-6-5 value.
  int64_t pen = left;
  for (const char c : text) {
    const THudGlyph& g = GlyphOf(c);
    const int64_t glyphLeft = pen + g.Left;
    const int64_t glyphTop = top + g.Top;
    // The pen moves on before any clipping, so a glyph outside the image still takes up its place
    // in the text.
    pen += g.Advance;
    const int64_t colFirst = std::max<int64_t>(glyphLeft, 0);
    const int64_t colEnd = std::min<int64_t>(glyphLeft + g.Width, FrameWidth);
    const int64_t rowFirst = std::max<int64_t>(glyphTop, 0);
    const int64_t rowEnd = std::min<int64_t>(glyphTop + g.Rows, FrameHeight);
    if (colFirst < colEnd && rowFirst < rowEnd) MarkRows(rowFirst, rowEnd - 1);
    for (int64_t row = rowFirst; row < rowEnd; ++row) {
      // Starts at the first visible coverage byte: a glyph whose left edge is at -2 has colFirst 0
      // and skips two bytes in every row.
      const uint8_t* coverage =
          HudCoverage.data() + g.Offset + (row - glyphTop) * g.Width + (colFirst - glyphLeft);
      uint16_t* px = Pixels_.data() + row * FrameWidth + colFirst;
      for (int64_t col = colFirst; col < colEnd; ++col, ++coverage, ++px) {
        const uint16_t ink = Ink_[*coverage];
        if (ink > *px) *px = ink;
      }
    }
  }
}

namespace {

// Steps i = first..last of the minor offset floor((2*minor*i + major) / (2*major)),
// which rounds the exact line to the nearest pixel.
int64_t MinorOffset(int64_t aMajor, int64_t aMinor, int64_t i) {
  // For major 5 and minor 2, steps 0 to 4 give the offsets 0, 0, 1, 1, 2. The product can reach
  // about 2^65 when the ends lie at opposite limits of int32_t, hence the 128 bits. aMajor must
  // not be 0.
  const __int128 num = static_cast<__int128>(2 * aMinor) * i + aMajor;
  return static_cast<int64_t>(num / (2 * static_cast<__int128>(aMajor)));
}

}  // namespace

// Walks the longer axis one pixel per step and derives the other coordinate from it. Rather than
// testing every pixel, it first narrows the range of steps to those inside the image, so a far-off
// end point costs no long walk. The pen moves to the new point before any early return, so chained
// calls join up even when nothing is visible.
void TFrameBuffer::LineTo(int32_t x, int32_t y) {
  const int64_t x0 = PenX_;
  const int64_t y0 = PenY_;
  PenX_ = x;
  PenY_ = y;
  const int64_t dx = x - x0;
  const int64_t dy = y - y0;
  const bool xMajor = std::llabs(dx) >= std::llabs(dy);
  const int64_t m0 = xMajor ? x0 : y0;
  const int64_t q0 = xMajor ? y0 : x0;
  const int64_t aMajor = std::llabs(xMajor ? dx : dy);
  const int64_t aMinor = std::llabs(xMajor ? dy : dx);
  const int64_t sm = (xMajor ? dx : dy) < 0 ? -1 : 1;
  const int64_t sq = (xMajor ? dy : dx) < 0 ? -1 : 1;
  const int64_t maxM = (xMajor ? FrameWidth : FrameHeight) - 1;
  const int64_t maxQ = (xMajor ? FrameHeight : FrameWidth) - 1;
  if (aMajor == 0) return;  // the end pixel is not drawn, so nothing is

  // Steps whose major coordinate lies in the image.
  int64_t first = sm > 0 ? -m0 : m0 - maxM;
  // Solves 0 <= m0 + sm * i <= maxM for i: a line going right from x = -10 enters the image at
  // step 10. The cap at aMajor - 1 below leaves out the end pixel.
  int64_t last = sm > 0 ? maxM - m0 : m0;
  first = std::max<int64_t>(first, 0);
  last = std::min<int64_t>(last, aMajor - 1);
  if (first > last) return;

  // The minor offset only grows with the step, so the steps inside the image
  // on the minor axis are one range too: find its ends by bisection.
  const int64_t lo = sq > 0 ? -q0 : q0 - maxQ;
  const int64_t hi = sq > 0 ? maxQ - q0 : q0;
  if (MinorOffset(aMajor, aMinor, first) < lo) {
    // Finds the first step whose offset reaches lo; last + 1 stands for none, which the test after
    // it catches.
    int64_t a = first, b = last + 1;
    while (a < b) {
      const int64_t mid = a + (b - a) / 2;
      if (MinorOffset(aMajor, aMinor, mid) >= lo) b = mid; else a = mid + 1;
    }
    first = a;
  }
  if (first > last) return;
  if (MinorOffset(aMajor, aMinor, last) > hi) {
    int64_t a = first - 1, b = last;
    while (a < b) {
      // Rounds mid up, because `a = mid` must make progress: rounded down, two neighbouring values
      // would loop forever.
      const int64_t mid = b - (b - a) / 2;
      if (MinorOffset(aMajor, aMinor, mid) <= hi) a = mid; else b = mid - 1;
    }
    last = a;
  }
  if (first > last) return;

  // Sets the remainder and position as if the walk had begun at step 0, so a clipped line lights
  // the same pixels as the whole line would. With major 5 and minor 2, den is 10, step is 4 and
  // rem starts at 5, then runs 9, 3, 7, 1. As step never exceeds den, one carry per pixel is
  // enough.
  const __int128 num = static_cast<__int128>(2 * aMinor) * first + aMajor;
  const int64_t den = 2 * aMajor;
  int64_t rem = static_cast<int64_t>(num % den);
  int64_t m = m0 + sm * first;
  int64_t q = q0 + sq * static_cast<int64_t>(num / den);
  const int64_t step = 2 * aMinor;
  const int64_t qFirst = q;
  for (int64_t i = first; i <= last; ++i) {
    if (xMajor) Plot(static_cast<int32_t>(m), static_cast<int32_t>(q));
    else Plot(static_cast<int32_t>(q), static_cast<int32_t>(m));
    m += sm;
    rem += step;
    if (rem >= den) {
      rem -= den;
      q += sq;
    }
  }
  // The rows the line went through: the major axis's steps, or the minor
  // axis's, which moved on past the last pixel if the last step carried.
  const int64_t qLast = rem >= step ? q : q - sq;
  if (xMajor)
    MarkRows(std::min(qFirst, qLast), std::max(qFirst, qLast));
  else
    MarkRows(std::min(m0 + sm * first, m - sm), std::max(m0 + sm * first, m - sm));
}

std::unique_ptr<TFrameBuffer> MakeFrameBuffer() {
  auto fb = std::make_unique<TFrameBuffer>();
  fb->SetFontColor({});
  fb->Fill(0);
  return fb;
}

namespace {

constexpr TColor White{255, 255, 255};
constexpr TColor Red{255, 0, 0};

// Joins "prefix", the number and two spaces in a fixed buffer: the HUD is
// written every frame and must not touch the heap.
class THudText {
 public:
  std::string_view Make(std::string_view prefix, int32_t value) {
    char* p = std::copy(prefix.begin(), prefix.end(), Buf_.data());
    p = std::to_chars(p, Buf_.data() + Buf_.size(), value).ptr;
    *p++ = ' ';
    *p++ = ' ';
    return {Buf_.data(), static_cast<size_t>(p - Buf_.data())};
  }

 private:
  std::array<char, 32> Buf_{};
};

// Matches exact scores only, so a hint lasts just as long as the score stays at that number. An
// empty view means no hint.
std::string_view Hint(int32_t score) {
  switch (score) {
    case 0: return "Follow the arrow";
    case 1: return "You get extra time";
    case 10: return "One second off";
    case 15: return "Don't waste time..";
    case 20: return "It's getting harder";
    case 25: return "Avoid those blocks";
    case 30: return "Only 2 seconds added now!";
    case 35: return "Get a move on";
    case 40: return "Impossible!!";
    case 50: return "You're AMAZING!!!";
    default: return {};
  }
}

}  // namespace

void DrawHud(TFrameBuffer& fb, int32_t score, int32_t secondsLeft, int32_t nitrosLeft,
             int32_t framesPerSecond) {
  THudText text;
  fb.SetFontColor(White);
  if (const std::string_view hint = Hint(score); !hint.empty()) fb.TextOut(10, 10, hint);
  fb.TextOut(490, 10, text.Make("Score ", score));
  // A negative time hides the counter. From 5 down it is red, and white is restored for the texts
  // that follow.
  if (secondsLeft >= 0) {
    if (secondsLeft <= 5) fb.SetFontColor(Red);
    fb.TextOut(580, 10, text.Make("Time ", secondsLeft));
    fb.SetFontColor(White);
  }
  fb.TextOut(550, 400, text.Make("Nitro's ", nitrosLeft));
  fb.TextOut(10, 400, text.Make("fps= ", framesPerSecond));
}

// -------------------------------------------------------------------- models

namespace {

// The spans refer to the constant arrays below and own nothing; Init copies the data into the
// shape.
struct TModel {
  TColor Colour;
  std::span<const TPoint3D> Vertices;
  std::span<const TEdge> Edges;
};

constexpr TPoint3D BlockVertices[] = {{50, -50, 50},  {50, 50, 50},  {50, 50, -50},
                                      {50, -50, -50}, {-50, -50, 50}, {-50, 50, 50},
                                      {-50, 50, -50}, {-50, -50, -50}};
// Each edge is a pair of indices into the vertex list. Their order matters: the first vertex sets
// the shade of the whole edge in DrawEdges.
constexpr TEdge BlockEdges[] = {{0, 1}, {0, 3}, {0, 4}, {1, 2}, {1, 5}, {2, 3},
                                {2, 6}, {3, 7}, {4, 5}, {4, 7}, {5, 6}, {6, 7}};

// Two outlines of eight points, at y = -50 and y = 50, in the same order, so vertex i + 8 lies
// opposite vertex i.
constexpr TPoint3D CarVertices[] = {
    {50, -50, -25}, {50, -50, 15}, {25, -50, 15}, {10, -50, 50},  {-15, -50, 50}, {-40, -50, 15},
    {-70, -50, 10}, {-75, -50, -25}, {50, 50, -25}, {50, 50, 15},  {25, 50, 15},   {10, 50, 50},
    {-15, 50, 50},  {-40, 50, 15},  {-70, 50, 10}, {-75, 50, -25}};
constexpr TEdge CarEdges[] = {{0, 1},   {0, 7},   {0, 8},   {1, 2},   {1, 9},   {2, 3},
                              {2, 10},  {3, 4},   {3, 11},  {4, 5},   {4, 12},  {5, 6},
                              {5, 13},  {6, 7},   {6, 14},  {7, 15},  {8, 9},   {8, 15},
                              {9, 10},  {10, 11}, {11, 12}, {12, 13}, {13, 14}, {14, 15}};

constexpr TPoint3D TargetVertices[] = {{50, -29, -20}, {-50, -29, -20}, {0, 58, -20}, {0, 0, 60}};
constexpr TEdge TargetEdges[] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};

constexpr TPoint3D ArrowVertices[] = {{50, 0, -50},  {50, 0, 50},   {100, 0, 50}, {0, 0, 150},
                                      {-100, 0, 50}, {-50, 0, 50}, {-50, 0, -50}};
constexpr TEdge ArrowEdges[] = {{0, 1}, {0, 6}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}};

constexpr TPoint3D GridMarkVertices[] = {{0, 0, 0}, {500, 0, 0}, {0, 0, 500}};
constexpr TEdge GridMarkEdges[] = {{0, 1}, {0, 2}};

// The rows must follow the order of the kinds, since Init reads row kind - 1.
constexpr TModel Catalogue[] = {
    {{255, 80, 80}, BlockVertices, BlockEdges},
    {{255, 255, 255}, CarVertices, CarEdges},
    {{255, 255, 80}, TargetVertices, TargetEdges},
    {{0, 255, 0}, ArrowVertices, ArrowEdges},
    {{0, 0, 255}, GridMarkVertices, GridMarkEdges},
};

// A shrink followed by a grow must bring back zeros, as a resized array does.
template <typename T, size_t N>
void Resize(std::array<T, N>& a, int32_t oldCount, int32_t newCount) {
  // Going from 16 entries to 8 clears entries 8 to 15; growing has nothing to clear. Negative
  // counts are taken as 0, which keeps the index in range.
  for (int32_t i = std::max(newCount, 0); i < std::max(oldCount, 0); ++i) a[static_cast<size_t>(i)] = T{};
}

}  // namespace

// Loads a model into the shape. An unknown kind is recorded, but the geometry and colour stay as
// they were.
void TShape::Init(int32_t kind) {
  Kind = kind;
  InView = true;
  if (kind < mkBlock || kind > mkGridMark) return;
  const TModel& m = Catalogue[kind - 1];
  // The old counts are needed by Resize and must be read before HighVertex and HighEdge change.
  const int32_t oldVertices = VertexCount();
  const int32_t oldEdges = EdgeCount();
  Red = m.Colour.R;
  Green = m.Colour.G;
  Blue = m.Colour.B;
  HighVertex = static_cast<int32_t>(m.Vertices.size()) - 1;
  HighEdge = static_cast<int32_t>(m.Edges.size()) - 1;
  Resize(World, oldVertices, VertexCount());
  Resize(Model, oldVertices, VertexCount());
  Resize(Screen, oldVertices, VertexCount());
  Resize(Shade, oldVertices, VertexCount());
  Resize(Edges, oldEdges, EdgeCount());
  std::copy(m.Vertices.begin(), m.Vertices.end(), Model.begin());
  std::copy(m.Edges.begin(), m.Edges.end(), Edges.begin());
}

// ---------------------------------------------------------- place and project

namespace {
TSinCos SinCosOf(Extended angle, TSinCosCache* angles) {
  return angles ? (*angles)(angle) : SinCos(angle);
}
}  // namespace

// Spins about Y, rolls about X, turns to the heading about Y and only then moves; rotations do not
// commute, so the order is part of the result. It starts from Model each time, so rounding errors
// do not build up from frame to frame.
void TShape::Place(const TPoint3D& position, Extended roll, Extended heading, Extended spin,
                   TSinCosCache* angles) {
  const TSinCos s = SinCosOf(spin, angles);
  const TSinCos r = SinCosOf(roll, angles);
  const TSinCos h = SinCosOf(heading, angles);
  for (int32_t i = 0; i <= HighVertex; ++i) {
    const TPoint3D t = RotateY(RotateX(RotateY(Model[i], s), r), h);
    World[i] = {WrapAdd(t.X, position.X), WrapAdd(t.Y, position.Y), WrapAdd(t.Z, position.Z)};
  }
}

// Undoes the camera's position and then its angles, hence the negated values. One vertex out of
// bounds takes the whole shape out of view, though the loop still goes on to the others.
void TShape::Project(TCamera camera, TSinCosCache* angles) {
  Visible = true;
  InView = true;
  const TSinCos heading = SinCosOf(-camera.Heading, angles);
  const TSinCos tilt = SinCosOf(-camera.Tilt, angles);
  const TSinCos turn = SinCosOf(-camera.Turn, angles);
  for (int32_t i = 0; i <= HighVertex; ++i) {
    const TPoint3D p{WrapSub(World[i].X, camera.X), WrapSub(World[i].Y, camera.Y),
                     WrapSub(World[i].Z, camera.Z)};
    const TPoint3D s = RotateY(RotateX(RotateY(p, heading), tilt), turn);
    // Depth and the projection's products are formed exactly in 64 bits; a
    // screen point beyond the 32-bit range saturates. The game's own views never
    // get there, and a saturated x is far outside the limits below anyway.
    const int64_t depth = static_cast<int64_t>(camera.Distance) + s.Y;
    // The eye lies Distance behind the camera's point. A vertex level with it or behind it would
    // divide by zero or appear mirrored, so it keeps its old screen point and the shape is
    // dropped.
    if (depth <= 0) {
      InView = false;
      continue;
    }
    // With Distance 500, Reduction 1 and a point at X 100, Y 500, the depth is 1000 and x is 50000
    // / 1000 + 320 = 370. Reduction must not be 0.
    const int64_t den = depth * camera.Reduction;
    const int64_t x = static_cast<int64_t>(camera.Distance) * s.X / den + 320;
    const int64_t y = static_cast<int64_t>(camera.Distance) * s.Z / den + 240;
    Screen[i] = {static_cast<int32_t>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX)),
                 static_cast<int32_t>(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX))};
    // Only x is limited; a shape too high or too low is left to LineTo's clipping.
    if (x > 740 || x < -100) InView = false;
    // Fades with distance: Y 1000 gives 100. The 2500 limit below cuts the shape off just before
    // full black.
    Shade[i] = s.Y > 0 ? std::min(255, s.Y / 10) : 0;
    if (s.Y > 2500) InView = false;
  }
}

void TShape::DrawEdges(TFrameBuffer& fb) const {
  if (!Visible) return;
  for (int32_t e = 0; e <= HighEdge && InView; ++e) {
    const TEdge& edge = Edges[e];
    // Shade lies between 0 and 255, so f does too. At shade 100, f is 155 and a component of 255
    // becomes 154.
    const int32_t f = 255 - Shade[edge.V1];
    fb.SetPenColor({static_cast<uint8_t>(Red * f / 256), static_cast<uint8_t>(Green * f / 256),
                    static_cast<uint8_t>(Blue * f / 256)});
    fb.MoveTo(Screen[edge.V1].X, Screen[edge.V1].Y);
    fb.LineTo(Screen[edge.V2].X, Screen[edge.V2].Y);
  }
}

void TCamera::Init(int32_t x, int32_t y, int32_t z, int32_t distance, Extended tilt,
                   Extended heading, Extended turn) {
  X = x;
  Y = y;
  Z = z;
  Distance = distance;
  Tilt = tilt;
  Heading = heading;
  Turn = turn;
  // Project divides by Reduction, so it must start non-zero; 1 gives full size and larger values
  // shrink the picture.
  Reduction = 1;
}

}  // namespace kestrix
