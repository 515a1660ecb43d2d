// The cost of a frame and of its stages, on a world built from a fixed seed
// with the car driving through the blocks, so lines of every length and many
// collisions occur.
#include <benchmark/benchmark.h>

#include "mainunit.h"
#include "random.h"

using namespace kestrix;

namespace {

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

// Glyphs cost what the platform makes them cost; here a box stands for them.
class TBoxPainter : public TTextPainter {
 public:
  void TextOut(uint16_t* pixels, int x, int y, std::string_view text, TColor) override {
    for (int yy = y; yy < y + 14 && yy < FrameHeight; ++yy)
      for (int xx = x; xx < x + 8 * static_cast<int>(text.size()) && xx < FrameWidth; ++xx)
        pixels[yy * FrameWidth + xx] = 0;
  }
};

struct TWorld {
  TBenchPlatform Platform;
  TForm1 Form{Platform};
  TBoxPainter Painter;
  int Frame = 0;

  TWorld() {
    Form.FormCreate();
    FrameBuffer->SetTextPainter(&Painter);
    Form.N21Click();  // a wide view: most of the world on screen
  }
  ~TWorld() { FreeFrameBuffer(); }

  // The car drives in wide circles through the blocks, with a nitro now and then.
  void Steer() {
    Form.KeyState = {};
    Form.KeyState[vk::Up] = 0x80;
    Form.KeyState[(Frame / 300) % 2 ? vk::Left : vk::Right] = 0x80;
    if (Frame % 500 == 0) Form.KeyState[vk::Control] = 0x80;
    if (Form.Nitros == 0) Form.Nitros = 10;
    ++Frame;
    for (int i = 1; i <= 20; ++i) Form.Counters[i] = (Form.Counters[i] + 1) % i;
  }
};

void BM_WholeFrame(benchmark::State& state) {
  TWorld w;
  for (auto _ : state) {
    w.Steer();
    w.Form.ApplyControls();
    w.Form.UpdateWorld();
    DrawHud(w.Form.Score, w.Form.Counters[0], w.Form.Nitros, 90);
    benchmark::DoNotOptimize(FrameBuffer->Data());
    ClearFrameBuffer();
  }
}
BENCHMARK(BM_WholeFrame);

void BM_Geometry(benchmark::State& state) {
  TWorld w;
  for (int i = 0; i < 200; ++i) {
    w.Steer();
    w.Form.ApplyControls();
    w.Form.UpdateWorld();
  }
  for (auto _ : state) {
    for (auto& row : w.Form.Grid)
      for (auto& g : row) {
        g.Place({g.X, g.Y, g.Z}, g.Roll, g.Heading, g.Spin);
        g.Project(w.Form.Camera);
      }
    for (auto& b : w.Form.Blocks) {
      b.Place({b.X, b.Y, b.Z}, b.Roll, b.Heading, b.Spin);
      b.Project(w.Form.Camera);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Geometry);

void BM_Lines(benchmark::State& state) {
  TWorld w;
  for (int i = 0; i < 200; ++i) {
    w.Steer();
    w.Form.ApplyControls();
    w.Form.UpdateWorld();
  }
  for (auto _ : state) {
    for (auto& row : w.Form.Grid)
      for (auto& g : row) g.DrawEdges();
    for (auto& b : w.Form.Blocks) b.DrawEdges();
    w.Form.Car.DrawEdges();
    benchmark::DoNotOptimize(FrameBuffer->Data());
  }
}
BENCHMARK(BM_Lines);

void BM_Hud(benchmark::State& state) {
  TWorld w;
  for (auto _ : state) DrawHud(0, 5, 10, 90);
}
BENCHMARK(BM_Hud);

void BM_Clear(benchmark::State& state) {
  TWorld w;
  for (auto _ : state) {
    ClearFrameBuffer();
    benchmark::DoNotOptimize(FrameBuffer->Data());
  }
}
BENCHMARK(BM_Clear);

}  // namespace

BENCHMARK_MAIN();
