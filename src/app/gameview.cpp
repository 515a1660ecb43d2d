#include "gameview.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

#include "qtrender.h"

namespace kestrix {

TGameView::TGameView(QWidget* parent)
    : QWidget(parent), Frame(FrameWidth, FrameHeight, QImage::Format_RGB32) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  setFont(SansSerifPixels(19));
}

void TGameView::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  if (ShowFrame) {
    // Every frame: black only where the image does not reach, so that each
    // pixel is written once; of the image, only the rows asked for.
    const QRect rows = e->rect() & Frame.rect();
    p.drawImage(rows.topLeft(), Frame, rows);
    // The view may be smaller than the frame: no strip then, rather than a
    // rectangle of negative size.
    p.fillRect(QRect(Frame.width(), 0, std::max(0, width() - Frame.width()), height()), Qt::black);
    p.fillRect(QRect(0, Frame.height(), Frame.width(), std::max(0, height() - Frame.height())),
               Qt::black);
    FramePainted = true;
  } else {
    p.fillRect(rect(), Qt::black);
  }
  if (!Text.isEmpty()) {
    p.setBackgroundMode(Qt::OpaqueMode);
    p.setBackground(Qt::black);
    p.setPen(Qt::white);
    p.drawText(TextAt.x(), TextAt.y() + QFontMetrics(font()).ascent(), Text);
  }
}

}  // namespace kestrix
