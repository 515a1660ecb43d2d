#include "qtrender.h"

#include <QFontMetrics>
#include <QPainter>

#include "gameobjects.h"

namespace kestrix {

TQtTextPainter::TQtTextPainter() : Font_(QStringLiteral("Sans Serif")) {
  Font_.setStyleHint(QFont::SansSerif);
  Font_.setPointSize(12);
}

void TQtTextPainter::TextOut(uint16_t* pixels, int x, int y, std::string_view text, TColor colour) {
  // The image borrows the core's memory; nothing is copied.
  QImage image(reinterpret_cast<uchar*>(pixels), FrameWidth, FrameHeight, FrameWidth * 2,
               QImage::Format_RGB16);
  QPainter p(&image);
  p.setFont(Font_);
  const QString s = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
  const QFontMetrics fm(Font_);
  const QRect box(x, y, fm.horizontalAdvance(s), fm.height());
  p.fillRect(box, Qt::black);
  p.setPen(QColor(colour.R, colour.G, colour.B));
  p.drawText(x, y + fm.ascent(), s);
}

QFont SansSerifPixels(int pixels) {
  QFont f(QStringLiteral("Sans Serif"));
  f.setStyleHint(QFont::SansSerif);
  f.setPixelSize(pixels);
  return f;
}

void ConvertFrame(const uint16_t* src, QImage& dst) {
  for (int y = 0; y < FrameHeight; ++y) {
    auto* out = reinterpret_cast<uint32_t*>(dst.scanLine(y));
    const uint16_t* in = src + static_cast<size_t>(y) * FrameWidth;
    for (int x = 0; x < FrameWidth; ++x) {
      const uint32_t p = in[x];
      const uint32_t r = (p >> 11) & 0x1F, g = (p >> 5) & 0x3F, b = p & 0x1F;
      out[x] = 0xFF000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) |
               ((b << 3) | (b >> 2));
    }
  }
}

QImage RenderCarPicture(int width, int height) {
  // Drawn into a frame buffer of its own, then the middle is cut out.
  auto saved = std::move(FrameBuffer);
  CreateFrameBuffer();
  TGameObject car;
  car.Init(-12, 0, 0, ThreeHalfPi, ThreeHalfPi + 0.7L, 0, mkCar);
  TCamera camera;
  camera.Init(0, 5, 0, 500, 2 * Pi / 5, Pi, 0);
  camera.Reduction = 2;
  car.Draw(camera);
  QImage frame(FrameWidth, FrameHeight, QImage::Format_RGB32);
  ConvertFrame(FrameBuffer->Data(), frame);
  FrameBuffer = std::move(saved);
  return frame.copy((FrameWidth - width) / 2, (FrameHeight - height) / 2, width, height)
      .convertToFormat(QImage::Format_RGB888);
}

}  // namespace kestrix
