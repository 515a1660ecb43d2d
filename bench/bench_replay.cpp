// What watching a replay costs: a jump of 10 seconds in a game of three
// minutes (back: the world played again unseen from the start; on: from
// where it stands) until the frame jumped to is shown, and a second of
// watching at 1x, the waits aside (the viewer's clock is a fake one).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "../tests/core/fake_watcher.h"
#include "long_game.h"
#include "replay.h"
#include "replayplayer.h"

using namespace kestrix;
using kestrix::testing::TFakeWatcher;

namespace {

// The jump's own processor time: on a machine shared with other work, the
// wall clock would time the others too.
struct TClock {
  using time_point = std::chrono::nanoseconds;
  static time_point now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  }
};

const TReplayFile& ThreeMinutes() {
  static const std::vector<uint8_t> bytes = kestrix::bench::RecordLongGame(16364).Replay;
  static const TReplayFile file = [] {
    TReplayFile f;
    if (!ReadReplay(bytes, f).empty()) std::abort();
    return f;
  }();
  return file;
}

// From the last seconds of the game, a jump of `seconds`, timed (the
// thread's processor time) from the call to the frame it shows.
void JumpFromTheEnd(benchmark::State& state, int seconds) {
  const TReplayFile& file = ThreeMinutes();
  const size_t from = file.Chunks.size() - 15;
  for (auto _ : state) {
    TFakeWatcher out;
    TReplayPlayer player(file, &out);
    TClock::time_point asked;
    int stage = 0;
    out.OnPump = [&](TFakeWatcher&) {
      if (stage == 0) {
        player.Jump(static_cast<int>(from));  // there, untimed
        stage = 1;
      } else if (stage == 2) {
        asked = TClock::now();
        player.Jump(seconds);
        stage = 3;
      }
    };
    out.OnPresent = [&](const TFrameBuffer&) {
      if (stage == 1 && player.Status().Second > from) stage = 2;
      if (stage == 3) {
        state.SetIterationTime(std::chrono::duration<double>(TClock::now() - asked).count());
        player.Stop();
        stage = 4;
      }
    };
    player.Run();
  }
}

void BM_JumpBack10sIn3Minutes(benchmark::State& state) { JumpFromTheEnd(state, -10); }
BENCHMARK(BM_JumpBack10sIn3Minutes)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_JumpOn10sIn3Minutes(benchmark::State& state) { JumpFromTheEnd(state, 10); }
BENCHMARK(BM_JumpOn10sIn3Minutes)->UseManualTime()->Unit(benchmark::kMillisecond);

// Ten seconds of watching at 1x, reported a second each: the frames drawn
// and handed over, the pacing's reads and steps, the viewer's events.
void BM_WatchSecondAt1x(benchmark::State& state) {
  const TReplayFile& file = ThreeMinutes();
  for (auto _ : state) {
    TFakeWatcher out;
    TReplayPlayer player(file, &out);
    out.OnPump = [&](TFakeWatcher&) {
      if (player.Status().Second > 10) player.Stop();
    };
    player.Run();
  }
  state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_WatchSecondAt1x)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
