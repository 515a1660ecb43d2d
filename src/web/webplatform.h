// The game in a browser tab: the core's platform served by emscripten's HTML5
// API and the page's own script (shell/page.js and its modules). The frame
// loop runs as on the desktop; with ASYNCIFY each wait and each look at the
// messages hands the tab back to the browser, which delivers keys, pads,
// touches and menu commands in between. Its work is cut by job:
//   webplatform.cpp   start-up, clock, waits, commands, presentation
//   webinput.cpp      keys, pads and touches
//   webdialogs.cpp    the boxes: messages, questions, HI SCORES, About
//   webtable.cpp      the table as a file, both ways
//   webreplay.cpp     replays: kept, saved, shared and watched
//   websettings.cpp   what the page remembers, the Keys box, the sounds
//   pagebindings.cpp  what the page calls (pagebindings.h: the numbers)
//   webstore.cpp      hiscore.txt in IndexedDB
//   webchallenge.cpp  the daily challenge's day, its end and its day's best
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "keybindings.h"
#include "mainunit.h"
#include "padkeys.h"
#include "pagebindings.h"
#include "platform.h"
#include "replayfrontend.h"
#include "replayrecorder.h"
#include "settings.h"
#include "shapeunit.h"
#include "sound.h"
#include "webchallenge.h"
#include "webshelf.h"

namespace kestrix {

class TWebPlatform final : public TPlatform, private TReplayScreen {
 public:
  explicit TWebPlatform(THiScoreStore& store);
  // The one platform of the page, for the browser's event callbacks.
  static TWebPlatform& Current() { return *Current_; }
  static bool Exists() { return Current_ != nullptr; }
  // Start-up in the game's order, then the first game; returns when the
  // player quits.
  void Run();

  // Every game runs on the recorder, which hands each reading on to this
  // platform and keeps the last game's replay; it comes before the form,
  // which is built on it.
  TReplayRecorder Recorder{*this};
  TForm1 Form1;

  uint32_t GetTickCount() override;
  void Sleep(uint32_t ms) override;
  void WaitUntil(uint32_t tick) override;
  uint64_t ClockSeed() override;
  // Today (UTC) by the browser's calendar, or the day raced again
  // (webchallenge.cpp).
  int32_t ChallengeDay() override;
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
  void PlaySounds(uint32_t events) override;

  // The player's keys: the game sees the physical keys through them.
  TKeyBindings Bindings;
  // A key that runs something (a camera preset, the sound switch) went down.
  void ControlPressed(TControl control);
  // The player's key or touch: the browser lets the audio start now.
  void UnlockSound();

  // From the page's events, which arrive while the game waits.
  void Command(TWebCommand command);
  void Key(int virtualKey, bool down);
  void Touch(int virtualKey, bool down);
  void ClearKeys();
  // A run's replay to race as a ghost in `day`'s challenge (kx_race_ghost).
  void GhostArrived(const uint8_t* bytes, size_t size, int32_t day);
  // False while a box has the keyboard, or once the game has ended.
  bool TakesKeys() const { return ModalDepth_ == 0 && !Closed_; }
  // While a replay is watched the keys are the viewer's (replayplayer.h); the
  // page's items and touch controls for it press the same keys.
  bool Watching() const { return Replays_.Watching(); }

  // Counters for bench/perf.sh: frames run and shown, and the work they took.
  struct TStats {
    double Frames = 0;
    double Presented = 0;
    double WorkMs = 0;
  };
  const TStats& Stats() const { return Stats_; }

  // A line in the browser's console, under ?trace.
  static bool Tracing();
  static void Trace(std::string_view line);
  // Ends the game's wait for an event: something it reads has changed.
  void Wake();

 private:
  static TWebPlatform* Current_;
  void ListenToInput();
  bool PadPluggedIn() const;
  void Yield();
  template <typename TShow>
  void Modal(TShow show);
  void InModal(const std::function<void()>& show);
  void ShowHiScores(bool entry, int32_t newScore);
  void ShowMessage(std::string_view text);
  bool Ask(std::string_view question);
  void DownloadHiScores();
  void LoadHiScores();

  // Settings, keys and sounds (websettings.cpp).
  void LoadSettings();
  void SaveSettings();
  void ShowPresetKeys();
  void ToggleSound();
  // The game waits for the player: the audio stops once what plays has ended.
  void HushSound();
  void RememberSpeed(bool on);
  void DefaultName();
  void RememberName();
  void ChooseKeys();
  TSettings Settings_;
  TSoundBank Sounds_;

  // Replays (webreplay.cpp): the rules are TReplayFrontEnd's, the page shows them.
  void GameEnded();
  void PruneReplays();
  void SaveReplay();
  void ShareReplay();
  void ChooseReplay();
  void WatchWaitingReplay();
  void WatchLinkedReplay();
  void ShowWorldTable();
  void SendToWorld();
  void ExportPlayerKey();
  void ImportPlayerKey();
  void ShowWatching(bool on) override;
  void ShowWatchingStatus(std::string_view line, const TReplayStatus& status) override;
  void ShowReplayMessage(const std::string& message) override { ShowMessage(message); }
  void Watched(const TReplayResult& result) override;
  bool Closing() const override { return Closed_; }
  // The table's games kept beside it, in IndexedDB.
  TIndexedDbShelf Shelf_;
  TReplayFrontEnd Replays_;
  // The daily challenge (webchallenge.cpp): its end, the days' best runs,
  // and the day "Race Again" plays, used once.
  void ChallengeEnded();
  TWebDayShelf DayShelf_;
  TDayBests DayBests_{DayShelf_};
  int32_t NextChallengeDay_ = NoChallenge;
  // File "Race Ghost...": the best of today or a file; a ghost's replay
  // waiting to be raced, and its day.
  void ChooseGhost();
  void RaceWaitingGhost();
  std::vector<uint8_t> GhostWaiting_;
  int32_t GhostDay_ = NoChallenge;

  TKeyboardState Keys_{};
  // Keys that went down since the last snapshot: the browser hands over a
  // quick tap's press and release together, between two frames.
  TKeyboardState Pressed_{};
  TKeyboardState TouchKeys_{};
  TPadKeys PadKeys_;
  bool Yielded_ = false;
  bool Closed_ = false;
  int ModalDepth_ = 0;
  bool FullFrame_ = true;
  std::array<int, 32> Commands_{};
  size_t CommandsRead_ = 0;
  size_t CommandsWritten_ = 0;
  double WorkStart_ = 0;
  // How late a sleep may wake, in ms: about one in eighteen wakes later (WaitUntil).
  double Lateness_ = 0.5;
  TStats Stats_;
  // The picture as the canvas takes it, and the frame it was made from: only
  // the rows that changed are converted and handed over.
  std::array<uint32_t, FrameWidth * FrameHeight> Rgba_{};
  TShownFrame Shown_;
};

// The virtual key of a browser's key by its `code` and its `key` (webinput.cpp).
int VirtualKeyOf(const char* code, const char* key);

// A 5-6-5 pixel as the canvas's bytes R, G, B, A, the top bits copied into
// the low ones so that full intensity stays full.
inline uint32_t Rgba(uint32_t p) {
  const uint32_t r = p >> 11, g = (p >> 5) & 0x3F, b = p & 0x1F;
  return 0xFF000000u | (b << 3 | b >> 2) << 16 | (g << 2 | g >> 4) << 8 | (r << 3 | r >> 2);
}

}  // namespace kestrix
