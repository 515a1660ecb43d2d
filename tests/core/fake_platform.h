// A platform for playing whole games in tests: a clock that advances as it
// is read, keys and menu commands scripted by message pump, and a record of
// everything the game showed.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "mainunit.h"

namespace kestrix::testing {

class TFakePlatform : public TPlatform {
 public:
  // Time in microseconds; every read of the counter costs ReadCost of it, so
  // the busy wait ends and frames last 11 ms as on a real 1 ms counter.
  uint64_t Micros = 0;
  uint64_t ReadCost = 250;
  uint64_t Seed = 1234;

  TForm1* Form = nullptr;
  // Called at every message pump: the test's hand on the keyboard and menu.
  std::function<void(TFakePlatform&)> OnPump;
  int Pumps = 0;
  TKeyboardState Keys{};

  std::vector<std::string> Log;  // window texts, sleeps, dialogs, closes, in order
  bool Logging = true;
  int Frames = 0;
  uint64_t FrameHash = 14695981039346656037ull;
  bool HashFrames = false;
  bool LastSpeedCheck = false;
  // Sees every frame the game presents.
  std::function<void(const TFrameBuffer&)> OnPresent;

  void Press(int key) { Keys[static_cast<size_t>(key)] = 0x80; }
  void Release(int key) { Keys[static_cast<size_t>(key)] = 0; }
  void Advance(uint64_t ms) { Micros += ms * 1000; }
  uint32_t Now() const { return static_cast<uint32_t>(Micros / 1000); }

  uint32_t GetTickCount() override {
    const uint32_t t = Now();
    Micros += ReadCost;
    return t;
  }
  void Sleep(uint32_t ms) override {
    if (Logging) Log.push_back("sleep " + std::to_string(ms));
    Advance(ms);
    if (OnSleep) OnSleep(*this);
  }
  // The loop still reads the counter through to the frame's end, so a fake
  // that returns at once plays the same frames as a real sleep would.
  void WaitUntil(uint32_t tick) override {
    ++Waits;
    WaitAhead = tick - Now();
    if (OnWaitUntil) OnWaitUntil(*this);
  }
  void WaitForEvent() override {
    ++EventWaits;
    if (OnWait) OnWait(*this);
  }
  // Called while a paused game waits: events arrive there too.
  std::function<void(TFakePlatform&)> OnWait;
  // Called in the waits for a frame's end and in sleeps: a real platform may
  // run events there (a window's close, say), outside the message pump.
  std::function<void(TFakePlatform&)> OnWaitUntil;
  std::function<void(TFakePlatform&)> OnSleep;
  int Waits = 0;
  uint32_t WaitAhead = 0;  // how far ahead of the counter the last wait was asked for
  int EventWaits = 0;
  uint64_t ClockSeed() override { return Seed; }
  void ProcessMessages() override {
    ++Pumps;
    if (OnPump) OnPump(*this);
  }
  void GetKeyboardState(TKeyboardState& keys) override { keys = Keys; }
  void PresentFrame(const TFrameBuffer& frame) override {
    ++Frames;
    if (OnPresent) OnPresent(frame);
    if (HashFrames) {
      const uint16_t* px = frame.Data();
      for (size_t i = 0; i < size_t{FrameWidth} * FrameHeight; i += 4) {
        uint64_t word;
        std::memcpy(&word, px + i, sizeof word);
        FrameHash = (FrameHash ^ word) * 1099511628211ull;
      }
    }
  }
  void DrawWindowText(int x, int y, std::string_view text) override {
    if (Logging) Log.push_back("text " + std::to_string(x) + "," + std::to_string(y) + " " + std::string(text));
  }
  void Invalidate() override { if (Logging) Log.push_back("invalidate"); }
  void CloseWindow() override {
    if (Logging) Log.push_back("close");
    // Closing the main window runs its close handler, as the platform does.
    if (Form) Form->FormClose();
  }
  void SetSpeedCheck(bool checked) override { LastSpeedCheck = checked; }
  // Each frame's sound marks, with the frames shown before them.
  std::vector<std::pair<int, uint32_t>> Sounds;
  void PlaySounds(uint32_t events) override {
    if (Logging) Sounds.emplace_back(Frames, events);
  }
  void ShowHiScoreEntry(int32_t score) override { if (Logging) Log.push_back("hiscore entry " + std::to_string(score)); }
  void ShowHiScoreView() override { if (Logging) Log.push_back("hiscore view"); }
  void ShowAbout() override { if (Logging) Log.push_back("about"); }
};

}  // namespace kestrix::testing
