#include "qtrender.h"

#include <emmintrin.h>

#include "gameobjects.h"

namespace kestrix {

QFont SansSerifPixels(int pixels) {
  QFont f(QStringLiteral("Sans Serif"));
  f.setStyleHint(QFont::SansSerif);
  f.setPixelSize(pixels);
  return f;
}

// Eight pixels at a time in 16-bit lanes, each pixel's two output halves
// built apart and interleaved at the end. The bit replication is a multiply:
// a 5-bit value times 33 is the value twice side by side, and shifted right
// by 2 it is (v << 3) | (v >> 2); a 6-bit value times 65, shifted by 4, is
// (v << 2) | (v >> 4). About half the instructions of widening each pixel to
// 32 bits first, which is what the compiler makes of the plain formula.
namespace {

void ConvertRow(const uint16_t* src, uint32_t* dst) {
  static_assert(FrameWidth % 8 == 0);
  const __m128i five = _mm_set1_epi16(0x1F), six = _mm_set1_epi16(0x3F);
  const __m128i times33 = _mm_set1_epi16(33), times65 = _mm_set1_epi16(65);
  const __m128i alpha = _mm_set1_epi16(static_cast<short>(0xFF00));
  auto* out = reinterpret_cast<__m128i*>(dst);
  const auto* in = reinterpret_cast<const __m128i*>(src);
  for (int x = 0; x < FrameWidth / 8; ++x) {
    const __m128i p = _mm_loadu_si128(in + x);
    const __m128i r = _mm_srli_epi16(_mm_mullo_epi16(_mm_srli_epi16(p, 11), times33), 2);
    const __m128i g6 = _mm_and_si128(_mm_srli_epi16(p, 5), six);
    const __m128i g = _mm_srli_epi16(_mm_mullo_epi16(g6, times65), 4);
    const __m128i b = _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(p, five), times33), 2);
    const __m128i low = _mm_or_si128(_mm_slli_epi16(g, 8), b);  // GGBB
    const __m128i high = _mm_or_si128(alpha, r);                // FFRR
    _mm_storeu_si128(out + 2 * x, _mm_unpacklo_epi16(low, high));
    _mm_storeu_si128(out + 2 * x + 1, _mm_unpackhi_epi16(low, high));
  }
}

}  // namespace

void ConvertFrame(const uint16_t* src, QImage& dst) {
  for (int y = 0; y < FrameHeight; ++y)
    ConvertRow(src + static_cast<size_t>(y) * FrameWidth,
               reinterpret_cast<uint32_t*>(dst.scanLine(y)));
}

TRows ConvertChangedRows(const TFrameBuffer& frame, TShownFrame& shown, QImage& dst, bool all) {
  const uint16_t* src = frame.Data();
  return ConvertChangedRows(frame, shown, all, [&](int y) {
    ConvertRow(src + static_cast<size_t>(y) * FrameWidth,
               reinterpret_cast<uint32_t*>(dst.scanLine(y)));
  });
}

QImage RenderCarPicture(int width, int height) {
  const std::unique_ptr<TFrameBuffer> picture = CarPictureFrame();
  QImage frame(FrameWidth, FrameHeight, QImage::Format_RGB32);
  ConvertFrame(picture->Data(), frame);
  return frame.copy((FrameWidth - width) / 2, (FrameHeight - height) / 2, width, height)
      .convertToFormat(QImage::Format_RGB888);
}

}  // namespace kestrix
