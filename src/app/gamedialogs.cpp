#include "gamedialogs.h"

#include <QLineEdit>
#include <utility>

#include "aboutbox.h"
#include "desktopplatform.h"
#include "errorbox.h"
#include "hiscorebox.h"
#include "mainunit.h"

namespace kestrix {

TGameDialogs::TGameDialogs(QWidget& owner, TDesktopPlatform& platform, TForm1& form)
    : Owner_(owner), Platform_(platform), Form_(form) {}

// A dialog created, prepared, shown modally and destroyed; `after` sees it
// once it has closed, before it is destroyed. It takes the keyboard, so no
// key stays held across it. Once the window has been closed during a game, a
// dialog ends at once as if cancelled: nothing is entered and nothing saved.
template <typename TDialog, typename TPrepare, typename TAfter, typename... TArgs>
void TGameDialogs::ShowModal(TPrepare prepare, TAfter after, TArgs&&... args) {
  if (ApplicationEnding()) return;
  Platform_.ClearKeys();
  // Transient for the game's window: kept above it, floated by tilers.
  TDialog box(std::forward<TArgs>(args)..., &Owner_);
  prepare(box);
  box.exec();
  after(box);
  Platform_.ClearKeys();
}

std::optional<std::string> TGameDialogs::HiScoreEntry(int32_t newScore) {
  bool entered = false;
  std::string name;
  ShowModal<THiScoreBox>(
      [this, newScore](THiScoreBox& box) {
        box.SetEntryMode(newScore);
        box.Edit1->setText(DefaultName);
        box.Edit1->selectAll();  // typing replaces it
      },
      [&](THiScoreBox& box) {
        entered = box.Entered;
        name = box.EnteredName;
      },
      Form_.Store(), Form_.HiScores);
  if (!entered) return std::nullopt;
  // As the table stores it: control bytes never reach a name.
  std::erase_if(name, [](char c) { return static_cast<unsigned char>(c) < 32; });
  return name;
}

void TGameDialogs::HiScoreView() {
  ShowModal<THiScoreBox>([](THiScoreBox& box) { box.SetViewingMode(); }, [](THiScoreBox&) {},
                         Form_.Store(), Form_.HiScores);
}

void TGameDialogs::About() {
  ShowModal<TAboutBox>([](TAboutBox&) {}, [](TAboutBox&) {});
}

}  // namespace kestrix
