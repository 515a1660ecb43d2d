// What a run costs the world table before it is stored: the check of its
// player's signature beside the replay's check (the game played again);
// and what it costs the ranking once stored, in a table of a million.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "ranking.h"
#include "server.h"
#include "signature.h"
#include "signing_player.h"
#include "table.h"

namespace {

using namespace kestrix::server;

std::vector<uint8_t> Drive() {
  std::ifstream in(KESTRIX_REPLAYS "/drive.kxr", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A player's key and a signature over the run, made once.
struct TSigned {
  kestrix::server::test::TTestPlayer Player;
  std::string Signature = Player.Sign("Bench", Drive());
  std::string Message = SignedMessage("Bench", HashReplay(Drive()));
};

void BM_SignatureCheck(benchmark::State& state) {
  static const TSigned run;
  for (auto _ : state)
    benchmark::DoNotOptimize(SignatureHolds(run.Player.Key(), run.Signature, run.Message));
}
BENCHMARK(BM_SignatureCheck);

// drive.kxr is a game of 17 seconds; a check scales with the frames played.
void BM_ReplayCheck(benchmark::State& state) {
  static const std::vector<uint8_t> drive = Drive();
  for (auto _ : state) {
    // Read and played, as the server does with a run it has not seen.
    kestrix::TReplayFile file;
    if (!kestrix::ReadReplay(drive, file).empty()) std::abort();
    benchmark::DoNotOptimize(CheckRun(file));
  }
}
BENCHMARK(BM_ReplayCheck)->Unit(benchmark::kMillisecond);

// A run of the made-up table's player p, as server_seed makes them.
TRun SeedRun(int64_t id, int64_t player, int32_t score) {
  TRun run;
  run.Id = id;
  run.Name = "Seed ";
  run.Name += std::to_string(player);
  run.Score = score;
  run.Frames = 3000;
  run.Seconds = 40;
  run.Rules = 1;
  run.Submitted = 1700000000000 + id * 1000;
  std::string key = std::to_string(player);
  key.resize(43, 'k');
  run.Player = key;
  std::string signature = std::to_string(player);
  signature.resize(85, 's');
  run.Signature = signature + 'g';
  return run;
}

// A player of a table of state.range(0) beating their best, published as
// the table publishes it, the last version let go of and reclaimed: the
// ranking's whole share of a run that arrives.
void BM_RankingARun(benchmark::State& state) {
  const int64_t players = state.range(0);
  TRanking ranking;
  for (int64_t p = 0; p < players; ++p)
    ranking.Load(SeedRun(p + 1, p, static_cast<int32_t>((p * 7919) % 60)));
  ranking.Build();
  uint64_t held = ranking.Publish();
  int64_t id = players;
  uint64_t x = 88172645463325252ull;
  std::vector<TRun> runs;
  for (int i = 0; i < 4096; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    runs.push_back(SeedRun(++id, static_cast<int64_t>(x % static_cast<uint64_t>(players)), 60 + i));
  }
  size_t next = 0;
  for (auto _ : state) {
    TRun& run = runs[next++ % runs.size()];
    run.Id = ++id;
    run.Score += 4096;  // better than the last time round
    ranking.Apply(run);
    const uint64_t version = ranking.Publish();
    ranking.Released(held);
    held = version;
    ranking.Reclaim();
  }
  const TRankingUsage usage = ranking.Usage();
  state.counters["height"] = ranking.Height(ranking.Root());
  state.counters["entry_MB"] = static_cast<double>(usage.EntryBytes) / 1e6;
  state.counters["node_MB"] = static_cast<double>(usage.NodeBytes) / 1e6;
  state.counters["index_MB"] = static_cast<double>(usage.IndexBytes) / 1e6;
}
BENCHMARK(BM_RankingARun)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// GET /api/runs?limit=100&offset=N made afresh (a new version's first
// asking) from a table of a million: the deep page costs what the first does.
void BM_PageAt(benchmark::State& state) {
  static const auto ranking = [] {
    auto r = std::make_shared<TRanking>();
    for (int64_t p = 0; p < 1000000; ++p)
      r->Load(SeedRun(p + 1, p, static_cast<int32_t>((p * 7919) % 60)));
    r->Build();
    return r;
  }();
  static const uint64_t version = ranking->Publish();
  for (auto _ : state) {
    const TSnapshot snapshot(ranking, ranking->Root(), version, 1);
    benchmark::DoNotOptimize(snapshot.Page(static_cast<size_t>(state.range(0)), 100));
  }
}
BENCHMARK(BM_PageAt)->Arg(0)->Arg(900000)->Unit(benchmark::kMicrosecond);

// GET /api/challenges/DAY/runs?limit=100 made afresh from a day's table
// of state.range(0) players: a day's page costs what a classic page of that
// many does. The counter is what each day's table takes resident beside its
// runs, from a year of days of 10 players each made once and kept (run it
// alone, --benchmark_filter=DayPage, for memory no other bench let go of).
void BM_DayPage(benchmark::State& state) {
  static const double perDay = [] {
    constexpr int32_t Days = 365;
    const auto resident = [] {
      std::ifstream statm("/proc/self/statm");
      size_t pages = 0, rss = 0;
      statm >> pages >> rss;
      return static_cast<double>(rss) * 4096;
    };
    const double before = resident();
    static std::vector<std::shared_ptr<const TSnapshot>> year;
    for (int32_t d = 0; d < Days; ++d) {
      auto r = std::make_shared<TRanking>();
      for (int64_t p = 0; p < 10; ++p) r->Load(SeedRun(d * 10 + p + 1, p, static_cast<int32_t>(p)));
      r->Build();
      const uint64_t version = r->Publish();
      year.push_back(std::make_shared<const TSnapshot>(r, r->Root(), version, 1, 20000 + d));
    }
    return (resident() - before) / Days;
  }();
  auto ranking = std::make_shared<TRanking>();
  for (int64_t p = 0; p < state.range(0); ++p)
    ranking->Load(SeedRun(p + 1, p, static_cast<int32_t>((p * 7919) % 60)));
  ranking->Build();
  const uint64_t version = ranking->Publish();
  for (auto _ : state) {
    const TSnapshot snapshot(ranking, ranking->Root(), version, 1, 20455);
    benchmark::DoNotOptimize(snapshot.Page(0, 100));
  }
  state.counters["day_KB"] = perDay / 1024;
}
BENCHMARK(BM_DayPage)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
