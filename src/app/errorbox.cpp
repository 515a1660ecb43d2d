/*
 * Shows errors in a blocking box, unless the shared Ending flag is set, in which case the message
 * is dropped.
 */
#include "errorbox.h"

#include <QMessageBox>

namespace kestrix {

namespace {
bool Ending = false;
}

QWidget* ShownWindowOf(QWidget* widget) {
  QWidget* w = widget ? widget->window() : nullptr;
  while (w && !w->isVisible()) w = w->parentWidget() ? w->parentWidget()->window() : nullptr;
  return w;
}

void ShowError(QWidget* parent, const QString& message) {
  if (Ending) return;
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Kestrix"), message + QLatin1Char('.'),
                  QMessageBox::Ok, ShownWindowOf(parent));
  // Runs a nested event loop, so timers and other events are still handled while the box is open.
  box.exec();
}

bool ApplicationEnding() { return Ending; }
void SetApplicationEnding(bool ending) { Ending = ending; }

}  // namespace kestrix
