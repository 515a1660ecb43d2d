#include "errorbox.h"

#include <QMessageBox>

namespace kestrix {

namespace {
bool Ending = false;
}

void ShowError(QWidget* parent, const QString& message) {
  if (Ending) return;
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Kestrix"), message + QLatin1Char('.'),
                  QMessageBox::Ok, parent);
  box.exec();
}

bool ApplicationEnding() { return Ending; }
void SetApplicationEnding(bool ending) { Ending = ending; }

}  // namespace kestrix
