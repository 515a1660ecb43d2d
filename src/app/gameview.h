// The window's client area: the last frame the game showed, and the text it
// wrote on the window, painted on black.
#pragma once

#include <QImage>
#include <QPoint>
#include <QString>
#include <QWidget>

#include "shapeunit.h"

namespace kestrix {

class TGameView : public QWidget {
 public:
  explicit TGameView(QWidget* parent);
  QImage Frame;
  // The 5-6-5 frame that Frame was last converted from.
  TShownFrame Shown;
  bool ShowFrame = false;
  QString Text;
  QPoint TextAt;
  // Set by the first paint that shows a frame: a repaint before the window
  // is exposed paints nothing, so the start-up trace waits for this.
  bool FramePainted = false;

 protected:
  void paintEvent(QPaintEvent*) override;
};

}  // namespace kestrix
