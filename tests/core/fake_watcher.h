// The platform a replay is watched on, as the front-ends behave: a clock that
// moves only while it is waited on (and a little at each read), a WaitUntil
// that sleeps up to the tick asked for but takes one more than a second ahead
// for one already past (as the desktop and the browser do), and counts of
// every clock read, wait and event pump, so a watcher that spins shows as a
// count that runs away, not as a hung test.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform.h"
#include "shapeunit.h"

namespace kestrix::testing {

class TFakeWatcher : public TPlatform {
 public:
  uint64_t Micros = 7'000'000'000;  // near the counter's wrap, as a machine up for weeks is
  uint64_t ReadCost = 20;
  // A wait ends this many milliseconds before its tick, as the browser's
  // does where its timer might overshoot the tick.
  uint32_t WakeEarlyMs = 0;
  TKeyboardState Keys{};

  uint64_t Reads = 0;
  uint64_t Waits = 0;
  uint64_t Pumps = 0;
  uint32_t LongestWait = 0;      // the furthest ahead a WaitUntil was asked, in ms
  uint64_t LongestUnpumped = 0;  // the longest time between two pumps, in us
  int Frames = 0;
  std::vector<std::string> Texts;
  // Sees every read and wait: a test's or fuzzer's budget.
  std::function<void(TFakeWatcher&)> OnCall;
  // The viewer's hand: keys and calls into the player, at each pump.
  std::function<void(TFakeWatcher&)> OnPump;
  std::function<void(const TFrameBuffer&)> OnPresent;

  uint32_t Now() const { return static_cast<uint32_t>(Micros / 1000); }
  void Press(int key) { Keys[static_cast<size_t>(key)] = 0x80; }

  uint32_t GetTickCount() override {
    ++Reads;
    if (OnCall) OnCall(*this);
    const uint32_t t = Now();
    Micros += ReadCost;
    return t;
  }
  void Sleep(uint32_t ms) override { Micros += uint64_t{ms} * 1000; }
  void WaitUntil(uint32_t tick) override {
    ++Waits;
    if (OnCall) OnCall(*this);
    const uint32_t ahead = tick - Now();
    if (ahead == 0 || ahead > 1000) return;  // "due already"
    if (ahead > LongestWait) LongestWait = ahead;
    Micros = (Micros / 1000 + ahead - std::min(ahead, WakeEarlyMs)) * 1000;
  }
  uint64_t ClockSeed() override { return 1; }
  void ProcessMessages() override {
    ++Pumps;
    if (LastPump_ != 0 && Micros - LastPump_ > LongestUnpumped) LongestUnpumped = Micros - LastPump_;
    LastPump_ = Micros;
    if (OnPump) OnPump(*this);
  }
  void WaitForEvent() override {
    ++Waits;
    if (OnCall) OnCall(*this);
  }
  void GetKeyboardState(TKeyboardState& keys) override { keys = Keys; }
  void PresentFrame(const TFrameBuffer& frame) override {
    ++Frames;
    if (OnPresent) OnPresent(frame);
  }
  void DrawWindowText(int, int, std::string_view text) override { Texts.emplace_back(text); }
  void Invalidate() override {}
  void CloseWindow() override {}
  void SetSpeedCheck(bool) override {}
  void ShowHiScoreEntry(int32_t) override { Texts.emplace_back("hiscore entry"); }
  void ShowHiScoreView() override { Texts.emplace_back("hiscore view"); }
  void ShowAbout() override { Texts.emplace_back("about"); }

 private:
  uint64_t LastPump_ = 0;
};

}  // namespace kestrix::testing
