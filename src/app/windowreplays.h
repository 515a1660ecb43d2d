// Replays in the game's window: each game's replay written where --record
// asks and kept beside the table when its name went in (keptreplays.h),
// File "Save Replay..." and "Watch Replay...", and a replay's game shown in
// the window in place of the game's own.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "keptreplays.h"
#include "replayfolder.h"

class QMainWindow;

namespace kestrix {

class TDesktopPlatform;
class THiScoreStore;
class TReplayPlayer;
class TReplayRecorder;

class TWindowReplays {
 public:
  TWindowReplays(QMainWindow& window, TDesktopPlatform& platform, TReplayRecorder& recorder,
                 THiScoreStore& store);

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
  void Watch(const std::vector<uint8_t>& replay);
  void WatchFile(const QString& path);
  bool Watching() const { return Player_ != nullptr; }
  // The window is closing: the watching ends at its next reading.
  void Stop();

 private:
  QMainWindow& Window_;
  TDesktopPlatform& Platform_;
  TReplayRecorder& Recorder_;
  TReplayFolder Shelf_;
  TKeptReplays Kept_;
  TReplayPlayer* Player_ = nullptr;
  bool EntryTaken_ = false;  // the game being played went into the table
};

}  // namespace kestrix
