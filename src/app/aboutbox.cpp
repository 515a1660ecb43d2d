#include "aboutbox.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>

#include "buildinfo.h"
#include "qtrender.h"
#include "windowframe.h"

namespace kestrix {

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(298, 213);
  setFont(SansSerifPixels(11));

  Panel1 = new QFrame(this);
  Panel1->setGeometry(8, 8, 281, 161);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  Panel1->setLineWidth(1);
  auto* inner = new QFrame(Panel1);  // the raised inner bevel
  inner->setGeometry(1, 1, 279, 159);
  inner->setFrameStyle(QFrame::Panel | QFrame::Raised);
  inner->setLineWidth(1);

  ProgramIcon = new QLabel(Panel1);
  ProgramIcon->setGeometry(88, 32, 97, 73);
  ProgramIcon->setScaledContents(true);

  ProductName = new QLabel(QStringLiteral("KESTRIX"), Panel1);
  ProductName->setFont(SansSerifPixels(19));
  ProductName->move(72, 8);
  ProductName->adjustSize();

  Copyright = new QLabel(Panel1);  // the layout keeps it, empty
  Copyright->hide();

  // The version and the build, as the page's box shows them; no address
  // until the game has one of its own.
  Label1 = new QLabel(QStringLiteral("Version " KESTRIX_VERSION), Panel1);
  Label1->setGeometry(0, 126, 281, 16);
  Label1->setAlignment(Qt::AlignHCenter);
  Build = new QLabel(QStringLiteral("build " KESTRIX_BUILD), Panel1);
  Build->setFont(SansSerifPixels(9));
  Build->setGeometry(0, 145, 281, 12);
  Build->setAlignment(Qt::AlignHCenter);
  Build->setStyleSheet(QStringLiteral("color: #666"));

  OKButton = new QPushButton(QStringLiteral("OK"), this);
  OKButton->setGeometry(111, 180, 75, 25);
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
  OKButton->setFocus();
  // Shown, it is centred by its client area, then by its outer rectangle once
  // the frame is known.
  WhenFrameKnown(this, [this](const QMargins& frame) { CentreOnScreen(frame); });
}

// No cancel button, so Escape does nothing.
void TAboutBox::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) return;
  QDialog::keyPressEvent(e);
}

void TAboutBox::showEvent(QShowEvent* e) {
  // Drawn when first shown: the instance made at start-up never is.
  if (ProgramIcon->pixmap().isNull())
    ProgramIcon->setPixmap(QPixmap::fromImage(RenderCarPicture(100, 76)));
  CentreOnScreen(QMargins());
  QDialog::showEvent(e);
}

void TAboutBox::CentreOnScreen(const QMargins& frame) {
  // A window's position is that of its frame's top-left corner.
  if (const QScreen* s = screen())
    move(s->availableGeometry().center() - QRect(QPoint(), size().grownBy(frame)).center());
}

}  // namespace kestrix
