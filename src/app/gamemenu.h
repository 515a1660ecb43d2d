// The window's menu bar: each of the game's items names its command and hands
// it to the recorder, which passes it on to the game; the replay items are
// the window's own.
#pragma once

#include <functional>

class QAction;
class QMenu;
class QMenuBar;

namespace kestrix {

class TKeyBindings;
class TReplayRecorder;

class TGameMenu {
 public:
  struct THooks {
    std::function<void()> RaceGhost;
    std::function<void()> WatchReplay;
    std::function<void()> SaveReplay;
    std::function<void()> WorldTable;
    std::function<void()> SendToWorld;
    std::function<void()> ExportKey;
    std::function<void()> ImportKey;
    std::function<void()> Keys;
    std::function<void()> Sound;
    // A menu opens: it takes the keyboard.
    std::function<void()> Opened;
  };
  TGameMenu(QMenuBar& bar, TReplayRecorder& recorder, THooks hooks);

  QAction* NewGame1;
  QAction* DailyChallenge1;
  QAction* RaceGhost1;
  QAction* WatchReplay1;
  // While a replay is watched these stay in reach, and nothing else
  // (windowreplays.cpp connects them); each names the viewer's key.
  QAction* StopReplay1;
  QMenu* Replay;
  QAction* PauseReplay1;
  QAction* ResumeReplay1;
  QAction* ReplaySpeeds[5];  // 1/2x to 8x, checked at the player's speed
  QAction* ReplayBack1;
  QAction* ReplayOn1;
  QAction* ReplayStart1;
  QAction* SaveReplay1;  // enabled once a game has ended
  // Shown only with a world table (--world); Send once a game has ended.
  QAction* WorldTable1;
  QAction* SendToWorld1;
  // The player's key, with a world table or without: Export once there is one.
  QAction* ExportKey1;
  QAction* ImportKey1;
  QAction* Quit1;
  QAction* N11;
  QAction* N21;
  QAction* N31;
  QAction* N41;
  QAction* Deviceindependentspeed1;
  QAction* HiScores1;
  QAction* About1;
  QAction* Keys1;
  QAction* Sound1;  // checked while the sound is on

  // The presets' items show their keys, whichever the player has chosen.
  void ShowKeys(const TKeyBindings& bindings);
};

}  // namespace kestrix
