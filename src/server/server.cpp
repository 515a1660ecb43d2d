#include "server.h"

#include <httplib.h>

#include <charconv>
#include <ctime>
#include <future>
#include <nlohmann/json.hpp>

#include "names.h"

namespace kestrix::server {

// Each check is a game of its own that shares nothing with another: the
// pool runs as many at once as it has threads.
TReplayCheck CheckRun(std::span<const uint8_t> bytes) { return CheckReplay(bytes); }

namespace {

void Json(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json");
}

void Error(httplib::Response& res, int status, const std::string& message) {
  Json(res, status, nlohmann::json{{"error", message}}.dump(-1, ' ', false,
                                                           nlohmann::json::error_handler_t::replace));
}

bool ParseCount(const std::string& text, size_t& value) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && p == end && !text.empty();
}

std::string Address(const httplib::Request& req, bool forwarded) {
  if (forwarded && req.has_header("X-Forwarded-For")) {
    // The balancer appends the address it saw: the last one is the one to trust.
    std::string list = req.get_header_value("X-Forwarded-For");
    const size_t comma = list.rfind(',');
    std::string last = comma == std::string::npos ? list : list.substr(comma + 1);
    const size_t start = last.find_first_not_of(' ');
    const size_t end = last.find_last_not_of(' ');
    if (start != std::string::npos) return last.substr(start, end - start + 1);
  }
  return req.remote_addr;
}

// What the header says of the game's length, read before anything else.
bool TooLong(std::span<const uint8_t> bytes) {
  if (bytes.size() < 20 || !std::equal(bytes.begin(), bytes.begin() + 4, "KXRP")) return false;
  auto u32 = [&](size_t at) {
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
  };
  return u32(16) > MaxSeconds || u32(12) > MaxFrames;
}

std::string Now() {
  char text[32];
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

}  // namespace

TServer::TServer(TRunStore& store, TServerOptions options)
    : Store_(store),
      Options_(std::move(options)),
      Table_(store),
      Pool_(Options_.CheckThreads ? Options_.CheckThreads : std::max(1u, std::thread::hardware_concurrency()),
            Options_.CheckQueue),
      Limit_(Options_.RateLimit),
      Http_(std::make_unique<httplib::Server>()) {
  Table_.Refresh();
  Routes();
  Refresh_ = std::thread([this] { Refresher(); });
}

TServer::~TServer() {
  Stop();
  Refresh_.join();
}

int TServer::Bind() {
  if (Options_.Port == 0) {
    const int port = Http_->bind_to_any_port(Options_.Host);
    if (port <= 0) throw std::runtime_error("Cannot listen on " + Options_.Host);
    return port;
  }
  if (!Http_->bind_to_port(Options_.Host, Options_.Port))
    throw std::runtime_error("Cannot listen on " + Options_.Host + ":" + std::to_string(Options_.Port));
  return Options_.Port;
}

void TServer::Run() { Http_->listen_after_bind(); }

void TServer::Stop() {
  {
    std::lock_guard lock(StopMutex_);
    Stopping_ = true;
  }
  StopWake_.notify_all();
  Http_->stop();
}

// Runs other servers on the same database took, and runs hidden or shown
// by hand, reach this server's table within a refresh.
void TServer::Refresher() {
  if (!Options_.Site.empty()) SiteFiles_.Warm(Options_.Site);
  std::unique_lock lock(StopMutex_);
  while (!StopWake_.wait_for(lock, std::chrono::milliseconds(Options_.RefreshMs),
                             [this] { return Stopping_; })) {
    lock.unlock();
    try {
      Table_.Refresh();
    } catch (const std::exception& e) {
      if (Options_.Log) std::fprintf(Options_.Log, "%s refresh failed: %s\n", Now().c_str(), e.what());
    }
    lock.lock();
  }
}

void TServer::Routes() {
  httplib::Server& http = *Http_;
  // Small answers go out at once, and every open connection has a thread.
  http.set_tcp_nodelay(true);
  const size_t httpThreads = Options_.HttpThreads;
  http.new_task_queue = [httpThreads] { return new httplib::ThreadPool(httpThreads); };
  http.set_keep_alive_max_count(100000);
  http.set_keep_alive_timeout(5);
  http.set_read_timeout(10, 0);
  http.set_write_timeout(10, 0);
  http.set_payload_max_length(MaxBody);

  http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    if (res.status == 413)
      Error(res, 413, "The replay is too large");
    else if (res.status == 404)
      Error(res, 404, "Not found");
    else if (res.status == 400)
      Error(res, 400, "Bad request");
    else
      Error(res, res.status, "The request failed");
  });
  if (Options_.Log) {
    std::FILE* log = Options_.Log;
    http.set_logger([log](const httplib::Request& req, const httplib::Response& res) {
      // No address and no query: the name is in the answer if it was taken.
      std::fprintf(log, "%s %s %s %d %zu\n", Now().c_str(), req.method.c_str(), req.path.c_str(),
                   res.status, res.body.size());
    });
  }

  http.Get("/api/health", [this](const httplib::Request&, httplib::Response& res) {
    const auto snapshot = Table_.Snapshot();
    Json(res, 200, "{\"status\":\"ok\",\"names\":" + std::to_string(snapshot->Ranked.size()) +
                       ",\"schema\":" + std::to_string(SchemaVersionNow) + "}");
  });

  http.Get("/api/runs", [this](const httplib::Request& req, httplib::Response& res) {
    size_t limit = 100;
    size_t offset = 0;
    if ((req.has_param("limit") && !ParseCount(req.get_param_value("limit"), limit)) ||
        (req.has_param("offset") && !ParseCount(req.get_param_value("offset"), offset)))
      return Error(res, 400, "limit and offset are whole numbers");
    limit = std::min<size_t>(limit, 1000);
    Json(res, 200, *Table_.Snapshot()->Page(offset, limit));
  });

  http.Get(R"(/api/runs/(\d{1,18}))", [this](const httplib::Request& req, httplib::Response& res) {
    const auto run = Store_.Find(std::stoll(req.matches[1]));
    if (!run || run->Hidden) return Error(res, 404, "There is no such run");
    Json(res, 200, RunJson(*run, Table_.Snapshot()->RankOf(*run)));
  });

  http.Get(R"(/api/runs/(\d{1,18})\.kxr)", [this](const httplib::Request& req, httplib::Response& res) {
    const int64_t id = std::stoll(req.matches[1]);
    const auto run = Store_.Find(id);
    const auto bytes = run && !run->Hidden ? Store_.Replay(id) : std::nullopt;
    if (!bytes) return Error(res, 404, "There is no such run");
    // A run's replay never changes: its address names those bytes for ever.
    res.set_header("Cache-Control", "public, max-age=31536000, immutable");
    res.set_header("Content-Disposition",
                   "attachment; filename=\"kestrix-" + std::to_string(run->Score) + "-" +
                       std::to_string(id) + ".kxr\"");
    res.set_content(std::string(bytes->begin(), bytes->end()), "application/octet-stream");
  });

  http.Post("/api/runs", [this](const httplib::Request& req, httplib::Response& res) {
    const auto name = CleanName(req.get_param_value("name"));
    if (!name)
      return Error(res, 400, "A name is 1 to " + std::to_string(MaxNameLength) +
                                 " characters the high-score table can show");
    if (const uint32_t wait = Limit_.Take(Address(req, Options_.ForwardedFor))) {
      res.set_header("Retry-After", std::to_string(wait));
      return Error(res, 429, "Too many runs from this address: try again in " +
                                 std::to_string(wait) + " seconds");
    }
    if (req.body.empty()) return Error(res, 400, "The replay is empty");
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(req.body.data()),
                                         req.body.size());
    const THash hash = HashReplay(bytes);
    if (const auto known = Store_.FindByHash(hash))
      return Json(res, 200, RunJson(*known, Table_.Snapshot()->RankOf(*known)));

    if (TooLong(bytes)) return Error(res, 422, "The replay is longer than a game can be");
    TReplayFile file;
    if (std::string error = ReadReplay(bytes, file); !error.empty()) return Error(res, 400, error);
    // Older rules play again by themselves (the replay's version selects
    // them); a newer version's the reader refused above in its own words.
    auto done = std::make_shared<std::promise<TReplayCheck>>();
    auto checked = done->get_future();
    if (!Pool_.TryPost([done, bytes] {
          try {
            done->set_value(CheckRun(bytes));
          } catch (...) {
            done->set_exception(std::current_exception());
          }
        })) {
      res.set_header("Retry-After", "5");
      return Error(res, 503, "The table is busy: send the run again in a moment");
    }
    const TReplayCheck check = checked.get();
    if (!check.Error.empty()) return Error(res, 400, check.Error);
    if (!check.Result.Matched) return Error(res, 422, check.Result.Message);
    if (!check.Result.Finished)
      return Error(res, 422, "The replay's game was broken off before its GAME OVER");

    TRun run;
    run.Name = *name;
    run.Score = check.Result.Score;
    run.Frames = check.Result.Frames;
    run.Seconds = check.Result.Seconds;
    run.Rules = file.Header.Rules;
    run.Submitted = NowMs();
    bool added = false;
    const TRun stored = Store_.Add(run, hash, bytes, added);
    try {
      Table_.Refresh();
    } catch (const TStoreError&) {
      // Stored all the same: the next refresh ranks it.
    }
    Json(res, added ? 201 : 200, RunJson(stored, Table_.Snapshot()->RankOf(stored)));
  });

  http.set_exception_handler([this](const httplib::Request&, httplib::Response& res,
                                    std::exception_ptr failure) {
    std::string why = "unknown";
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      why = e.what();
    } catch (...) {
    }
    if (Options_.Log) std::fprintf(Options_.Log, "%s failed: %s\n", Now().c_str(), why.c_str());
    res.set_header("Retry-After", "5");
    Error(res, 503, "The table cannot be reached: try again in a moment");
  });

  if (!Options_.Site.empty()) {
    // The page checks for a new version itself (its service worker).
    if (!http.set_mount_point("/", Options_.Site, {{"Cache-Control", "no-cache"}}))
      throw std::runtime_error("Cannot serve " + Options_.Site + ": no such folder");
    const std::pair<const char*, const char*> types[] = {
        {"html", "text/html; charset=utf-8"}, {"js", "text/javascript"},
        {"mjs", "text/javascript"},           {"wasm", "application/wasm"},
        {"png", "image/png"},                 {"webmanifest", "application/manifest+json"},
        {"json", "application/json"},         {"css", "text/css"},
        {"txt", "text/plain; charset=utf-8"}, {"svg", "image/svg+xml"},
        {"ico", "image/x-icon"},              {"kxr", "application/octet-stream"}};
    for (const auto& [ext, type] : types) http.set_file_extension_and_mimetype_mapping(ext, type);
    http.set_file_request_handler(
        [this](const httplib::Request& req, httplib::Response& res) { SiteFiles_.Send(req, res); });
  }
}

}  // namespace kestrix::server
