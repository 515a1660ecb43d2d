#include "server.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <nlohmann/json.hpp>

#include "names.h"
#include "signature.h"

namespace kestrix::server {

// Each check is a game of its own that shares nothing with another: the
// pool runs as many at once as it has threads.
TReplayResult CheckRun(const TReplayFile& file) {
  return TReplayPlayer(file).Run();
}

namespace {

THttpResponse Json(int status, std::string body) { return THttpResponse(status, "application/json", std::move(body)); }

THttpResponse Busy(std::string_view message) {
  THttpResponse response = JsonError(503, message);
  response.Headers.emplace_back("Retry-After", "5");
  return response;
}

bool ParseCount(const std::string& text, size_t& value) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && p == end && !text.empty();
}

std::string Address(const THttpRequest& req, bool forwarded) {
  const std::string_view list = req.Header("X-Forwarded-For");
  if (forwarded && !list.empty()) {
    // The balancer appends the address it saw: the last one is the one to trust.
    const size_t comma = list.rfind(',');
    const std::string_view last = comma == std::string_view::npos ? list : list.substr(comma + 1);
    const size_t start = last.find_first_not_of(' ');
    const size_t end = last.find_last_not_of(' ');
    if (start != std::string_view::npos) return std::string(last.substr(start, end - start + 1));
  }
  return req.Address;
}

// A run's id in "/api/runs/ID" and "/api/runs/ID.kxr": 1 to 18 digits.
std::optional<int64_t> RunId(std::string_view rest, std::string_view suffix) {
  if (!rest.ends_with(suffix)) return std::nullopt;
  rest.remove_suffix(suffix.size());
  if (rest.empty() || rest.size() > 18 ||
      !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  int64_t id = 0;
  std::from_chars(rest.data(), rest.data() + rest.size(), id);
  return id;
}

// What the header says of the game's length, judged before anything else.
bool TooLong(const TReplayHeader& header) {
  return header.Seconds > MaxSeconds || header.Frames > MaxFrames;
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
      Limit_(Options_.RateLimit),
      Pool_(Options_.CheckThreads ? Options_.CheckThreads : std::max(1u, std::thread::hardware_concurrency()),
            Options_.CheckQueue),
      StorePool_(std::max<size_t>(Options_.StoreThreads, 1), 64) {
  if (!Options_.Site.empty()) SiteFiles_ = std::make_unique<TSiteFiles>(Options_.Site);
  THttpOptions http = Options_.Http;
  if (std::FILE* log = Options_.Log) {
    http.Log = [log](std::string_view method, std::string_view path, int status, size_t bytes) {
      // No address and no query: the name is in the answer if it was taken.
      std::fprintf(log, "%s %.*s %.*s %d %zu\n", Now().c_str(), static_cast<int>(method.size()), method.data(),
                   static_cast<int>(path.size()), path.data(), status, bytes);
    };
  }
  Http_ = std::make_unique<THttpServer>(std::move(http), [this](THttpRequest&& request, THttpReply reply) {
    Handle(std::move(request), std::move(reply));
  });
  Table_.Refresh();
  Refresh_ = std::thread([this] { Refresher(); });
}

TServer::~TServer() {
  Stop();
  Refresh_.join();
}

int TServer::Bind() {
  const int port = Http_->Listen(Options_.Host, Options_.Port);
  if (Options_.RedirectPort >= 0) RedirectPort_ = Http_->ListenRedirect(Options_.RedirectHost, Options_.RedirectPort);
  return port;
}

void TServer::Run() { Http_->Run(); }

void TServer::Stop() {
  {
    std::lock_guard lock(StopMutex_);
    Stopping_ = true;
  }
  StopWake_.notify_all();
  Http_->Stop();
}

// Runs other servers on the same database took, and runs hidden or shown
// by hand, reach this server's table within a refresh.
void TServer::Refresher() {
  if (SiteFiles_) SiteFiles_->Warm();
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

// The table's routes. What the table holds in memory is answered at once;
// what needs the store or a check is done on a pool's thread, and the
// connection waits for it without holding one of the connections' threads.
void TServer::Handle(THttpRequest&& req, THttpReply reply) {
  const bool get = req.Method == "GET" || req.Method == "HEAD";
  if (req.Path == "/api/runs" && req.Method == "POST") return Submit(std::move(req), std::move(reply));
  if (get && req.Path == "/api/health") {
    const auto snapshot = Table_.Snapshot();
    return reply(Json(200, "{\"status\":\"ok\",\"names\":" + std::to_string(snapshot->Ranked.size()) +
                               ",\"schema\":" + std::to_string(SchemaVersionNow) + "}"));
  }
  if (get && req.Path.starts_with("/api/challenges")) return Challenges(req, reply);
  if (get && req.Path == "/api/runs") {
    size_t limit = 100;
    size_t offset = 0;
    const auto limitText = req.Param("limit");
    const auto offsetText = req.Param("offset");
    if ((limitText && !ParseCount(*limitText, limit)) || (offsetText && !ParseCount(*offsetText, offset)))
      return reply(JsonError(400, "limit and offset are whole numbers"));
    THttpResponse page;
    page.Body = Table_.Snapshot()->Page(offset, std::min<size_t>(limit, 1000));
    return reply(std::move(page));
  }
  constexpr std::string_view runs = "/api/runs/";
  if (get && req.Path.starts_with(runs)) {
    const std::string_view rest = std::string_view(req.Path).substr(runs.size());
    const auto replayId = RunId(rest, ".kxr");
    const auto runId = replayId ? replayId : RunId(rest, "");
    if (runId)
      return FromStore(std::move(reply), [this, id = *runId, replay = replayId.has_value()] {
        return RunOrReplay(id, replay);
      });
  }
  constexpr std::string_view players = "/api/players/";
  if (get && req.Path.starts_with(players)) {
    std::string player = req.Path.substr(players.size());
    if (!DecodeBase64Url(player, PlayerKeyBytes)) return reply(JsonError(400, "This is not a player's key"));
    return FromStore(std::move(reply),
                     [this, player = std::move(player)] { return PlayerPage(player); });
  }
  if (get && SiteFiles_ && !req.Path.starts_with("/api/")) {
    if (auto file = SiteFiles_->Send(req)) return reply(std::move(*file));
  }
  reply(JsonError(404, "Not found"));
}

void TServer::Challenges(const THttpRequest& req, THttpReply& reply) {
  constexpr std::string_view days = "/api/challenges";
  const std::string_view path = req.Path;
  const auto limitText = req.Param("limit");
  const auto offsetText = req.Param("offset");
  if (path == days) {
    size_t limit = 30;
    if (limitText && !ParseCount(*limitText, limit))
      return reply(JsonError(400, "limit is a whole number"));
    THttpResponse list;
    list.Body = Table_.Days()->List(std::min<size_t>(limit, 30));
    return reply(std::move(list));
  }
  // /api/challenges/YYYY-MM-DD/runs
  constexpr std::string_view dayStart = "/api/challenges/";
  constexpr std::string_view runs = "/runs";
  int32_t day = NoChallenge;
  if (path.size() < dayStart.size() + runs.size() || !path.starts_with(dayStart) ||
      !path.ends_with(runs) ||
      !ParseChallengeDay(path.substr(dayStart.size(), path.size() - dayStart.size() - runs.size()),
                         day))
    return reply(JsonError(404, "Not found"));
  size_t limit = 100;
  size_t offset = 0;
  if ((limitText && !ParseCount(*limitText, limit)) ||
      (offsetText && !ParseCount(*offsetText, offset)))
    return reply(JsonError(400, "limit and offset are whole numbers"));
  THttpResponse page;
  if (const auto table = Table_.Days()->Of(day))
    page.Body = table->Page(offset, std::min<size_t>(limit, 1000));
  else
    page.Body = std::make_shared<const std::string>("{\"total\":0,\"runs\":[]}");
  reply(std::move(page));
}

void TServer::FromStore(THttpReply reply, std::function<THttpResponse()> answer) {
  auto job = [this, reply, answer = std::move(answer)]() {
    try {
      reply(answer());
    } catch (const std::exception& e) {
      Unreachable(reply, e);
    }
  };
  if (!StorePool_.TryPost(job)) reply(Busy("The table is busy: try again in a moment"));
}

THttpResponse TServer::RunOrReplay(int64_t id, bool replay) {
  const auto run = Store_.Find(id);
  if (!run || run->Hidden) return JsonError(404, "There is no such run");
  if (!replay) return Json(200, RunJson(*run, Table_.RankOf(*run)));
  const auto bytes = Store_.Replay(id);
  if (!bytes) return JsonError(404, "There is no such run");
  THttpResponse response(200, "application/octet-stream",
                         std::string(bytes->begin(), bytes->end()));
  // A run's replay never changes: its address names those bytes for ever.
  response.Headers.emplace_back("Cache-Control", "public, max-age=31536000, immutable");
  response.Headers.emplace_back("Content-Disposition", "attachment; filename=\"kestrix-" +
                                                           std::to_string(run->Score) + "-" +
                                                           std::to_string(id) + ".kxr\"");
  return response;
}

THttpResponse TServer::PlayerPage(const std::string& player) {
  const auto names = Store_.NamesOf(player);
  const auto runs = Store_.RunsOf(player);
  std::string out = "{\"player\":\"" + player + "\",\"names\":[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ',';
    out += nlohmann::json(names[i]).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  out += "],\"runs\":[";
  for (size_t i = 0; i < runs.size(); ++i) {
    if (i) out += ',';
    out += RunJson(runs[i], Table_.RankOf(runs[i]));
  }
  return Json(200, out + "]}");
}

void TServer::Unreachable(const THttpReply& reply, const std::exception& e) {
  if (Options_.Log) std::fprintf(Options_.Log, "%s failed: %s\n", Now().c_str(), e.what());
  reply(Busy("The table cannot be reached: try again in a moment"));
}

void TServer::Submit(THttpRequest&& req, THttpReply reply) {
  const std::string raw = req.Param("name").value_or("");
  const auto name = CleanName(raw);
  if (!name)
    return reply(JsonError(400, "A name is 1 to " + std::to_string(WorldTableLimits::MaxName) +
                                    " characters the high-score table can show"));
  if (req.Body.empty()) return reply(JsonError(400, "The replay is empty"));
  // Every run is its player's: the key that signed it holds its name.
  const std::string player(req.Header("Kestrix-Key"));
  const std::string signature(req.Header("Kestrix-Signature"));
  if (!DecodeBase64Url(player, PlayerKeyBytes) || !DecodeBase64Url(signature, SignatureBytes))
    return reply(JsonError(401, "This run is not signed by its player"));
  // The name published is the name signed, byte for byte.
  if (raw != *name)
    return reply(JsonError(400, "A signed name is sent as the table shows it, without spaces at its ends"));
  if (const uint32_t wait = Limit_.Take(Address(req, Options_.ForwardedFor))) {
    THttpResponse response = JsonError(429, "Too many runs from this address: try again in " +
                                                std::to_string(wait) + " seconds");
    response.Headers.emplace_back("Retry-After", std::to_string(wait));
    return reply(std::move(response));
  }
  auto arrival = std::make_shared<TArrival>();
  arrival->Body = std::move(req.Body);
  arrival->Name = *name;
  arrival->Player = player;
  arrival->Signature = signature;
  // The store is asked first whether it knows this replay; only a new one
  // is read and played again.
  auto look = [this, arrival, reply]() { Look(arrival, reply); };
  if (!StorePool_.TryPost(look)) reply(Busy("The table is busy: send the run again in a moment"));
}

void TServer::Look(const std::shared_ptr<TArrival>& arrival, const THttpReply& reply) {
  try {
    const std::span<const uint8_t> bytes = arrival->Bytes();
    const std::string& name = arrival->Name;
    arrival->Hash = HashReplay(bytes);
    if (!SignatureHolds(arrival->Player, arrival->Signature, SignedMessage(name, arrival->Hash)))
      return reply(JsonError(401, "The run's signature does not match its name and replay"));
    if (const auto known = Store_.FindByHash(arrival->Hash))
      return reply(Json(200, RunJson(*known, Table_.RankOf(*known))));
    if (const auto owner = Store_.NameOwner(NameKey(name)); owner && *owner != arrival->Player)
      return reply(JsonError(409, TNameTaken().what()));
    // Read once, here: the check plays what was read.
    const std::string error = ReadReplay(bytes, arrival->File);
    if (TooLong(arrival->File.Header))
      return reply(JsonError(422, "The replay is longer than a game can be"));
    if (!error.empty()) return reply(JsonError(400, error));
    // Older rules play again by themselves (the replay's version selects
    // them); a newer version's the reader refused above in its own words.
    auto check = [this, arrival, reply]() { CheckAndAdd(*arrival, reply); };
    if (!Pool_.TryPost(check)) reply(Busy("The table is busy: send the run again in a moment"));
  } catch (const std::exception& e) {
    Unreachable(reply, e);
  }
}

void TServer::CheckAndAdd(const TArrival& arrival, const THttpReply& reply) {
  try {
    const TReplayResult result = CheckRun(arrival.File);
    if (!result.Matched) return reply(JsonError(422, result.Message));
    if (!result.Finished)
      return reply(JsonError(422, "The replay's game was broken off before its GAME OVER"));
    // The run goes on the table of the game that scored: a challenge's
    // replay with New Game in it scored in a classic game, and a classic
    // one's Daily Challenge in the day's world. That world is the day's by
    // the game's own code (it is built from the day alone), and the reader
    // refused a header whose seed is not its day's.
    const int32_t day = result.Challenge;
    if (day != NoChallenge) {
      const int64_t now = Options_.Clock();
      const std::array<char, 10> text = ChallengeDayText(day);
      const std::string named = "The daily challenge of " + std::string(text.data(), text.size());
      if (now < int64_t{day} * DayMs) return reply(JsonError(422, named + " has not begun"));
      if (now >= (int64_t{day} + ChallengeOpenDays) * DayMs)
        return reply(JsonError(422, named + " is closed"));
    }
    TRun run;
    run.Name = arrival.Name;
    run.Score = result.Score;
    run.Frames = result.Frames;
    run.Seconds = result.Seconds;
    run.Rules = arrival.File.Header.Rules;
    run.Submitted = Options_.Clock();
    run.Player = arrival.Player;
    run.Signature = arrival.Signature;
    run.Challenge = day;
    bool added = false;
    const TRun stored = Store_.Add(run, arrival.Hash, arrival.Bytes(), added);
    try {
      Table_.Refresh();
    } catch (const TStoreError&) {
      // Stored all the same: the next refresh ranks it.
    }
    reply(Json(added ? 201 : 200, RunJson(stored, Table_.RankOf(stored))));
  } catch (const TNameTaken& e) {
    reply(JsonError(409, e.what()));
  } catch (const std::exception& e) {
    Unreachable(reply, e);
  }
}

}  // namespace kestrix::server
