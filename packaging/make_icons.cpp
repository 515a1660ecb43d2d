// Writes the game's icon in the usual hicolor sizes: the car, drawn by the
// game's own renderer, on the black of the game's floor.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "qtrender.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_icons OUTPUT_DIR [SIZE...]\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  const QImage car = kestrix::RenderCarPicture(100, 76);
  QImage square(128, 128, QImage::Format_ARGB32);
  square.fill(Qt::transparent);
  {
    QPainter p(&square);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::black);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(4, 4, 120, 120), 18, 18);
    p.drawImage(QRect(8, 18, 112, 85), car);
  }
  // The desktop's sizes unless others are asked for (the browser's page
  // takes 192 and 512, made with scripts/web-icons.sh).
  std::vector<int> sizes{16, 24, 32, 48, 64, 128, 256};
  if (argc > 2) sizes.clear();
  for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  for (const int size : sizes) {
    const QString path = QStringLiteral("%1/kestrix-%2.png").arg(QString::fromLocal8Bit(argv[1])).arg(size);
    if (!square.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(path)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      return 1;
    }
  }
  return 0;
}
