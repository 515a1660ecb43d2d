// The application's style: the platform's own, with one icon fetched late.
//
// A QMenuBar asks its style for the overflow button's icon as it is built,
// and loading that picture probes every image-format plugin on the system,
// which costs a few milliseconds before the first frame for a button that a
// three-menu bar never shows. The icon is fetched the first time something
// draws or measures it, from the same style, so it looks just the same.
#pragma once

#include <QProxyStyle>

namespace kestrix {

class TAppStyle : public QProxyStyle {
 public:
  TAppStyle();  // the platform's default style underneath
  QIcon standardIcon(StandardPixmap which, const QStyleOption* option = nullptr,
                     const QWidget* widget = nullptr) const override;
};

}  // namespace kestrix
