// Replays in the game's window: each game's replay written where --record
// asks and kept beside the table when its name went in, File "Save
// Replay..." and "Watch Replay...", and a replay's game shown in the window
// in place of the game's own. The rules are TReplayFrontEnd's; the window
// shows them.
#pragma once

#include <QString>
#include <QTimer>
#include <cstdint>
#include <utility>
#include <vector>

#include "replayfolder.h"
#include "replayfrontend.h"

class QAction;
class QLabel;
class QMainWindow;

namespace kestrix {

class TDesktopPlatform;
class TGameMenu;
class THiScoreStore;
class TReplayRecorder;

class TWindowReplays : private TReplayScreen {
 public:
  TWindowReplays(QMainWindow& window, TDesktopPlatform& platform, TReplayRecorder& recorder,
                 THiScoreStore& store, TGameMenu& menu);

  // Where --record writes each game's replay as it ends; empty for none.
  QString RecordPath;

  // A game has ended: its replay is written and, if the player's name went
  // into the table, kept beside it.
  void GameEnded();
  // The table may have lost entries: their replays go with them.
  void TableChanged() { Front_.TableChanged(); }

  // File "Save Replay...": the last game's replay to a file of the player's.
  void Save();
  // File "Watch Replay...": a kept replay of the table's games, or a file.
  void Choose();
  // Shows a replay's game in the window (File "Watch Replay...", --watch);
  // returns once it has ended. A replay that does not match is reported.
  // Meanwhile the menu bar's corner shows the replay's status and, on
  // hover, the viewer's keys; of the menu only File "Stop Replay" and the
  // Replay menu are in reach.
  void Watch(const std::vector<uint8_t>& replay);
  void WatchFile(const QString& path);
  bool Watching() const { return Front_.Watching(); }
  // The window is closing: the watching ends at its next reading.
  void Stop();
  // The line in the menu bar's corner while a replay is watched.
  const QLabel& StatusLine() const { return *Status_; }

 private:
  void ShowWatching(bool on) override;
  void ShowWatchingStatus(std::string_view line, const TReplayStatus& status) override;
  void ShowReplayMessage(const std::string& message) override;
  bool Closing() const override;
  // Every item of the menu but the watching's out of reach, and back.
  void HoldMenu();
  void ReleaseMenu();

  QMainWindow& Window_;
  TDesktopPlatform& Platform_;
  TReplayRecorder& Recorder_;
  TReplayFolder Shelf_;
  TReplayFrontEnd Front_;
  TGameMenu& Menu_;
  QLabel* Status_;
  // The status as the player's keys change it too; a few looks a second,
  // so that a paused replay stays as good as idle.
  QTimer Refresh_;
  QString Title_;                                // the window's caption before the watching
  std::vector<std::pair<QAction*, bool>> Held_;  // each item's reach before the watching
};

}  // namespace kestrix
