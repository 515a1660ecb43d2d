// Windows whose layout names the outer rectangle, frame and caption included.
//
// A window manager tells the frame it puts around a window only after the
// window is mapped (on X11 the extents come with the first move after the
// reparenting), so nothing that runs before or during the first show can
// know it. These act once, when the frame is first known to have a side;
// with no window manager there is no frame and they never act.
#pragma once

#include <QMargins>
#include <QSize>
#include <functional>

class QWidget;

namespace kestrix {

// Calls `apply` with the frame's margins the first time they are not all 0.
void WhenFrameKnown(QWidget* window, std::function<void(const QMargins&)> apply);

// Gives `window` the outer size `outer` once its frame is known, unless the
// player has resized it by then: a size the player chose is never fought.
void KeepOuterSize(QWidget* window, QSize outer);

}  // namespace kestrix
