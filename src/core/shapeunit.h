// The renderer: the one frame buffer and its heads-up text, the wireframe
// shapes with their model catalogue, and the camera that views them.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "dataunit.h"

namespace kestrix {

// ---------------------------------------------------------------- frame buffer

inline constexpr int FrameWidth = 640;
inline constexpr int FrameHeight = 480;

struct TColor {
  uint8_t R = 0;
  uint8_t G = 0;
  uint8_t B = 0;
  friend bool operator==(const TColor&, const TColor&) = default;
};

// 5-6-5 keeps the top bits of each component; the low bits are dropped.
constexpr uint16_t To565(TColor c) {
  return static_cast<uint16_t>(((c.R >> 3) << 11) | ((c.G >> 2) << 5) | (c.B >> 3));
}

class TFrameBuffer {
 public:
  using Pixels = std::array<uint16_t, FrameWidth * FrameHeight>;

  // The pixels to write directly: any row may then hold anything, so every
  // row counts as drawn until the next fill.
  uint16_t* MarkAllRowsDrawn() {
    Drawn_.fill(true);
    return Pixels_.data();
  }
  const uint16_t* Data() const { return Pixels_.data(); }
  // Whether anything was written into row `y` since the buffer was last
  // filled with black: a row that was not is black. A display need compare
  // only the rows drawn now or in the frame it shows.
  bool RowDrawn(int y) const { return Drawn_[static_cast<size_t>(y)]; }
  uint16_t Pixel(int x, int y) const { return Pixels_[static_cast<size_t>(y * FrameWidth + x)]; }

  void Fill(uint16_t value);
  void SetPenColor(TColor c) { Pen_ = To565(c); }
  void MoveTo(int32_t x, int32_t y) {
    PenX_ = x;
    PenY_ = y;
  }
  // Like the platform's line-to: the end point becomes the pen position and is
  // left for the next line, so closed outlines do not draw their corners twice.
  // Any coordinates are fine; the part inside the image is exactly the part
  // the same line would draw on an unbounded canvas.
  void LineTo(int32_t x, int32_t y);

  // The heads-up texts are ours too, from the glyph table of hudfont.h, so
  // that every platform shows the same picture. A text is written with its
  // top-left corner at (x, y) in the font colour on an opaque black box as
  // wide as its advances and HudFontHeight high.
  void SetFontColor(TColor c);
  void TextOut(int x, int y, std::string_view text);

 private:
  void Plot(int32_t x, int32_t y) {
    Pixels_[static_cast<size_t>(y) * FrameWidth + static_cast<size_t>(x)] = Pen_;
  }

  void MarkRows(int64_t top, int64_t bottom) {  // both inclusive, inside the frame
    std::fill(Drawn_.begin() + top, Drawn_.begin() + bottom + 1, true);
  }

  Pixels Pixels_{};
  std::array<bool, FrameHeight> Drawn_{};
  uint16_t Pen_ = 0;
  int32_t PenX_ = 0;
  int32_t PenY_ = 0;
  TColor Font_{};
  // The font colour at each coverage, so a glyph pixel costs one look-up.
  std::array<uint16_t, 256> Ink_{};
};

// The width of the box TextOut writes for `text`.
int64_t TextWidth(std::string_view text);

// A band of rows: [First, First + Count).
struct TRows {
  int First = 0;
  int Count = 0;
};

// Whether two rows of a frame hold the same pixels. Emscripten's C library
// compares byte by byte, and in the browser this is the largest loop of a
// frame the car stands in: there, 64 bytes at a time.
inline bool SameRow(const uint16_t* a, const uint16_t* b) {
#if defined(__EMSCRIPTEN__)
  static_assert(FrameWidth % 32 == 0);
  for (size_t x = 0; x < FrameWidth; x += 32) {
    uint64_t differ = 0;
    for (size_t i = x; i < x + 32; i += 4) {
      uint64_t p, q;
      std::memcpy(&p, a + i, sizeof p);
      std::memcpy(&q, b + i, sizeof q);
      differ |= p ^ q;
    }
    if (differ != 0) return false;
  }
  return true;
#else
  return std::memcmp(a, b, FrameWidth * sizeof(uint16_t)) == 0;
#endif
}

// What a display shows: the last frame handed to it, and which of its rows
// were drawn at all.
struct TShownFrame {
  std::vector<uint16_t> Pixels = std::vector<uint16_t>(size_t{FrameWidth} * FrameHeight);
  std::array<bool, FrameHeight> Drawn{};
};

// What a front-end hands its display of a frame: each row of `frame` that
// differs from what `shown` holds (every row if `all`) goes to
// `convertRow(y)` and into `shown`; returns the band that holds every changed
// row. With the car at rest most rows are the same from frame to frame, and
// what is neither converted nor repainted costs nothing; a row left black
// then and now is not even compared.
template <typename TConvertRow>
TRows ConvertChangedRows(const TFrameBuffer& frame, TShownFrame& shown, bool all,
                         TConvertRow convertRow) {
  constexpr size_t rowBytes = FrameWidth * sizeof(uint16_t);
  const uint16_t* src = frame.Data();
  uint16_t* previous = shown.Pixels.data();
  TRows changed;
  int last = -1;
  for (int y = 0; y < FrameHeight; ++y) {
    const size_t at = static_cast<size_t>(y) * FrameWidth;
    const bool drawn = frame.RowDrawn(y);
    bool& wasDrawn = shown.Drawn[static_cast<size_t>(y)];
    if (!all && ((!drawn && !wasDrawn) || SameRow(src + at, previous + at))) {
      wasDrawn = drawn;
      continue;
    }
    wasDrawn = drawn;
    std::memcpy(previous + at, src + at, rowBytes);
    convertRow(y);
    if (last < 0) changed.First = y;
    last = y;
  }
  changed.Count = last < 0 ? 0 : last - changed.First + 1;
  return changed;
}

// A black frame buffer with the HUD's pen and font colours as a game starts them.
std::unique_ptr<TFrameBuffer> MakeFrameBuffer();
void DrawHud(TFrameBuffer& fb, int32_t score, int32_t secondsLeft, int32_t nitrosLeft,
             int32_t framesPerSecond);

// -------------------------------------------------------------------- shapes

enum TModelKind : int32_t {
  mkBlock = 1,
  mkCar = 2,
  mkTarget = 3,
  mkArrow = 4,
  mkGridMark = 5,
};

struct TEdge {
  int32_t V1 = 0;
  int32_t V2 = 0;
  friend bool operator==(const TEdge&, const TEdge&) = default;
};

struct TScreenPoint {
  int32_t X = 0;
  int32_t Y = 0;
  friend bool operator==(const TScreenPoint&, const TScreenPoint&) = default;
};

// The largest model of the catalogue (the car) sets the capacity. The arrays
// live inside the shape, so a shape never touches the heap, yet they keep the
// behaviour of arrays resized to the model: elements past the model's count
// are zero and come back zero when a larger model is chosen.
inline constexpr int MaxVertices = 16;
inline constexpr int MaxEdges = 24;

struct TCamera;

struct TShape {
  bool Visible = false;
  bool InView = false;
  int32_t Kind = 0;
  uint8_t Red = 0;
  uint8_t Green = 0;
  uint8_t Blue = 0;
  int32_t HighVertex = 0;
  int32_t HighEdge = 0;
  std::array<TPoint3D, MaxVertices> World{};
  std::array<TPoint3D, MaxVertices> Model{};
  std::array<TEdge, MaxEdges> Edges{};
  std::array<TScreenPoint, MaxVertices> Screen{};
  std::array<int32_t, MaxVertices> Shade{};

  int32_t VertexCount() const { return HighVertex + 1; }
  int32_t EdgeCount() const { return HighEdge + 1; }

  void Init(int32_t kind);
  // A game passes its own cache of the angles' sines; without one they are
  // evaluated afresh, to the same bits.
  void Place(const TPoint3D& position, Extended roll, Extended heading, Extended spin,
             TSinCosCache* angles = nullptr);
  void Project(TCamera camera, TSinCosCache* angles = nullptr);
  void DrawEdges(TFrameBuffer& fb) const;
};

// -------------------------------------------------------------------- camera

struct TCamera {
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Z = 0;
  Extended Tilt = 0;
  Extended Heading = 0;
  Extended Turn = 0;
  int32_t Distance = 0;
  int32_t Reduction = 0;

  void Init(int32_t x, int32_t y, int32_t z, int32_t distance, Extended tilt, Extended heading,
            Extended turn);
};

}  // namespace kestrix
