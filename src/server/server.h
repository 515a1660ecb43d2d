// The world table over HTTP: runs come in as replay files and are played
// again before they are stored; the table goes out as JSON.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "checkpool.h"
#include "http.h"
#include "ratelimit.h"
#include "replayfile.h"
#include "sitefiles.h"
#include "store.h"
#include "table.h"

namespace kestrix::server {

struct TServerOptions {
  std::string Host = "127.0.0.1";
  int Port = 8080;           // 0: any free one
  std::string Site;          // the browser's game, served at /, or none
  uint32_t RateLimit = 6;    // runs a minute from one address; 0: no limit
  size_t CheckThreads = 0;   // 0: one a core
  size_t CheckQueue = 16;    // runs waiting beyond the busy threads
  size_t StoreThreads = 4;   // reading single runs and replays from the store
  THttpOptions Http;         // its bounds, threads and TLS (the log line is the server's own)
  std::string RedirectHost;     // plain HTTP there sends browsers to HTTPS
  int RedirectPort = -1;        // -1: none; 0: any free one
  bool ForwardedFor = false;  // the address is the load balancer's X-Forwarded-For
  int RefreshMs = 1000;       // how often other servers' runs are looked for
  std::FILE* Log = stderr;    // one line a request; null: none
  // Now, in ms since 1970-01-01 UTC: when a run was sent, and which days'
  // challenges are open. The tests give their own.
  std::function<int64_t()> Clock = NowMs;
};

// A day's challenge takes runs from its start until a day after its end
// (UTC), so that the day is a whole day in every time zone.
inline constexpr int64_t DayMs = 86400000;
inline constexpr int64_t ChallengeOpenDays = 2;

// Longest a game can be played for: four hours, of frames a frame's ticks
// long at least.
inline constexpr uint32_t MaxSeconds = 4 * 3600;
inline constexpr uint32_t MaxFrames = MaxSeconds * 1000 / FrameTicks;
inline constexpr size_t MaxBody = 256 * 1024;

// Plays a replay ReadReplay has read again, on any of the pool's threads.
TReplayResult CheckRun(const TReplayFile& file);

class TServer {
 public:
  TServer(TRunStore& store, TServerOptions options);
  ~TServer();

  // Binds the address; returns the port (the one picked for 0). Throws.
  int Bind();
  // The redirecting port's, after Bind; -1 for none.
  int RedirectPort() const { return RedirectPort_; }
  // Serves until Stop.
  void Run();
  void Stop();

  TCheckPool& Pool() { return Pool_; }
  TTable& Table() { return Table_; }
  THttpServer& Http() { return *Http_; }

 private:
  // A run on its way in: the replay's bytes as they came, the name and the
  // signature they came with, then their hash and the replay as read (its
  // chunks point into the bytes).
  struct TArrival {
    std::string Body;
    std::string Name;
    std::string Player;
    std::string Signature;
    THash Hash{};
    TReplayFile File;
    std::span<const uint8_t> Bytes() const {
      return {reinterpret_cast<const uint8_t*>(Body.data()), Body.size()};
    }
  };

  void Handle(THttpRequest&& request, THttpReply reply);
  // Answers with what `answer` finds in the store, on the store's pool.
  void FromStore(THttpReply reply, std::function<THttpResponse()> answer);
  THttpResponse RunOrReplay(int64_t id, bool replay);
  THttpResponse PlayerPage(const std::string& player);
  // GET /api/challenges and /api/challenges/YYYY-MM-DD/runs.
  void Challenges(const THttpRequest& request, THttpReply& reply);
  // A run sent: its request is checked here, the store is asked on the
  // store's pool whether it knows the replay (Look), and only a new one is
  // played again on the check pool and stored (CheckAndAdd).
  void Submit(THttpRequest&& request, THttpReply reply);
  void Look(const std::shared_ptr<TArrival>& arrival, const THttpReply& reply);
  void CheckAndAdd(const TArrival& arrival, const THttpReply& reply);
  void Unreachable(const THttpReply& reply, const std::exception& e);
  void Refresher();

  TRunStore& Store_;
  TServerOptions Options_;
  TTable Table_;
  TRateLimit Limit_;
  std::unique_ptr<TSiteFiles> SiteFiles_;
  // The connections outlive the pools: a job ending after Stop still hands
  // its answer to a connection that is there.
  std::unique_ptr<THttpServer> Http_;
  int RedirectPort_ = -1;
  TCheckPool Pool_;
  TCheckPool StorePool_;
  std::mutex StopMutex_;
  std::condition_variable StopWake_;
  bool Stopping_ = false;
  std::thread Refresh_;
};

}  // namespace kestrix::server
