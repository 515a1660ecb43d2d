#include "hiscorebox.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QValidator>

#include "cp1252.h"
#include "errorbox.h"
#include "qtrender.h"
#include "windowframe.h"

namespace kestrix {

namespace {

// Typing refuses what a name cannot hold: control characters and anything
// Windows-1252 has no byte for.
class TNameValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int&) const override {
    for (const QChar c : input)
      if (!ToCp1252(c)) return Invalid;
    return Acceptable;
  }
};

// The label's box is the layout's, but the face we ship is wider than the
// one it was drawn for: the largest size, up to the window's, at which the
// whole text fits the box, so the name box beside it hides none of it.
QFont FittingFont(const QString& text, int width, int pixels) {
  QFont font = SansSerifPixels(pixels);
  while (pixels > 1 && QFontMetrics(font).horizontalAdvance(text) > width)
    font = SansSerifPixels(--pixels);
  return font;
}

void SetColour(QWidget* w, QPalette::ColorRole role, Qt::GlobalColor colour) {
  QPalette p = w->palette();
  p.setColor(role, colour);
  w->setPalette(p);
}

}  // namespace

THiScoreBox::THiScoreBox(THiScoreStore& store, THiScores& current, QWidget* parent)
    : QDialog(parent), Dialog(store, current) {
  setWindowTitle(QStringLiteral("HI SCORES"));
  setFont(SansSerifPixels(19));
  setAutoFillBackground(true);
  SetColour(this, QPalette::Window, Qt::black);
  SetColour(this, QPalette::WindowText, Qt::white);

  Button1 = new QPushButton(QStringLiteral("OK"), this);
  Edit1 = new QLineEdit(this);
  Label1 = new QLabel(QStringLiteral("Enter your name"), this);
  Button2 = new QPushButton(QStringLiteral("Close"), this);
  Button3 = new QPushButton(QStringLiteral("Reset Hi Scores"), this);

  Label1->setGeometry(24, 296, 140, 24);
  Label1->setFont(FittingFont(Label1->text(), Label1->width(), 19));
  Edit1->setGeometry(176, 296, 201, 24);
  Button1->setGeometry(176, 328, 75, 25);
  Button2->setGeometry(264, 328, 75, 25);
  Button3->setGeometry(48, 328, 115, 25);
  for (QWidget* w : {static_cast<QWidget*>(Edit1), static_cast<QWidget*>(Button1),
                     static_cast<QWidget*>(Button2), static_cast<QWidget*>(Button3)})
    w->setFont(SansSerifPixels(13));
  SetColour(Edit1, QPalette::Text, Qt::black);
  SetColour(Edit1, QPalette::Base, Qt::white);
  // Push buttons keep the platform's own text colour: the layout asks white
  // for OK and Close, which would vanish on a light button face.
  Edit1->setValidator(new TNameValidator(Edit1));
  // No default button: Enter means something only in the name box.
  for (QPushButton* b : {Button1, Button2, Button3}) {
    b->setAutoDefault(false);
    b->setDefault(false);
  }
  Label1->setFocusPolicy(Qt::NoFocus);
  setTabOrder(Button1, Edit1);
  setTabOrder(Edit1, Button2);
  setTabOrder(Button2, Button3);

  connect(Button1, &QPushButton::clicked, this, &THiScoreBox::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &THiScoreBox::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &THiScoreBox::Button3Click);
  connect(Edit1, &QLineEdit::returnPressed, this, &THiScoreBox::Button1Click);

  move(266, 175);
  KeepOuterSize(this, QSize(409, 396));
  FormCreate();
}

// The player sees a failure at once, in the game's words.
void THiScoreBox::Report(const std::string& message) {
  if (!message.empty()) ShowError(this, FromCp1252(message));
}

void THiScoreBox::FormCreate() {
  Report(Dialog.Create());
}

void THiScoreBox::SetEntryMode(int32_t newScore) {
  Table.NewScore = newScore;
  Edit1->setFocus();
}

void THiScoreBox::SetViewingMode() {
  Label1->hide();
  Edit1->hide();
  Button1->setEnabled(false);
  Button2->setFocus();
}

void THiScoreBox::Button1Click() {
  Dialog.Enter(ToCp1252(Edit1->text()));
  Button1->setEnabled(false);
  Button2->setFocus();
  update();
}

void THiScoreBox::Button2Click() { close(); }

void THiScoreBox::Button3Click() {
  const std::string message = Dialog.Reset();
  Report(message);
  if (message.empty()) update();
}

// Saves the table; true when the dialog may close.
bool THiScoreBox::FormClose() {
  using TThen = THiScoreDialog::TCloseOutcome::TThen;
  const THiScoreDialog::TCloseOutcome outcome = Dialog.Close();
  Report(outcome.Message);
  if (outcome.Then == TThen::Ask) {
    return QMessageBox::question(this, QStringLiteral("Kestrix"),
                                 QString::fromLatin1(THiScoreDialog::CloseWithoutSavingQuestion)) ==
           QMessageBox::Yes;
  }
  return outcome.Then == TThen::Close;
}

void THiScoreBox::closeEvent(QCloseEvent* e) {
  if (FormClose()) {
    e->accept();
    QDialog::done(QDialog::Accepted);
  } else {
    e->ignore();
  }
}

// Escape has no meaning here; every other key goes its usual way.
void THiScoreBox::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) return;
  QDialog::keyPressEvent(e);
}

void THiScoreBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font());
  p.setBackgroundMode(Qt::OpaqueMode);
  p.setBackground(Qt::black);
  p.setPen(Qt::white);
  const QFontMetrics fm(font());
  auto text = [&](int x, int y, const QString& s) { p.drawText(x, y + fm.ascent(), s); };
  text(150, 10, QStringLiteral("HI-SCORES"));
  for (int i = 1; i <= 10; ++i) {
    text(100, 23 * i + 30, FromCp1252(Table.Names()[static_cast<size_t>(i)]));
    text(300, 23 * i + 30, QString::number(Table.Scores()[static_cast<size_t>(i)]));
  }
}

}  // namespace kestrix
