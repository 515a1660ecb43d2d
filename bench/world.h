// A world for measuring frames: built from a fixed seed, with the car driving
// wide circles through the blocks so that lines of every length and many
// collisions occur. No window; the frame loop's clock is left out.
#pragma once

#include "mainunit.h"

namespace kestrix::bench {

class TBenchPlatform : public TPlatform {
 public:
  uint32_t GetTickCount() override { return Tick++; }
  void Sleep(uint32_t) override {}
  uint64_t ClockSeed() override { return 4242; }
  void ProcessMessages() override {}
  void GetKeyboardState(TKeyboardState&) override {}
  void PresentFrame(const TFrameBuffer&) override {}
  void DrawWindowText(int, int, std::string_view) override {}
  void Invalidate() override {}
  void CloseWindow() override {}
  void SetSpeedCheck(bool) override {}
  void ShowHiScoreEntry(int32_t) override {}
  void ShowHiScoreView() override {}
  void ShowAbout() override {}
  uint32_t Tick = 0;
};

struct TWorld {
  TBenchPlatform Platform;
  TNoStore Store;
  TForm1 Form{Platform, Store};
  int Frame = 0;

  TWorld() {
    Form.FormCreate();
    Form.N21Click();  // a wide view: most of the world on screen
  }

  void Steer() {
    Form.KeyState = {};
    Form.KeyState[vk::Up] = 0x80;
    Form.KeyState[(Frame / 300) % 2 ? vk::Left : vk::Right] = 0x80;
    if (Frame % 500 == 0) Form.KeyState[vk::Control] = 0x80;
    if (Form.Nitros == 0) Form.Nitros = 10;
    ++Frame;
    for (int i = 1; i <= 20; ++i) Form.Counters[i] = (Form.Counters[i] + 1) % i;
    Form.Counters[0] = 30;  // the countdown never runs out here
  }

  // One frame's work as the loop does it, less the clock and the copy.
  void Run() {
    Steer();
    Form.ApplyControls();
    Form.UpdateWorld();
    DrawHud(*Form.FrameBuffer, Form.Score, Form.Counters[0], Form.Nitros, 90);
  }
};

}  // namespace kestrix::bench
