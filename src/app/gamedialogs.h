// The game's modal dialogs, as the platform opens them: the name entry and
// the view of HI SCORES (hiscorebox.h), and About (aboutbox.h). Each belongs
// to the game's window and takes the keyboard while it is open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QString>

class QWidget;

namespace kestrix {

class TDesktopPlatform;
class TForm1;

class TGameDialogs {
 public:
  TGameDialogs(QWidget& owner, TDesktopPlatform& platform, TForm1& form);

  // The name the player entered for `newScore`, as the table stores it;
  // none if the entry was cancelled or the window has been closed.
  std::optional<std::string> HiScoreEntry(int32_t newScore);
  void HiScoreView();
  void About();

  // What the name box holds when it opens: the last name entered.
  QString DefaultName;

 private:
  template <typename TDialog, typename TPrepare, typename TAfter, typename... TArgs>
  void ShowModal(TPrepare prepare, TAfter after, TArgs&&... args);

  QWidget& Owner_;
  TDesktopPlatform& Platform_;
  TForm1& Form_;
};

}  // namespace kestrix
