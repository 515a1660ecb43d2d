// A text painter for tests: records every text and paints its box black,
// 8 pixels a character by 14, as a platform font would cover the lines beneath.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "shapeunit.h"

namespace kestrix::testing {

struct TTextCall {
  int X;
  int Y;
  std::string Text;
  TColor Colour;
  friend bool operator==(const TTextCall&, const TTextCall&) = default;
};

class TFakePainter : public TTextPainter {
 public:
  std::vector<TTextCall> Calls;
  bool Record = true;

  void TextOut(uint16_t* pixels, int x, int y, std::string_view text, TColor colour) override {
    if (Record) Calls.push_back({x, y, std::string(text), colour});
    const int w = static_cast<int>(text.size()) * 8;
    for (int yy = std::max(y, 0); yy < std::min(y + 14, FrameHeight); ++yy)
      for (int xx = std::max(x, 0); xx < std::min(x + w, FrameWidth); ++xx)
        pixels[yy * FrameWidth + xx] = 0;
  }
};

}  // namespace kestrix::testing
