// Texts as the HUD writes them, in the game's own glyphs: a test builds the
// frame it expects from them, or asks whether a frame shows one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hudfont.h"
#include "shapeunit.h"

namespace kestrix::testing {

struct THudCall {
  int X;
  int Y;
  std::string Text;
  TColor Colour;
};

// A frame of `fill` with the texts written over it, in order.
inline std::unique_ptr<TFrameBuffer> FrameOfTexts(const std::vector<THudCall>& texts,
                                                  uint16_t fill = 0) {
  auto frame = std::make_unique<TFrameBuffer>();
  frame->Fill(fill);
  for (const THudCall& t : texts) {
    frame->SetFontColor(t.Colour);
    frame->TextOut(t.X, t.Y, t.Text);
  }
  return frame;
}

// Whether the box of `text` in `frame` (the part inside the picture) holds
// exactly that text in that colour.
inline bool ShowsText(const TFrameBuffer& frame, const THudCall& text) {
  const auto alone = FrameOfTexts({text});
  const int64_t right = text.X + TextWidth(text.Text);
  for (int64_t y = std::max(text.Y, 0); y < std::min(text.Y + HudFontHeight, FrameHeight); ++y)
    for (int64_t x = std::max(text.X, 0); x < std::min<int64_t>(right, FrameWidth); ++x)
      if (frame.Pixel(int(x), int(y)) != alone->Pixel(int(x), int(y))) return false;
  return true;
}

}  // namespace kestrix::testing
