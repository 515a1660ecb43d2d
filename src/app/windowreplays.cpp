#include "windowreplays.h"

#include <QDate>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSaveFile>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <utility>

#include "cp1252.h"
#include "desktopplatform.h"
#include "errorbox.h"
#include "gamemenu.h"
#include "replay.h"
#include "replayfile.h"
#include "replayplayer.h"
#include "replayrecorder.h"

namespace kestrix {

namespace {

// Writes the whole file or leaves the one there as it was.
QString WriteWhole(const QString& path, const std::vector<uint8_t>& bytes) {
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
      Kept_(Shelf_, store),
      Menu_(menu),
      Status_(new QLabel(window.menuBar())) {
  const std::string_view hint = TReplayPlayer::WatchingHint();
  Status_->setToolTip(QString::fromLatin1(hint.data(), static_cast<qsizetype>(hint.size())));
  Status_->setContentsMargins(8, 0, 8, 0);
  Status_->hide();
  window.menuBar()->setCornerWidget(Status_, Qt::TopRightCorner);
  // The items act at the player's next reading, as its keys do.
  const auto connect = [this](QAction* item, auto act) {
    QObject::connect(item, &QAction::triggered, item, [this, act] {
      if (!Player_) return;
      act(*Player_);
      Refresh();
    });
  };
  connect(Menu_.StopReplay1, [](TReplayPlayer& p) { p.Stop(); });
  connect(Menu_.PauseReplay1, [](TReplayPlayer& p) { p.SetPaused(true); });
  connect(Menu_.ResumeReplay1, [](TReplayPlayer& p) { p.SetPaused(false); });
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
    if (!error.isEmpty()) std::fprintf(stderr, "%s\n", qPrintable(error));
  }
  if (EntryTaken_) {
    EntryTaken_ = false;
    const std::string error = Kept_.Keep(replay, Recorder_.LastName(), Recorder_.LastScore());
    if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
  }
  Kept_.Prune();
}

void TWindowReplays::Save() {
  if (Recorder_.LastReplay().empty()) return;
  Platform_.ClearKeys();
  const QDate today = QDate::currentDate();
  const QString name = QString::fromStdString(
      ReplayFileName(Recorder_.LastScore(), today.year(), today.month(), today.day()));
  const QString path = QFileDialog::getSaveFileName(&Window_, QStringLiteral("Save Replay"), name,
                                                    QStringLiteral("Kestrix replays (*.kxr)"));
  Platform_.ClearKeys();
  if (path.isEmpty()) return;
  const QString error = WriteWhole(path, Recorder_.LastReplay());
  if (!error.isEmpty()) ShowError(&Window_, error);
}

// The kept replays of the table's games by rank and name, or a file.
void TWindowReplays::Choose() {
  if (Player_) return;
  Platform_.ClearKeys();
  const std::vector<TKeptReplays::TKept> kept = Kept_.List();
  QString path;
  const QString fromFile = QStringLiteral("A replay file...");
  if (!kept.empty()) {
    QStringList items;
    for (const TKeptReplays::TKept& k : kept)
      items << QStringLiteral("%1. %2   %3").arg(k.Rank).arg(FromCp1252(k.Name)).arg(k.Score);
    items << fromFile;
    bool ok = false;
    const QString item =
        QInputDialog::getItem(&Window_, QStringLiteral("Watch Replay"),
                              QStringLiteral("Watch the game of"), items, 0, false, &ok);
    if (!ok) return Platform_.ClearKeys();
    const auto at = items.indexOf(item);
    if (at >= 0 && at < static_cast<qsizetype>(kept.size())) {
      std::vector<uint8_t> bytes;
      Platform_.ClearKeys();
      if (!Kept_.Read(kept[static_cast<size_t>(at)].Key, bytes))
        return ShowError(&Window_, QStringLiteral("The replay could not be read"));
      return Watch(bytes);
    }
  }
  if (path.isEmpty())
    path = QFileDialog::getOpenFileName(&Window_, QStringLiteral("Watch Replay"), QString(),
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
  if (Player_) return;
  TReplayFile file;
  const std::string error = ReadReplay(replay, file);
  if (!error.empty()) return ShowError(&Window_, QString::fromStdString(error));
  const QString title = Window_.windowTitle();
  Window_.setWindowTitle(QStringLiteral("Kestrix - Replay"));
  HoldMenu();
  Platform_.ClearKeys();
  TReplayPlayer player(file, &Platform_);
  Player_ = &player;
  Refresh();
  Status_->show();
  // The status as the player's keys change it too; a few looks a second,
  // so that a paused replay stays as good as idle.
  QTimer refresh;
  QObject::connect(&refresh, &QTimer::timeout, &refresh, [this] { Refresh(); });
  refresh.start(250);
  const TReplayResult result = player.Run();
  refresh.stop();
  Player_ = nullptr;
  Status_->hide();
  ReleaseMenu();
  Window_.setWindowTitle(title);
  Platform_.ClearKeys();
  Platform_.Invalidate();
  if (!result.Matched && !result.Stopped && !ApplicationEnding())
    ShowError(&Window_, QString::fromStdString(result.Message));
}

void TWindowReplays::Stop() {
  if (Player_) Player_->Stop();
}

void TWindowReplays::Refresh() {
  if (!Player_) return;
  const TReplayStatus status = Player_->Status();
  char line[160];
  const size_t n = WatchingStatusLine(status, line, sizeof line);
  const QString text = FromCp1252(std::string_view(line, n));
  if (Status_->text() != text) Status_->setText(text);
  QAction* speed = Menu_.ReplaySpeeds[static_cast<int>(status.Speed)];
  if (!speed->isChecked()) speed->setChecked(true);
}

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
    Held_.emplace_back(a, a->isEnabled());
    a->setEnabled(inReach.contains(a));
  }
}

void TWindowReplays::ReleaseMenu() {
  for (const auto& [item, enabled] : Held_) item->setEnabled(enabled);
  Held_.clear();
}

}  // namespace kestrix
