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
QString Shown(int key) {
  return key == 0 ? QStringLiteral("(none)") : QString::fromUtf8(KeyName(key).data(), static_cast<qsizetype>(KeyName(key).size()));
}
}  // namespace

TKeysDialog::TKeysDialog(const TKeyBindings& bindings, QWidget* parent) : QDialog(parent), Bindings(bindings) {
  setWindowTitle(QStringLiteral("Keys"));
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("Key"), this), 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Second key"), this), 0, 2);
  for (const TControlInfo& c : Controls) {
    const int row = static_cast<int>(c.Control) + 1;
    grid->addWidget(new QLabel(QString::fromUtf8(c.Name.data(), static_cast<qsizetype>(c.Name.size())), this), row, 0);
    for (size_t slot = 0; slot < 2; ++slot) {
      auto* b = new QPushButton(this);
      b->setAutoDefault(false);
      b->setMinimumWidth(90);
      KeyButtons[static_cast<size_t>(c.Control)][slot] = b;
      connect(b, &QPushButton::clicked, this, [this, control = c.Control, slot] { Wait(control, slot); });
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
  ClearButton->setEnabled(false);
  connect(ClearButton, &QPushButton::clicked, this, [this] {
    if (Waiting_) Bindings.Set(Waiting_->Control, Waiting_->Slot, 0);
    StopWaiting();
  });
  connect(DefaultsButton, &QPushButton::clicked, this, [this] {
    Bindings = TKeyBindings{};
    StopWaiting();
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
  Show();
}

TKeysDialog::~TKeysDialog() { qApp->removeEventFilter(this); }

void TKeysDialog::Wait(TControl control, size_t slot) {
  StopWaiting();
  Waiting_ = TSlot{control, slot};
  KeyButtons[static_cast<size_t>(control)][slot]->setText(QStringLiteral("Press a key..."));
  Message->setText(QStringLiteral("Press the key for %1, or Escape to leave it.")
                       .arg(QString::fromUtf8(InfoOf(control).Name.data(),
                                              static_cast<qsizetype>(InfoOf(control).Name.size()))));
  ClearButton->setEnabled(true);
  // Every key, Tab and Space and Enter too, is the slot's until it is set.
  qApp->installEventFilter(this);
}

void TKeysDialog::StopWaiting() {
  Waiting_.reset();
  qApp->removeEventFilter(this);
  ClearButton->setEnabled(false);
  Message->clear();
  Show();
}

bool TKeysDialog::TakeKey(int key) {
  if (!Waiting_) return false;
  if (key == vk::Escape) {  // Escape leaves the slot as it was
    StopWaiting();
    return true;
  }
  if (!Bindable(key)) {
    Message->setText(QStringLiteral("That key cannot be used. Press another, or Escape."));
    return true;
  }
  TControl holder{};
  if (Bindings.Holder(key, Waiting_->Control, Waiting_->Slot, holder)) {
    const std::string why = Bindings.ClashMessage(key, holder);
    Message->setText(QString::fromStdString(why) + QStringLiteral(" Press another, or Escape."));
    return true;
  }
  Bindings.Set(Waiting_->Control, Waiting_->Slot, key);
  StopWaiting();
  return true;
}

bool TKeysDialog::eventFilter(QObject* watched, QEvent* e) {
  if (Waiting_ && (e->type() == QEvent::KeyPress || e->type() == QEvent::ShortcutOverride) &&
      watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == this) {
    const auto* k = static_cast<QKeyEvent*>(e);
    if (e->type() == QEvent::KeyPress && !k->isAutoRepeat()) TakeKey(VirtualKey(k->key(), k->modifiers()));
    return true;
  }
  return QDialog::eventFilter(watched, e);
}

void TKeysDialog::Show() {
  for (const TControlInfo& c : Controls)
    for (size_t slot = 0; slot < 2; ++slot)
      KeyButtons[static_cast<size_t>(c.Control)][slot]->setText(Shown(Bindings.Key(c.Control, slot)));
}

}  // namespace kestrix
