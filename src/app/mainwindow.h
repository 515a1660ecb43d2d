// Form1: the game's window. It wires the desktop's parts together and serves
// what is left of the game's platform through them:
//   desktopplatform  clock, waits, events, keyboard and pads, frames shown
//   gameview         the client area's paint
//   gamemenu         the menu bar and its commands
//   gamedialogs      HI SCORES (entry and view) and About
//   windowreplays    replays recorded, kept, saved and watched
//   frametrace       the trace of the frames' pace (KESTRIX_TRACE)
#pragma once

#include <QDate>
#include <QMainWindow>
#include <QUrl>
#include <memory>

#include "daybests.h"
#include "desktopplatform.h"
#include "gamedialogs.h"
#include "gamemenu.h"
#include "mainunit.h"
#include "replayrecorder.h"
#include "settings.h"
#include "windowreplays.h"
#include "worldclient.h"

namespace kestrix {

class TMainWindow : public QMainWindow, public TDesktopPlatform {
  Q_OBJECT
 public:
  // The game keeps its table's file in `store`. Test builds pass false for
  // `autoStart`: the first game then waits for FormActivate.
  explicit TMainWindow(THiScoreStore& store, bool autoStart = true);
  ~TMainWindow() override;

  // The game runs on the recorder, which runs on this window: every game is
  // recorded, and the menu's commands reach the game through it.
  TReplayRecorder Recorder{*this};
  TForm1 Form1;
  TGameMenu Menu;
  TGameDialogs Dialogs;
  TWindowReplays Replays;

  // A world table at `url` (--world): its items in the menu, and the runs
  // waiting in the outbox sent once the window is up.
  void SetWorld(const QUrl& url);
  // File "Export Player Key..." enabled while the player has a key.
  void ShowKeyItems();

  // What the player chose, as kept in the settings file: read when the
  // window is made, written at each change.
  TSettings Settings;
  // Options "Keys...": the dialog, and its keys kept on OK.
  void ChooseKeys();
  void ToggleSound();

  // The day "Daily Challenge" plays next: today's (UTC) unless one is named
  // here (--challenge DAY, "Race Again"), which is used once.
  int32_t NextChallengeDay = NoChallenge;
  // The first game is the day's challenge (--challenge).
  bool StartWithChallenge = false;
  int32_t ChallengeDay() override;
  // Starts `day`'s challenge with the run `replay` holds as its ghost, or
  // shows why that run cannot be raced (another day's, none, not a replay
  // that matches). File "Race Ghost...", --ghost and the world table's
  // "Race" come in here.
  void RaceGhost(const std::vector<uint8_t>& replay, int32_t day) { TryRaceGhost(replay, day); }
  // The first challenge races the run in this file (--ghost).
  QString StartGhost;

  // The rest of TPlatform.
  void CloseWindow() override;
  void SetSpeedCheck(bool checked) override;
  void ShowHiScoreEntry(int32_t newScore) override;
  void ShowHiScoreView() override;
  void ShowAbout() override;

 protected:
  bool GamePaused() const override { return Form1.Paused; }
  void ControlPressed(TControl control) override;
  bool Watching() const override { return Replays.Watching(); }
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void ShowWorldTable();
  void SendToWorld();
  void ExportKey();
  void ImportKey();

  void UseSettings();
  // A challenge's end: the score, the day's best, and what next.
  void ChallengeEnded();
  // File "Race Ghost...": the player's best of today, or a replay file.
  void ChooseGhost();
  void StartGhostRace();
  // RaceGhost: false when the run is refused (or nothing can start now).
  bool TryRaceGhost(const std::vector<uint8_t>& replay, int32_t day);

  bool AutoStart_;
  bool Shown_ = false;
  std::unique_ptr<TWorldClient> World_;
  QString WorldName_;  // the last name a run was sent under
  QDate LastGameDay_;  // the day the last game ended
  TDayFolder DayShelf_;
  TDayBests DayBests_{DayShelf_};
  // The ghost of the challenge that ended last, which "Race Again" races.
  std::shared_ptr<const TGhostTrack> RacedGhost_;
};

}  // namespace kestrix
