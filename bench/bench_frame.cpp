// The cost of a frame and of its stages.
#include <benchmark/benchmark.h>

#include <QImage>

#include "../tests/core/recorded_game.h"
#include "qtrender.h"
#include "replayfile.h"
#include "replayfrontend.h"
#include "sound.h"
#include "world.h"

using namespace kestrix;
using kestrix::bench::TWorld;

namespace {

void Warm(TWorld& w) {
  for (int i = 0; i < 300; ++i) {
    w.Run();
    w.Form.FrameBuffer->Fill(0);
  }
}

// Everything a frame does but wait: controls, world, HUD, the conversion that
// presenting needs, and the clear.
void BM_WholeFrame(benchmark::State& state) {
  TWorld w;
  QImage out(FrameWidth, FrameHeight, QImage::Format_RGB32);
  Warm(w);
  for (auto _ : state) {
    w.Run();
    ConvertFrame(w.Form.FrameBuffer->Data(), out);
    w.Form.FrameBuffer->Fill(0);
  }
}
BENCHMARK(BM_WholeFrame);

// The ghost of the corpus's run of 2025-03-14, its game played through once
// as File "Race Ghost..." does, then laid end to end so that it drives
// through every frame measured (at its end it would stand).
std::shared_ptr<const TGhostTrack> BenchGhost(int32_t& day) {
  ParseChallengeDay("2025-03-14", day);
  std::vector<uint8_t> bytes;
  ReadReplayFile(KESTRIX_REPLAYS "/race-2025-03-14.kxr", bytes);
  std::shared_ptr<const TGhostTrack> read;
  if (!ReadGhost(bytes, day, read).empty()) return nullptr;
  auto track = std::make_shared<TGhostTrack>(*read);
  while (track->Frames.size() < 200000)
    track->Frames.insert(track->Frames.end(), read->Frames.begin(), read->Frames.end());
  return track;
}

// BM_WholeFrame in the day's challenge, with a ghost beside or none: the
// ghost's car placed and drawn through the player's camera, and its line.
void ChallengeFrame(benchmark::State& state, bool withGhost) {
  int32_t day = 0;
  std::shared_ptr<const TGhostTrack> ghost = BenchGhost(day);
  if (!ghost) return state.SkipWithError("no ghost");
  TWorld w;
  w.Form.BuildChallenge(day, withGhost ? ghost : nullptr);
  w.Form.N21Click();
  QImage out(FrameWidth, FrameHeight, QImage::Format_RGB32);
  Warm(w);
  for (auto _ : state) {
    w.Run();
    w.Form.GhostFrame();
    w.Form.DrawGhostLine();
    ConvertFrame(w.Form.FrameBuffer->Data(), out);
    w.Form.FrameBuffer->Fill(0);
  }
}
void BM_ChallengeFrame(benchmark::State& state) { ChallengeFrame(state, false); }
void BM_GhostFrame(benchmark::State& state) { ChallengeFrame(state, true); }
BENCHMARK(BM_ChallengeFrame);
BENCHMARK(BM_GhostFrame);

// What choosing a ghost costs once: its replay read and its game of 1419
// frames played without a picture, its track taken.
void BM_ReadGhost(benchmark::State& state) {
  int32_t day = 0;
  ParseChallengeDay("2025-03-14", day);
  std::vector<uint8_t> bytes;
  ReadReplayFile(KESTRIX_REPLAYS "/race-2025-03-14.kxr", bytes);
  for (auto _ : state) {
    std::shared_ptr<const TGhostTrack> ghost;
    benchmark::DoNotOptimize(ReadGhost(bytes, day, ghost));
  }
}
BENCHMARK(BM_ReadGhost)->Unit(benchmark::kMillisecond);

void BM_Update(benchmark::State& state) {
  TWorld w;
  Warm(w);
  for (auto _ : state) {
    w.Steer();
    w.Form.ApplyControls();
    w.Form.UpdateWorld();
    w.Form.FrameBuffer->Fill(0);
  }
}
BENCHMARK(BM_Update);

void BM_Geometry(benchmark::State& state) {
  TWorld w;
  Warm(w);
  for (auto _ : state) {
    for (auto& row : w.Form.Grid)
      for (auto& g : row) {
        g.Place({g.X, g.Y, g.Z}, g.Roll, g.Heading, g.Spin, &w.Form.Angles);
        g.Project(w.Form.Camera, &w.Form.Angles);
      }
    for (auto& b : w.Form.Blocks) {
      b.Place({b.X, b.Y, b.Z}, b.Roll, b.Heading, b.Spin, &w.Form.Angles);
      b.Project(w.Form.Camera, &w.Form.Angles);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Geometry);

void BM_Lines(benchmark::State& state) {
  TWorld w;
  Warm(w);
  w.Form.UpdateWorld();
  TFrameBuffer& fb = *w.Form.FrameBuffer;
  for (auto _ : state) {
    for (auto& row : w.Form.Grid)
      for (auto& g : row) g.DrawEdges(fb);
    for (auto& b : w.Form.Blocks) b.DrawEdges(fb);
    w.Form.Car.DrawEdges(fb);
    w.Form.Target.DrawEdges(fb);
    w.Form.Arrow.DrawEdges(fb);
    benchmark::DoNotOptimize(fb.Data());
  }
}
BENCHMARK(BM_Lines);

void BM_Hud(benchmark::State& state) {
  TWorld w;
  for (auto _ : state) DrawHud(*w.Form.FrameBuffer, 0, 5, 10, 90);
}
BENCHMARK(BM_Hud);

void BM_PresentConversion(benchmark::State& state) {
  TWorld w;
  Warm(w);
  w.Run();
  QImage out(FrameWidth, FrameHeight, QImage::Format_RGB32);
  for (auto _ : state) {
    ConvertFrame(w.Form.FrameBuffer->Data(), out);
    benchmark::DoNotOptimize(out.constBits());
  }
}
BENCHMARK(BM_PresentConversion);

// A frame the same as the last one shown, as most are while the car stands:
// every row compared, none converted.
void BM_UnchangedFrame(benchmark::State& state) {
  TWorld w;
  Warm(w);
  w.Run();
  QImage out(FrameWidth, FrameHeight, QImage::Format_RGB32);
  TShownFrame shown;
  const TFrameBuffer& frame = *w.Form.FrameBuffer;
  ConvertChangedRows(frame, shown, out, true);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ConvertChangedRows(frame, shown, out, false));
  }
}
BENCHMARK(BM_UnchangedFrame);

void BM_Clear(benchmark::State& state) {
  TWorld w;
  for (auto _ : state) {
    w.Form.FrameBuffer->Fill(0);
    benchmark::DoNotOptimize(w.Form.FrameBuffer->Data());
  }
}
BENCHMARK(BM_Clear);

}  // namespace

// What recording adds to a frame: the recorder's part in the loop's reads of
// the clock and the keys (a key change every 30 frames, as in brisk play),
// and once a second the checksum of the world.
void BM_RecordFrame(benchmark::State& state) {
  struct TClock : kestrix::bench::TBenchPlatform {
    uint32_t GetTickCount() override { return Now; }
    uint32_t Now = 0;
  } clock;
  kestrix::testing::TRecordedGame game(clock);
  TReplayRecorder& recorder = game.Recorder;
  game.Form.FormCreate();
  game.Form.Running = true;  // as the loop sets it before its first frame
  TKeyboardState keys{};
  uint32_t frame = 0;
  for (auto _ : state) {
    const uint32_t start = recorder.FrameStart();
    recorder.ProcessMessages();
    keys[vk::Up] = (frame / 30) % 2 ? 0x80 : 0;
    recorder.GetKeyboardState(keys);
    clock.Now += FrameTicks;
    recorder.WaitFrameEnd(start);
    ++frame;
  }
}
BENCHMARK(BM_RecordFrame);

// The effects made at start, all of them.
void BM_SoundBank(benchmark::State& state) {
  for (auto _ : state) {
    TSoundBank bank;
    benchmark::DoNotOptimize(bank);
  }
}
BENCHMARK(BM_SoundBank)->Unit(benchmark::kMillisecond);

// One second of the audio device's samples, in its usual blocks of 512, with
// every effect playing over and over: the mixing's worst.
void BM_SoundSecond(benchmark::State& state) {
  const TSoundBank bank;
  TSoundMixer mixer(bank);
  std::array<int16_t, 512> block{};
  for (auto _ : state) {
    for (int i = 0; i < SoundRate / 512; ++i) {
      if (i % 8 == 0) mixer.Trigger(0x1F);
      mixer.Mix(block);
      benchmark::DoNotOptimize(block);
    }
  }
}
BENCHMARK(BM_SoundSecond);

BENCHMARK_MAIN();
