/*
 * Ties saving, choosing and watching replays to the main window's dialogs, title and menu bar.
 * Menu clicks, chosen games and the end of a game go through Front_, which gives access to the
 * player while there is one. ShowWatching switches the window between play and watching: it swaps
 * the title, limits the menu to what a replay needs and runs the timer that keeps the corner label
 * current. The title and the menu's enabled states are noted on the way in and put back on the way
 * out.
 */
#include "windowreplays.h"

#include <QDate>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSaveFile>
#include <cstdio>

#include "cp1252.h"
#include "desktopplatform.h"
#include "errorbox.h"
#include "gamemenu.h"
#include "replay.h"
#include "replayfile.h"
#include "replayrecorder.h"

namespace kestrix {

namespace {

// Writes the whole file or leaves the one there as it was.
QString WriteWhole(const QString& path, const std::vector<uint8_t>& bytes) {
  // QSaveFile writes to a temporary file that commit() renames over `path`. Any return before a
  // successful commit drops the temporary file, so a full disk or a short write leaves the old
  // file whole.
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly) ||
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) !=
          static_cast<qint64>(bytes.size()) ||
      !out.commit())
    return QStringLiteral("Cannot write %1: %2").arg(path, out.errorString());
  return {};
}

}  // namespace

TWindowReplays::TWindowReplays(QMainWindow& window, TDesktopPlatform& platform,
                               TReplayRecorder& recorder, THiScoreStore& store, TGameMenu& menu)
    : Window_(window),
      Platform_(platform),
      Recorder_(recorder),
      Front_(recorder, Shelf_, store, platform, *this),
      Menu_(menu),
      Status_(new QLabel(window.menuBar())) {
  const std::string_view hint = TReplayPlayer::WatchingHint();
  Status_->setToolTip(QString::fromLatin1(hint.data(), static_cast<qsizetype>(hint.size())));
  Status_->setContentsMargins(8, 0, 8, 0);
  Status_->hide();
  window.menuBar()->setCornerWidget(Status_, Qt::TopRightCorner);
  QObject::connect(&Refresh_, &QTimer::timeout, &Refresh_, [this] { Front_.RefreshStatus(); });
  // The items act at the player's next reading, as its keys do.
  const auto connect = [this](QAction* item, auto act) {
    // The player is looked up at each click, since there may be none by then. The refresh shows
    // the change at once instead of at the timer's next tick, up to 250 ms later.
    QObject::connect(item, &QAction::triggered, item, [this, act] {
      if (!Front_.Player()) return;
      act(*Front_.Player());
      Front_.RefreshStatus();
    });
  };
  connect(Menu_.StopReplay1, [](TReplayPlayer& p) { p.Stop(); });
  connect(Menu_.PauseReplay1, [](TReplayPlayer& p) { p.SetPaused(true); });
  connect(Menu_.ResumeReplay1, [](TReplayPlayer& p) { p.SetPaused(false); });
  // The index doubles as the speed's number: item i sets TReplaySpeed i, and ShowWatchingStatus
  // checks its item by the same number, so the array and the enum must keep one order.
  for (int i = 0; i < ReplaySpeedCount; ++i)
    connect(Menu_.ReplaySpeeds[i],
            [i](TReplayPlayer& p) { p.SetSpeed(static_cast<TReplaySpeed>(i)); });
  connect(Menu_.ReplayBack1, [](TReplayPlayer& p) { p.Jump(-10); });
  connect(Menu_.ReplayOn1, [](TReplayPlayer& p) { p.Jump(10); });
  connect(Menu_.ReplayStart1, [](TReplayPlayer& p) { p.JumpToStart(); });
}

void TWindowReplays::GameEnded() {
  const std::vector<uint8_t>& replay = Recorder_.LastReplay();
  if (!RecordPath.isEmpty()) {
    const QString error = WriteWhole(RecordPath, replay);
    // Printed without returning: Front_.GameEnded must still run when the copy at RecordPath could
    // not be written.
    if (!error.isEmpty()) std::fprintf(stderr, "%s\n", qPrintable(error));
  }
  const std::string error = Front_.GameEnded();
  if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
}

void TWindowReplays::Save() {
  if (Recorder_.LastReplay().empty()) return;
  Platform_.ClearKeys();
  const QDate today = QDate::currentDate();
  const QString name = QString::fromStdString(
      ReplayFileName(Recorder_.LastScore(), today.year(), today.month(), today.day()));
  const QString path = QFileDialog::getSaveFileName(&Window_, QStringLiteral("Save Replay"), name,
                                                    QStringLiteral("Kestrix replays (*.kxr)"));
  // A key held when the dialog opened may have been released inside it, where the game's window
  // did not see the release.
  Platform_.ClearKeys();
  if (path.isEmpty()) return;
  const QString error = WriteWhole(path, Recorder_.LastReplay());
  if (!error.isEmpty()) ShowError(&Window_, error);
}

// The kept replays of the table's games by rank and name, or a file.
void TWindowReplays::Choose() {
  if (Front_.Watching()) return;
  Platform_.ClearKeys();
  const std::vector<std::string>& rows = Front_.ChooserRows();
  // With no game kept there is only a file to choose.
  if (rows.size() > 1) {
    QStringList items;
    for (const std::string& row : rows) items << FromCp1252(row);
    bool ok = false;
    const QString item =
        QInputDialog::getItem(&Window_, QStringLiteral("Watch Replay"),
                              QStringLiteral("Watch the game of"), items, 0, false, &ok);
    Platform_.ClearKeys();
    if (!ok) return;
    // The dialog gives back the text, not a place, so the row is found again by its text and the
    // first match wins. Choose answering false ends here; true goes on to the file dialog.
    const auto at = items.indexOf(item);
    if (at >= 0 && !Front_.Choose(static_cast<size_t>(at))) return;
  }
  const QString path =
      QFileDialog::getOpenFileName(&Window_, QStringLiteral("Watch Replay"), QString(),
                                   QStringLiteral("Kestrix replays (*.kxr);;All files (*)"));
  Platform_.ClearKeys();
  if (!path.isEmpty()) WatchFile(path);
}

void TWindowReplays::WatchFile(const QString& path) {
  std::vector<uint8_t> bytes;
  const std::string error = ReadReplayFile(path.toStdString(), bytes);
  if (!error.empty()) return ShowError(&Window_, QString::fromStdString(error));
  Watch(bytes);
}

void TWindowReplays::Watch(const std::vector<uint8_t>& replay) {
  Front_.Watch(replay);
}

void TWindowReplays::Stop() {
  if (TReplayPlayer* player = Front_.Player()) player->Stop();
}

void TWindowReplays::ShowWatching(bool on) {
  if (on) {
    // Must not run twice without a switch back between: the second pass would note the replay
    // title and the limited menu as the state to return to.
    Title_ = Window_.windowTitle();
    Window_.setWindowTitle(QStringLiteral("Kestrix - Replay"));
    HoldMenu();
    Platform_.ClearKeys();
    Status_->show();
    Refresh_.start(250);
  } else {
    Refresh_.stop();
    Status_->hide();
    ReleaseMenu();
    Window_.setWindowTitle(Title_);
    Platform_.ClearKeys();
  }
}

void TWindowReplays::ShowWatchingStatus(std::string_view line, const TReplayStatus& status) {
  Status_->setText(FromCp1252(line));
  QAction* speed = Menu_.ReplaySpeeds[static_cast<int>(status.Speed)];
  // setChecked emits toggled but not triggered, so this does not come back through the menu's
  // connection and set the speed again.
  if (!speed->isChecked()) speed->setChecked(true);
}

void TWindowReplays::ShowReplayMessage(const std::string& message) {
  ShowError(&Window_, QString::fromStdString(message));
}

bool TWindowReplays::Closing() const {
  return ApplicationEnding();
}

// Covers the bar's entries, their items and the items of their submenus. Disabling an action also
// turns off its shortcut, so keys cannot reach what the menu withholds.
void TWindowReplays::HoldMenu() {
  Held_.clear();
  QList<QAction*> inReach = Menu_.Replay->actions();
  inReach << Menu_.StopReplay1 << Menu_.Replay->menuAction();
  QList<QAction*> all;
  for (QAction* top : Window_.menuBar()->actions()) {
    all << top;
    QMenu* menu = top->menu();
    if (!menu) continue;
    // The menu that holds Stop Replay opens, for it alone.
    if (menu->actions().contains(Menu_.StopReplay1)) inReach << top;
    for (QAction* a : menu->actions()) {
      all << a;
      if (QMenu* sub = a->menu()) all << sub->actions();
    }
  }
  for (QAction* a : all) {
    if (a->isSeparator()) continue;
    // Noted before the change below: an item already disabled is held as false, so ReleaseMenu
    // leaves it disabled.
    Held_.emplace_back(a, a->isEnabled());
    a->setEnabled(inReach.contains(a));
  }
}

void TWindowReplays::ReleaseMenu() {
  for (const auto& [item, enabled] : Held_) item->setEnabled(enabled);
  Held_.clear();
}

}  // namespace kestrix
