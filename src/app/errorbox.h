#pragma once

#include <QString>

class QWidget;

namespace kestrix {

// The game's error report: a modal box titled "Kestrix" with a stop icon, OK,
// and the message with a full stop. It belongs to the window of `parent`
// that is on screen (see ShownWindowOf), or to none.
void ShowError(QWidget* parent, const QString& message);

// The nearest window on screen from `widget` up its parents: a dialog still
// being built lends its boxes to the game's window, and at start-up, before
// the game's window is shown, there is none. A box given a hidden parent would
// belong to no window the desktop knows.
QWidget* ShownWindowOf(QWidget* widget);

// True once the main window has been closed while a game ran: dialogs that
// open from then on are dismissed at once.
bool ApplicationEnding();
void SetApplicationEnding(bool ending);

}  // namespace kestrix
