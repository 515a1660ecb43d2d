// Reads a screenshot of the game window and reports what the end-to-end test
// looks for: the HUD's white text, the blue grid, the red blocks, and a hash
// of the play area between the HUD lines.
#include <QGuiApplication>
#include <QImage>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: probe screenshot.png\n");
    return 2;
  }
  const QImage image = QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_RGB32);
  if (image.isNull()) return 2;
  long white = 0, blue = 0, red = 0;
  unsigned long long hash = 1469598103934665603ull;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int r = qRed(line[x]), g = qGreen(line[x]), b = qBlue(line[x]);
      // Below the menu bar, whose face is light too.
      if (y >= 40 && r > 200 && g > 200 && b > 200) ++white;
      if (b > 100 && r < 40 && g < 40) ++blue;
      if (r > 60 && g * 2 < r && b * 2 < r && g * 5 > r) ++red;
      // Rows 80 to 390 of the window hold the world and none of the HUD.
      if (y >= 80 && y < 390) hash = (hash ^ line[x]) * 1099511628211ull;
    }
  }
  std::printf("white=%ld blue=%ld red=%ld hash=%llx\n", white, blue, red, hash);
  return 0;
}
