// Where Qt meets the core's pixels: the conversion of the 5-6-5 frame buffer
// to the window's 32-bit format, and the game's picture of its car.
#pragma once

#include <QFont>
#include <QImage>

#include "shapeunit.h"

namespace kestrix {

// 5-6-5 to 0xffRRGGBB in one pass, replicating the top bits into the low ones
// so that full intensity stays full. Writes into an existing 32-bit image of
// the frame's size.
void ConvertFrame(const uint16_t* src, QImage& dst);

// Converts only the rows of `frame` that differ from `shown`, or every row if
// `all`, into `dst`, and brings `shown` up to date (shapeunit.h).
TRows ConvertChangedRows(const TFrameBuffer& frame, TShownFrame& shown, QImage& dst, bool all);

// The platform's plain sans-serif face at a height in pixels: the face the
// game's windows use where "MS Sans Serif" does not exist.
QFont SansSerifPixels(int pixels);

// The game's own picture of itself: the car, drawn by the renderer.
QImage RenderCarPicture(int width, int height);

}  // namespace kestrix
