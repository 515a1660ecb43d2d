// Kestrix: start-up in the game's order. The main window first (it builds the
// world), then the hidden About box, then the hidden high-score dialog whose
// load makes the current table; then the window is shown and the game runs.
#include <QApplication>

#include "aboutbox.h"
#include "hiscorebox.h"
#include "mainwindow.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kestrix"));
  QApplication::setApplicationDisplayName(QStringLiteral("Kestrix"));
  // Wayland finds the window's icon through its desktop entry.
  QGuiApplication::setDesktopFileName(QStringLiteral("org.kestrix.Kestrix"));
  // The window is closed while a game runs; the game still ends properly.
  QApplication::setQuitOnLastWindowClosed(false);

  kestrix::TMainWindow Form1;
  kestrix::TAboutBox AboutBox;
  kestrix::THiScoreBox HiScoreBox;  // never shown: its load is the current table
  Form1.show();
  return QApplication::exec();
}
