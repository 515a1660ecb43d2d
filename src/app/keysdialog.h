// Options "Keys...": a key for each control and a second one beside it. A
// key button waits for the next key pressed; a key another control has is
// refused with a word naming that control. OK keeps what the dialog shows,
// Cancel drops it, Defaults shows the keys of a first start. The rules are
// the core's TKeyChooser; this only shows them.
#pragma once

#include <QDialog>
#include <array>

#include "keybindings.h"
#include "keychooser.h"

class QLabel;
class QPushButton;

namespace kestrix {

class TKeysDialog : public QDialog {
  Q_OBJECT
 public:
  TKeysDialog(const TKeyBindings& bindings, QWidget* parent = nullptr);
  ~TKeysDialog() override;

  TKeyChooser Chooser;
  // What the dialog shows now; the window takes it on OK.
  const TKeyBindings& Bindings = Chooser.Bindings;

  std::array<std::array<QPushButton*, 2>, ControlCount> KeyButtons{};
  QLabel* Message;
  QPushButton* ClearButton;  // empties the slot waiting for a key
  QPushButton* DefaultsButton;
  QPushButton* OKButton;
  QPushButton* CancelButton;

  // A key pressed, as the dialog takes it while a slot waits (the tests'
  // way in as much as the keyboard's): true when it was taken.
  bool TakeKey(int key);

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  // The chooser as it is now: the buttons, the message, and every key the
  // waiting slot's until it is set.
  void Show();
};

}  // namespace kestrix
