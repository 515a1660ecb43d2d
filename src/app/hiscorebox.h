// The high-score dialog: shows the ten ranks and takes the player's name.
#pragma once

#include <QDialog>

#include "hiscoredialog.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace kestrix {

class THiScoreBox : public QDialog {
  Q_OBJECT
 public:
  // Creating the dialog loads the table from `store`, reporting a failure at
  // once; from then on the table is the game's current one, `current`.
  THiScoreBox(THiScoreStore& store, THiScores& current, QWidget* parent = nullptr);

  void SetEntryMode(int32_t newScore);
  void SetViewingMode();

  // The controls, in the game's declaration order.
  QPushButton* Button1;
  QLineEdit* Edit1;
  QLabel* Label1;
  QPushButton* Button2;
  QPushButton* Button3;

  void Button1Click();
  void Button2Click();
  void Button3Click();

  // The rules of the dialog, and the table they keep.
  THiScoreDialog Dialog;
  THiScoreTable& Table = Dialog.Table;

 protected:
  void paintEvent(QPaintEvent*) override;
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void FormCreate();
  bool FormClose();
  void Report(const std::string& message);
};

}  // namespace kestrix
