// Reads a screenshot of the game window and reports what the end-to-end tests
// look for: the HUD's white text, the blue grid, the red blocks, and a hash
// of the play area between the HUD lines. Given a rectangle, it also counts
// the white pixels inside it (white_in).
#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: probe screenshot.png [x y width height]\n");
    return 2;
  }
  const QImage image = QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_RGB32);
  if (image.isNull()) return 2;
  QRect region;
  if (argc == 6)
    region = QRect(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  long white = 0, blue = 0, red = 0, whiteIn = 0;
  unsigned long long hash = 1469598103934665603ull;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int r = qRed(line[x]), g = qGreen(line[x]), b = qBlue(line[x]);
      // Below the menu bar, whose face is light too.
      const bool light = r > 200 && g > 200 && b > 200;
      if (y >= 40 && light) ++white;
      if (light && region.contains(x, y)) ++whiteIn;
      if (b > 100 && r < 40 && g < 40) ++blue;
      if (r > 60 && g * 2 < r && b * 2 < r && g * 5 > r) ++red;
      // Rows 80 to 390 of the window hold the world and none of the HUD.
      if (y >= 80 && y < 390) hash = (hash ^ line[x]) * 1099511628211ull;
    }
  }
  std::printf("white=%ld blue=%ld red=%ld hash=%llx white_in=%ld\n", white, blue, red, hash,
              whiteIn);
  return 0;
}
