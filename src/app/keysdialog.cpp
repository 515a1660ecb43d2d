/*
 * Lets the player rebind controls through a grid with two key buttons for each control. Clicking
 * one makes Chooser wait for that slot; the application-wide event filter then passes the next key
 * press through VirtualKey to TakeKey. Chooser holds the bindings being edited, and Show copies
 * its state to the widgets and switches the filter on or off, so it has to follow every change to
 * Chooser.
 */
#include "keysdialog.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "keymap.h"

namespace kestrix {

namespace {
QString Text(std::string_view text) {
  // A string_view need not end in a null, so the length is passed along.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
}  // namespace

TKeysDialog::TKeysDialog(const TKeyBindings& bindings, QWidget* parent) : QDialog(parent), Chooser(bindings) {
  setWindowTitle(QStringLiteral("Keys"));
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("Key"), this), 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Second key"), this), 0, 2);
  for (const TControlInfo& c : Controls) {
    // Row 0 holds the headings and column 0 the names, so control 0 with slot 1 lands in row 1,
    // column 2.
    const int row = static_cast<int>(c.Control) + 1;
    grid->addWidget(new QLabel(Text(c.Name), this), row, 0);
    for (size_t slot = 0; slot < 2; ++slot) {
      auto* b = new QPushButton(this);
      b->setAutoDefault(false);
      b->setMinimumWidth(90);
      KeyButtons[static_cast<size_t>(c.Control)][slot] = b;
      // Control and slot are captured by value, as the loop variables are gone by the time of a
      // click.
      connect(b, &QPushButton::clicked, this, [this, control = c.Control, slot] {
        Chooser.Wait(control, slot);
        Show();
      });
      grid->addWidget(b, row, static_cast<int>(slot) + 1);
    }
  }
  Message = new QLabel(this);
  Message->setWordWrap(true);
  Message->setMinimumHeight(32);

  ClearButton = new QPushButton(QStringLiteral("Clear"), this);
  DefaultsButton = new QPushButton(QStringLiteral("Defaults"), this);
  OKButton = new QPushButton(QStringLiteral("OK"), this);
  CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  for (QPushButton* b : {ClearButton, DefaultsButton, OKButton, CancelButton}) b->setAutoDefault(false);
  connect(ClearButton, &QPushButton::clicked, this, [this] {
    Chooser.Clear();
    Show();
  });
  connect(DefaultsButton, &QPushButton::clicked, this, [this] {
    Chooser.Defaults();
    Show();
  });
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(ClearButton);
  buttons->addWidget(DefaultsButton);
  buttons->addStretch();
  buttons->addWidget(OKButton);
  buttons->addWidget(CancelButton);
  auto* all = new QVBoxLayout(this);
  all->addLayout(grid);
  all->addWidget(Message);
  all->addLayout(buttons);
  // Comes last because Show writes to the key buttons, Message and ClearButton, which must all
  // exist.
  Show();
}

// The dialog can be closed while a slot is still waiting, with the filter installed.
TKeysDialog::~TKeysDialog() { qApp->removeEventFilter(this); }

bool TKeysDialog::TakeKey(int key) {
  if (!Chooser.TakeKey(key)) return false;
  Show();
  return true;
}

bool TKeysDialog::eventFilter(QObject* watched, QEvent* e) {
  // An application filter also sees objects that are not widgets, so the type is checked before
  // the cast, and keys for other windows pass through.
  if (Chooser.Waiting() && (e->type() == QEvent::KeyPress || e->type() == QEvent::ShortcutOverride) &&
      watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == this) {
    const auto* k = static_cast<QKeyEvent*>(e);
    // One press can arrive as a ShortcutOverride and then a KeyPress; only the latter is taken, so
    // Chooser gets it once. Repeats and refused keys are swallowed too.
    if (e->type() == QEvent::KeyPress && !k->isAutoRepeat()) TakeKey(VirtualKey(k->key(), k->modifiers()));
    return true;
  }
  return QDialog::eventFilter(watched, e);
}

void TKeysDialog::Show() {
  for (const TControlInfo& c : Controls)
    for (size_t slot = 0; slot < 2; ++slot)
      KeyButtons[static_cast<size_t>(c.Control)][slot]->setText(Text(Chooser.SlotText(c.Control, slot)));
  Message->setText(QString::fromStdString(Chooser.Message()));
  // Clear acts on the waiting slot, so it is enabled only while there is one.
  ClearButton->setEnabled(Chooser.Waiting().has_value());
  // Every key, Tab and Space and Enter too, is the slot's until it is set.
  if (Chooser.Waiting())
    qApp->installEventFilter(this);
  else
    qApp->removeEventFilter(this);
}

}  // namespace kestrix
