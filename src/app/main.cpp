// Kestrix: start-up in the game's order. The main window first (it builds the
// world), then the hidden About box, then the hidden high-score dialog whose
// load makes the current table; then the window is shown and the game runs.
#include <fontconfig/fontconfig.h>

#include <QApplication>
#include <thread>

#include "aboutbox.h"
#include "appstyle.h"
#include "filestore.h"
#include "hiscorebox.h"
#include "mainwindow.h"
#include "sessionbus.h"

int main(int argc, char** argv) {
  // Before the font thread starts: it may set an environment variable.
  kestrix::SkipHopelessSessionBusLaunch();

  // Reading the font configuration is the slowest single step before the
  // first frame, and it needs nothing from Qt: the second core does it while
  // Qt loads its platform plugin and connects to the display. Fontconfig is
  // thread-safe, and Qt's own first use finds the configuration built.
  std::thread fontConfiguration(FcInit);

  QApplication app(argc, argv);
  QApplication::setStyle(new kestrix::TAppStyle);
  QApplication::setApplicationName(QStringLiteral("Kestrix"));
  // No display name: Qt would append it to every caption ("HI SCORES — Kestrix").
  // Wayland finds the window's icon through its desktop entry.
  QGuiApplication::setDesktopFileName(QStringLiteral("org.kestrix.Kestrix"));
  // The window is closed while a game runs; the game still ends properly.
  QApplication::setQuitOnLastWindowClosed(false);

  // All the game is given from outside, in one place: the window is its
  // platform, and hiscore.txt in the working folder its table's file.
  kestrix::TFileStore hiScoreFile;
  kestrix::TMainWindow Form1(hiScoreFile);
  kestrix::TAboutBox AboutBox;
  // Never shown: its load is the current table.
  kestrix::THiScoreBox HiScoreBox(hiScoreFile, Form1.Form1.HiScores);
  Form1.show();
  const int code = QApplication::exec();
  fontConfiguration.join();  // long finished; joined while Qt still holds the configuration
  return code;
}
