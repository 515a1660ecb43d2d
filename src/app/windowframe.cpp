/*
 * Waits for a window's frame margins through an event filter, then hands them once to a callback.
 * KeepOuterSize uses this to shrink the client area by the frame.
 */
#include "windowframe.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>
#include <utility>

namespace kestrix {

namespace {

class TFrameWatch final : public QObject {
 public:
  TFrameWatch(QWidget* window, std::function<void(const QMargins&)> apply)
      : QObject(window), Window_(window), Apply_(std::move(apply)) {
    window->installEventFilter(this);
  }

  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
      case QEvent::Show:
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::WindowActivate:
        break;
      default:
        return false;
    }
    const QWindow* handle = Window_->windowHandle();
    const QMargins frame = handle ? handle->frameMargins() : QMargins();
    // Margins still all 0: the filter stays installed for a later event.
    if (frame.isNull()) return false;
    // Removed before the call because `Apply_` may resize the window, and that Resize would enter
    // this filter again.
    Window_->removeEventFilter(this);
    Apply_(frame);
    return false;
  }

 private:
  QWidget* Window_;
  std::function<void(const QMargins&)> Apply_;
};

}  // namespace

void WhenFrameKnown(QWidget* window, std::function<void(const QMargins&)> apply) {
  new TFrameWatch(window, std::move(apply));  // owned by the window
}

void KeepOuterSize(QWidget* window, QSize outer) {
  window->resize(outer);  // the client's size until the frame is known
  WhenFrameKnown(window, [window, outer](const QMargins& frame) {
    if (window->size() != outer) return;
    // An outer 640x480 with margins 4, 24, 4, 4 leaves a client of 632x452.
    window->resize(outer.shrunkBy(frame));
  });
}

}  // namespace kestrix
