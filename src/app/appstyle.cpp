/*
 * Answers one icon request with an empty engine that remembers the style and which picture was
 * asked for, and passes other requests to the base style. Painting, measuring or a null check goes
 * through Icon(), which asks the remembered style once and keeps the answer for later calls.
 */
#include "appstyle.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPointer>
#include <QWidget>

namespace kestrix {

namespace {

// Stands in for a style's standard icon until the icon is first needed.
class TDeferredIconEngine final : public QIconEngine {
 public:
  TDeferredIconEngine(QStyle* style, QStyle::StandardPixmap which) : Style_(style), Which_(which) {}

  void paint(QPainter* p, const QRect& r, QIcon::Mode mode, QIcon::State state) override {
    Icon().paint(p, r, Qt::AlignCenter, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Icon().actualSize(size, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Icon().pixmap(size, mode, state);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    return Icon().pixmap(size, scale, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return Icon().availableSizes(mode, state);
  }
  bool isNull() override { return Icon().isNull(); }
  QString key() const override { return QStringLiteral("kestrix.deferred"); }
  // Copies Fetched_ and Icon_ too, so a copy made before the first use fetches for itself.
  QIconEngine* clone() const override { return new TDeferredIconEngine(*this); }

 private:
  const QIcon& Icon() {
    if (!Fetched_) {
      // A style destroyed before the first use leaves a null icon, and since Fetched_ is set
      // either way it is not asked again.
      if (Style_) Icon_ = Style_->standardIcon(Which_);
      Fetched_ = true;
    }
    return Icon_;
  }

  QPointer<QStyle> Style_;
  QStyle::StandardPixmap Which_;
  bool Fetched_ = false;
  QIcon Icon_;
};

}  // namespace

TAppStyle::TAppStyle() = default;

QIcon TAppStyle::standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const {
  // Fetched later without the widget, so only where the widget changes nothing.
  const bool leftToRight = (widget ? widget->layoutDirection() : QGuiApplication::layoutDirection()) ==
                           Qt::LeftToRight;
  // The engine gets baseStyle(), not this: asking this style again would return another deferred
  // icon and never reach the picture.
  if (which == SP_ToolBarHorizontalExtensionButton && option == nullptr && leftToRight)
    return QIcon(new TDeferredIconEngine(baseStyle(), which));
  return QProxyStyle::standardIcon(which, option, widget);
}

}  // namespace kestrix
