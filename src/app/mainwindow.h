// Form1: the game's window. It serves the core's platform interface with Qt:
// the clock, the keyboard, the picture, the menu and the dialogs.
#pragma once

#include <QImage>
#include <QMainWindow>
#include <QWidget>
#include <array>
#include <chrono>
#include <vector>

#include "gamepad.h"
#include "keymap.h"
#include "mainunit.h"
#include "platform.h"
#include "qtrender.h"
#include "keptreplays.h"
#include "replayfolder.h"
#include "replayplayer.h"
#include "replayrecorder.h"

class QAction;

namespace kestrix {

// The client area: the last frame copied in, and the window's own text.
class TGameView : public QWidget {
 public:
  explicit TGameView(QWidget* parent);
  QImage Frame;
  // The 5-6-5 frame that Frame was last converted from.
  TShownFrame Shown;
  bool ShowFrame = false;
  QString Text;
  QPoint TextAt;
  // Set by the first paint that shows a frame: a repaint before the window
  // is exposed paints nothing, so the start-up trace waits for this.
  bool FramePainted = false;

 protected:
  void paintEvent(QPaintEvent*) override;
};

class TMainWindow : public QMainWindow, public TPlatform {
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
  TGameView* View;

  // Where --record writes each game's replay as it ends; empty for none.
  QString RecordPath;
  // Shows a replay's game in the window (File "Watch Replay...", --watch);
  // returns once it has ended. A replay that does not match is reported.
  void WatchReplay(const std::vector<uint8_t>& replay);
  void WatchReplayFile(const QString& path);
  bool Watching() const { return Player_ != nullptr; }

  QAction* NewGame1;
  QAction* WatchReplay1;
  QAction* SaveReplay1;
  QAction* Quit1;
  QAction* N11;
  QAction* N21;
  QAction* N31;
  QAction* N41;
  QAction* Deviceindependentspeed1;
  QAction* HiScores1;
  QAction* About1;

  // TPlatform
  uint32_t GetTickCount() override;
  void Sleep(uint32_t ms) override;
  void WaitUntil(uint32_t tick) override;
  uint64_t ClockSeed() override;
  void ProcessMessages() override;
  void WaitForEvent() override;
  void GetKeyboardState(TKeyboardState& keys) override;
  void PresentFrame(const TFrameBuffer& frame) override;
  void DrawWindowText(int x, int y, std::string_view text) override;
  void Invalidate() override;
  void CloseWindow() override;
  void SetSpeedCheck(bool checked) override;
  void ShowHiScoreEntry(int32_t newScore) override;
  void ShowHiScoreView() override;
  void ShowAbout() override;

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void BuildMenu();
  // `after` sees the dialog once it has closed, before it is destroyed.
  template <typename TDialog, typename TPrepare, typename TAfter, typename... TArgs>
  void ShowModal(TPrepare prepare, TAfter after, TArgs&&... args);
  void FlushDisplay();
  void ClearKeys();
  void TraceFrame(std::chrono::steady_clock::time_point arrived);
  void GameEnded();
  void ChooseReplay();
  void SaveReplay();

  TReplayFolder Shelf_;
  TKeptReplays Kept_;
  TReplayPlayer* Player_ = nullptr;
  bool EntryTaken_ = false;  // the game being played went into the table

  TKeyTracker Keys_;
  TGamepadThread Pads_;
  TPadKeys PadKeys_;
  bool PadsStarted_ = false;
  bool AutoStart_;
  bool Shown_ = false;
  bool Trace_;
  bool FirstFrameTraced_ = false;
  uint32_t TraceSecond_ = 0;
  int TracePresented_ = 0;
  // Microseconds between the frames shown in the current second.
  std::array<uint32_t, 128> TraceGaps_{};
  int64_t TraceLastFrameUs_ = 0;
};

}  // namespace kestrix
