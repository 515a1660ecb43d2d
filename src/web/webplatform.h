// The game in a browser tab: the core's platform served by emscripten's HTML5
// API and the page's own small script (shell/page.js). The frame loop runs
// as on the desktop; with ASYNCIFY each wait and each look at the messages
// hands the tab back to the browser, which delivers keys, pads, touches and
// menu commands in between.
#pragma once

#include <array>
#include <cstdint>

#include "mainunit.h"
#include "padkeys.h"
#include "platform.h"
#include "shapeunit.h"

namespace kestrix {

// Commands the page sends: the game's menu commands (TMenuCommand, same
// numbers), and after them the browser's own additions (the table as a file,
// both ways).
enum class TWebCommand : int {
  DownloadHiScores = static_cast<int>(TMenuCommand::About) + 1,
  LoadHiScores,  // the file's bytes are waiting in the page
};

class TWebPlatform final : public TPlatform {
 public:
  explicit TWebPlatform(THiScoreStore& store);
  // Start-up in the game's order, then the first game; returns when the
  // player quits.
  void Run();

  TForm1 Form1;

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

  // From the page's events, which arrive while the game waits.
  void Command(TWebCommand command);
  void Key(int virtualKey, bool down);
  void Touch(int virtualKey, bool down);
  void ClearKeys();
  // False while a box has the keyboard, or once the game has ended.
  bool TakesKeys() const { return ModalDepth_ == 0 && !Closed_; }

  // Counters for bench/perf.sh: frames run and shown, and the work they took.
  struct TStats {
    double Frames = 0;
    double Presented = 0;
    double WorkMs = 0;
  };
  const TStats& Stats() const { return Stats_; }

 private:
  void Yield();
  template <typename TShow>
  void Modal(TShow show);
  void ShowHiScores(bool entry, int32_t newScore);
  void ShowMessage(std::string_view text);
  bool Ask(std::string_view question);
  void DownloadHiScores();
  void LoadHiScores();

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
  TStats Stats_;
  // The picture as the canvas takes it, and the frame it was made from: only
  // the rows that changed are converted and handed over.
  std::array<uint32_t, FrameWidth * FrameHeight> Rgba_{};
  std::array<uint16_t, FrameWidth * FrameHeight> Previous_{};
};

}  // namespace kestrix
