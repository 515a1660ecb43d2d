// Replays in the game's window: each game's replay written where --record
// asks and kept beside the table when its name went in (keptreplays.h),
// File "Save Replay..." and "Watch Replay...", and a replay's game shown in
// the window in place of the game's own.
#pragma once

#include <QString>
#include <cstdint>
#include <utility>
#include <vector>

#include "keptreplays.h"
#include "replayfolder.h"

class QAction;
class QLabel;
class QMainWindow;

namespace kestrix {

class TDesktopPlatform;
class TGameMenu;
class THiScoreStore;
class TReplayPlayer;
class TReplayRecorder;

class TWindowReplays {
 public:
  TWindowReplays(QMainWindow& window, TDesktopPlatform& platform, TReplayRecorder& recorder,
                 THiScoreStore& store, TGameMenu& menu);

  // Where --record writes each game's replay as it ends; empty for none.
  QString RecordPath;

  // A game has ended: its replay is written and, if the player's name went
  // into the table (NameEntered), kept beside it.
  void GameEnded();
  void NameEntered() { EntryTaken_ = true; }
  // The table may have lost entries: their replays go with them.
  void TableChanged() { Kept_.Prune(); }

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
  bool Watching() const { return Player_ != nullptr; }
  // The window is closing: the watching ends at its next reading.
  void Stop();
  // The line in the menu bar's corner while a replay is watched.
  const QLabel& StatusLine() const { return *Status_; }

 private:
  void Refresh();
  // Every item of the menu but the watching's out of reach, and back.
  void HoldMenu();
  void ReleaseMenu();

  QMainWindow& Window_;
  TDesktopPlatform& Platform_;
  TReplayRecorder& Recorder_;
  TReplayFolder Shelf_;
  TKeptReplays Kept_;
  TGameMenu& Menu_;
  QLabel* Status_;
  TReplayPlayer* Player_ = nullptr;
  std::vector<std::pair<QAction*, bool>> Held_;  // each item's reach before the watching
  bool EntryTaken_ = false;  // the game being played went into the table
};

}  // namespace kestrix
