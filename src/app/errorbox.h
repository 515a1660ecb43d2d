#pragma once

#include <QString>

class QWidget;

namespace kestrix {

// The game's error report: a modal box titled "Kestrix" with a stop icon, OK,
// and the message with a full stop.
void ShowError(QWidget* parent, const QString& message);

// True once the main window has been closed while a game ran: dialogs that
// open from then on are dismissed at once.
bool ApplicationEnding();
void SetApplicationEnding(bool ending);

}  // namespace kestrix
