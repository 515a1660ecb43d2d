// Plays a long scripted game on the fake platform and prints one hash a frame
// of everything the game computed: the world's integers, every shape's
// screen points and the frame buffer. The same program built for another
// processor must print the same lines; the first line that differs is the
// first frame at which its arithmetic went another way.
//   replay [frames] [--time]   (default 100000; --time prints the cost of a
//                               frame instead of the hashes)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../core/autopilot.h"
#include "../core/fake_platform.h"
#include "mainunit.h"

using namespace kestrix;
using kestrix::testing::TFakePlatform;

namespace {

// FNV-1a over 64-bit words, four lanes so the frame buffer is not one long
// chain of multiplies.
struct THash {
  uint64_t Lanes[4] = {14695981039346656037ull, 1, 2, 3};
  void Add(uint64_t v, int lane = 0) { Lanes[lane] = (Lanes[lane] ^ v) * 1099511628211ull; }
  void AddInts(int32_t a, int32_t b = 0, int32_t c = 0) {
    Add(static_cast<uint32_t>(a) | uint64_t{static_cast<uint32_t>(b)} << 32);
    Add(static_cast<uint32_t>(c));
  }
  uint64_t Value() const { return Lanes[0] ^ Lanes[1] * 3 ^ Lanes[2] * 5 ^ Lanes[3] * 7; }
};

void AddObject(THash& h, const TGameObject& o) {
  h.AddInts(o.X, o.Y, o.Z);
  h.AddInts(o.VX, o.VY, o.VZ);
  h.AddInts(o.RollRate, o.HeadingRate, o.SpinRate);
  h.AddInts(o.Speed, o.InView);
  for (int32_t i = 0; i < o.VertexCount(); ++i) {
    const auto& s = o.Screen[static_cast<size_t>(i)];
    h.AddInts(s.X, s.Y, o.Shade[static_cast<size_t>(i)]);
  }
}

class TReplay : public TFakePlatform {
 public:
  TReplay(long frames, bool hash) : Frames_(frames), Hash_(hash) {}

  void PresentFrame(const TFrameBuffer& frame) override {
    ++Frames;
    if (Frames >= Frames_) Form->Quit1Click();
    if (!Hash_) return;
    THash h;
    const uint16_t* px = frame.Data();
    for (size_t i = 0; i < size_t{FrameWidth} * FrameHeight; i += 16)
      for (int lane = 0; lane < 4; ++lane) {
        uint64_t word;
        std::memcpy(&word, px + i + 4 * static_cast<size_t>(lane), sizeof word);
        h.Add(word, lane);
      }
    const TForm1& f = *Form;
    h.AddInts(f.Score, f.Nitros, f.Counters[0]);
    h.AddInts(f.Camera.X, f.Camera.Y, f.Camera.Z);
    h.AddInts(f.Camera.Distance, f.Camera.Reduction);
    AddObject(h, f.Car);
    AddObject(h, f.Target);
    AddObject(h, f.Arrow);
    for (const TGameObject& b : f.Blocks) AddObject(h, b);
    for (const auto& row : f.Grid)
      for (const TGameObject& m : row) AddObject(h, m);
    std::printf("%016llx\n", static_cast<unsigned long long>(h.Value()));
  }

 private:
  long Frames_;
  bool Hash_;
};

uint32_t Next(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

}  // namespace

int main(int argc, char** argv) {
  const long frames = argc > 1 ? std::atol(argv[1]) : 100000;
  const bool timing = argc > 2 && std::strcmp(argv[2], "--time") == 0;
  // No table qualifies a game for the entry dialog: the replay never stops.
  TReplay p(frames, !timing);
  p.Logging = false;
  TNoStore store;
  TForm1 form(p, store);
  form.HiScores[10] = INT32_MAX;
  p.Form = &form;
  form.FormCreate();

  // The script: an autopilot that steers for the target by the integers
  // alone (so it cannot itself tell processors apart), with bursts of nitro,
  // stretches of reversing and circling that ram the blocks, every camera
  // preset and every keypad key of the camera.
  uint32_t dice = 12345;
  int mode = 0, modeLeft = 0;
  p.OnPump = [&](TFakePlatform& fp) {
    fp.Keys.fill(0);
    if (modeLeft-- <= 0) {
      mode = static_cast<int>(Next(dice) % 8);
      modeLeft = 30 + static_cast<int>(Next(dice) % 200);
    }
    switch (mode) {
      case 0:
      case 1:
      case 2:
        fp.Press(vk::Up);
        fp.Press(kestrix::testing::TargetOnTheLeft(form) ? vk::Right : vk::Left);
        if (Next(dice) % 50 == 0) fp.Press(vk::Control);
        break;
      case 3:
        fp.Press(vk::Down);
        fp.Press(Next(dice) % 2 ? vk::Left : vk::Right);
        break;
      case 4:
        fp.Press(vk::Up);
        fp.Press(vk::Left);
        fp.Press(vk::Control);
        break;
      case 5:
        fp.Press(vk::Numpad0 + 1 + static_cast<int>(Next(dice) % 8));
        fp.Press(vk::Up);
        break;
      case 6:
        if (modeLeft % 40 == 0) {
          switch (Next(dice) % 4) {
            case 0:
              form.N11Click();
              break;
            case 1:
              form.N21Click();
              break;
            case 2:
              form.N31Click();
              break;
            default:
              form.N41Click();
              break;
          }
        }
        fp.Press(vk::Up);
        break;
      default:
        break;  // idle: the blocks settle
    }
  };
  uint64_t game = 1;
  int32_t catches = 0;
  const auto began = std::chrono::steady_clock::now();
  form.FormActivate();
  catches += form.Score;
  while (p.Frames < frames) {
    p.Seed = ++game;
    form.NewGame1Click();
    catches += form.Score;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  if (timing) std::printf("frame-us=%.1f\n", seconds * 1e6 / static_cast<double>(p.Frames));
  std::fprintf(stderr, "%d frames, %llu games, %d catches\n", p.Frames,
               static_cast<unsigned long long>(game), catches);
  return 0;
}
