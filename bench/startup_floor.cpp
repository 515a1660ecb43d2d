// The least a Qt Widgets program of the game's shape does before its first
// frame: a main window with a three-menu bar over a black 640x480 view,
// shown, then repainted from the event loop until a repaint reaches the
// exposed window, as the game's loop presents its frames. bench/perf.sh
// launches it beside the game, so that the start-up table tells what Qt and
// the display cost on this machine from what the game adds. It prints the
// game's first-frame trace lines.
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QTimer>
#include <chrono>

#include "firstframetrace.h"

namespace {

const std::chrono::steady_clock::time_point ProgramStarted = std::chrono::steady_clock::now();

class TBlackView : public QWidget {
 public:
  TBlackView() {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedSize(640, 480);
  }
  bool Painted = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), Qt::black);
    Painted = true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  for (const char* title : {"&File", "&Options", "&Help"})
    window.menuBar()->addMenu(QString::fromLatin1(title))->addAction(QStringLiteral("Item"));
  auto* view = new TBlackView;
  window.setCentralWidget(view);
  window.show();
  QTimer frames;
  QObject::connect(&frames, &QTimer::timeout, view, [view, &frames] {
    view->Painted = false;
    view->repaint();
    if (!view->Painted) return;
    kestrix::PrintFirstFrameTrace(ProgramStarted);
    frames.stop();
  });
  frames.start(0);
  return QApplication::exec();
}
