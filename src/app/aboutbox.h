// The About box: the program's picture, name, version and build, and OK.
#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

namespace kestrix {

class TAboutBox : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutBox(QWidget* parent = nullptr);

  QFrame* Panel1;
  QLabel* ProgramIcon;
  QLabel* ProductName;
  QLabel* Copyright;
  QPushButton* OKButton;
  QLabel* Label1;  // the version
  QLabel* Build;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void CentreOnScreen(const QMargins& frame);
};

}  // namespace kestrix
