// kestrix-server: the world table. Every run sent to it is played again with
// the game's own code and ranked by the score the replay reaches here.
#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "names.h"
#include "server.h"
#include "tablefiles.h"

using namespace kestrix::server;

namespace {

const char* const Usage =
    "usage: kestrix-server (--data DIR | --database postgresql://...) [options]\n"
    "  --listen HOST:PORT   where to serve (127.0.0.1:8080; port 0 picks a free one)\n"
    "  --tls-cert FILE --tls-key FILE\n"
    "                       serve HTTPS there (PEM; TLS 1.2 and 1.3); SIGHUP reads them again\n"
    "  --redirect-http HOST:PORT\n"
    "                       answer plain HTTP there with a redirect to the HTTPS address\n"
    "  --site FOLDER        also serve the browser's game from FOLDER at /\n"
    "  --rate-limit N       runs a minute one address may send (6; 0 for no limit)\n"
    "  --forwarded-for      take the address from X-Forwarded-For (behind a load balancer)\n"
    "  --check-threads N    replays played at once (one a core)\n"
    "  --check-queue N      runs that may wait for a check (16)\n"
    "  --http-threads N     threads serving the connections (one a core)\n"
    "  --connections N      open connections at most (10000)\n"
    "  --connections-per-address N\n"
    "                       open connections from one IPv4 address or IPv6 /64 (64;\n"
    "                       with --forwarded-for none unless given)\n"
    "  --refresh-ms N       how often other servers' runs are looked for (1000)\n"
    "  --quiet              no line a request on stderr\n"
    "moderation and moving, then exit:\n"
    "  --hide ID | --unhide ID   take a run off the table, or put it back\n"
    "  --release-name NAME  free a name whose player lost their key\n"
    "  --export FOLDER      write every run's replay and runs.csv into FOLDER\n"
    "  --import FOLDER      add the runs of an export to the table\n";

bool Count(const char* text, size_t& value) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno || end == text || *end || text[0] == '-') return false;
  value = static_cast<size_t>(v);
  return true;
}

// HOST:PORT, HOST an address, [IPv6] or localhost.
bool HostPort(const std::string& text, std::string& host, int& port) {
  const size_t colon = text.rfind(':');
  size_t n = 0;
  if (colon == std::string::npos || !Count(text.c_str() + colon + 1, n) || n > 65535) return false;
  host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  port = static_cast<int>(n);
  return true;
}

// What the command line asks for.
struct TCommand {
  TServerOptions Options;
  std::string Data, Database, Hide, Unhide, ExportTo, ImportFrom, Release;
  bool PerAddressGiven = false;
};

// The options that take a whole number.
bool TakesCount(const std::string& arg) {
  return arg == "--rate-limit" || arg == "--check-threads" || arg == "--check-queue" ||
         arg == "--http-threads" || arg == "--refresh-ms" || arg == "--connections" ||
         arg == "--connections-per-address";
}

void SetCount(const std::string& arg, size_t n, TCommand& c) {
  TServerOptions& options = c.Options;
  if (arg == "--rate-limit") options.RateLimit = static_cast<uint32_t>(n);
  if (arg == "--check-threads") options.CheckThreads = n;
  if (arg == "--check-queue") options.CheckQueue = n;
  if (arg == "--http-threads") options.Http.Threads = std::max<size_t>(n, 1);
  if (arg == "--connections") options.Http.Limits.Connections = std::max<size_t>(n, 1);
  if (arg == "--connections-per-address") {
    options.Http.Limits.PerAddress = std::max<size_t>(n, 1);
    c.PerAddressGiven = true;
  }
  if (arg == "--refresh-ms") options.RefreshMs = static_cast<int>(std::max<size_t>(n, 10));
}

// Reads argv[i] and, for an option that takes one, its value (i moves on to
// it). Nothing to go on, else the program's exit status.
std::optional<int> ReadOption(int argc, char** argv, int& i, TCommand& c) {
  TServerOptions& options = c.Options;
  const std::string arg = argv[i];
  const bool hasValue = i + 1 < argc;
  auto value = [&]() -> const char* { return argv[++i]; };
  size_t n = 0;
  if (arg == "--help" || arg == "-h") {
    std::fputs(Usage, stdout);
    return 0;
  } else if (arg == "--forwarded-for") {
    options.ForwardedFor = true;
  } else if (arg == "--quiet") {
    options.Log = nullptr;
  } else if (!hasValue) {
    std::fprintf(stderr, "kestrix-server: %s needs a value\n%s", arg.c_str(), Usage);
    return 2;
  } else if (arg == "--data") {
    c.Data = value();
  } else if (arg == "--database") {
    c.Database = value();
  } else if (arg == "--site") {
    options.Site = value();
  } else if (arg == "--hide") {
    c.Hide = value();
  } else if (arg == "--unhide") {
    c.Unhide = value();
  } else if (arg == "--release-name") {
    c.Release = value();
  } else if (arg == "--export") {
    c.ExportTo = value();
  } else if (arg == "--import") {
    c.ImportFrom = value();
  } else if (arg == "--tls-cert") {
    options.Http.TlsCert = value();
  } else if (arg == "--tls-key") {
    options.Http.TlsKey = value();
  } else if (arg == "--listen" || arg == "--redirect-http") {
    const bool listen = arg == "--listen";
    if (!HostPort(value(), listen ? options.Host : options.RedirectHost,
                  listen ? options.Port : options.RedirectPort)) {
      std::fprintf(stderr, "kestrix-server: %s takes HOST:PORT\n", arg.c_str());
      return 2;
    }
  } else if (TakesCount(arg)) {
    if (!Count(value(), n) || n > 1000000) {
      std::fprintf(stderr, "kestrix-server: %s takes a whole number\n", arg.c_str());
      return 2;
    }
    SetCount(arg, n, c);
  } else {
    std::fprintf(stderr, "kestrix-server: unknown option %s\n%s", arg.c_str(), Usage);
    return 2;
  }
  return std::nullopt;
}

// The whole command line, and what its options must hold together.
std::optional<int> ReadCommand(int argc, char** argv, TCommand& c) {
  TServerOptions& options = c.Options;
  for (int i = 1; i < argc; ++i)
    if (const auto status = ReadOption(argc, argv, i, c)) return status;
  if (c.Data.empty() == c.Database.empty()) {
    std::fprintf(stderr, "kestrix-server: give --data DIR or --database URL\n%s", Usage);
    return 2;
  }
  // Behind a proxy every connection is the proxy's: it holds the senders to
  // their share, and the table counts only its own total.
  if (options.ForwardedFor && !c.PerAddressGiven)
    options.Http.Limits.PerAddress = options.Http.Limits.Connections;
  if (options.Http.TlsCert.empty() != options.Http.TlsKey.empty()) {
    std::fprintf(stderr, "kestrix-server: --tls-cert and --tls-key go together\n");
    return 2;
  }
  if (options.RedirectPort >= 0 && options.Http.TlsCert.empty()) {
    std::fprintf(stderr, "kestrix-server: --redirect-http needs --tls-cert and --tls-key\n");
    return 2;
  }
  return std::nullopt;
}

// Stopped by SIGINT or SIGTERM, the certificate read again on SIGHUP:
// taken by one thread, not by a handler.
sigset_t BlockSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  return signals;
}

// --hide and --unhide.
int SetHidden(TRunStore& store, const TCommand& c) {
  size_t id = 0;
  const bool hiding = !c.Hide.empty();
  if (!Count(hiding ? c.Hide.c_str() : c.Unhide.c_str(), id) || id == 0) {
    std::fprintf(stderr, "kestrix-server: a run's id is a whole number\n");
    return 2;
  }
  if (!store.SetHidden(static_cast<int64_t>(id), hiding)) {
    std::fprintf(stderr, "kestrix-server: there is no run %zu\n", id);
    return 1;
  }
  std::printf("run %zu %s\n", id, hiding ? "hidden" : "shown");
  return 0;
}

int ReleaseName(TRunStore& store, const std::string& release) {
  const auto name = CleanName(release);
  if (!name) {
    std::fprintf(stderr, "kestrix-server: %s is no name the table can show\n", release.c_str());
    return 2;
  }
  if (!store.ReleaseName(NameKey(*name))) {
    std::fprintf(stderr, "kestrix-server: no player holds the name %s\n", name->c_str());
    return 1;
  }
  std::printf("the name %s is free: the next run sent under it claims it\n", name->c_str());
  return 0;
}

// Moderation and moving, which change the store and exit; nothing when the
// command is to serve.
std::optional<int> RunOnce(TRunStore& store, const TCommand& c) {
  if (!c.Hide.empty() || !c.Unhide.empty()) return SetHidden(store, c);
  if (!c.Release.empty()) return ReleaseName(store, c.Release);
  if (!c.ExportTo.empty()) {
    const size_t n = ExportTable(store, c.ExportTo);
    std::printf("%zu runs written to %s\n", n, c.ExportTo.c_str());
    return 0;
  }
  if (!c.ImportFrom.empty()) {
    const size_t n = ImportTable(store, c.ImportFrom, stderr);
    std::printf("%zu runs added from %s\n", n, c.ImportFrom.c_str());
    return 0;
  }
  return std::nullopt;
}

// Serves until SIGINT or SIGTERM.
int Serve(TRunStore& store, const TCommand& c, const sigset_t& signals) {
  const TServerOptions& options = c.Options;
  // Every connection is a descriptor: the connection limit needs as many.
  const size_t files = RaiseOpenFileLimit();
  if (files && files < options.Http.Limits.Connections + 64)
    std::fprintf(
        stderr,
        "kestrix-server: %zu open files allowed: fewer connections than --connections %zu\n", files,
        options.Http.Limits.Connections);
  TServer server(store, options);
  const int port = server.Bind();
  const auto shown = [](const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
  };
  const bool tls = !options.Http.TlsCert.empty();
  std::printf("Kestrix is at %s://%s:%d/\n", tls ? "https" : "http", shown(options.Host).c_str(),
              port);
  if (server.RedirectPort() >= 0)
    std::printf("Plain HTTP at http://%s:%d/ redirects there\n",
                shown(options.RedirectHost).c_str(), server.RedirectPort());
  std::fflush(stdout);
  std::fprintf(stderr, "serving the table from %s\n",
               c.Data.empty() ? RedactUrl(c.Database).c_str() : c.Data.c_str());
  std::thread waiter([&server, signals, tls, cert = options.Http.TlsCert] {
    while (true) {
      int sig = 0;
      sigwait(&signals, &sig);
      if (sig != SIGHUP) return server.Stop();
      if (!tls) continue;
      const std::string why = server.Http().ReloadTls();
      if (why.empty())
        std::fprintf(stderr, "certificate reloaded from %s\n", cert.c_str());
      else
        std::fprintf(stderr, "certificate not reloaded: %s (the old one stays)\n", why.c_str());
    }
  });
  waiter.detach();
  server.Run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Two heaps for all the threads. Left to itself glibc gives each check
  // thread a heap of its own (up to eight a core), and each keeps the most
  // its games ever took: 96 runs left a table of a million 17 MB larger, and
  // 7 MB with two. The checks take their memory as a game starts, not each
  // frame, and the pages once a version: no thread was seen to wait.
  mallopt(M_ARENA_MAX, 2);
  TCommand command;
  if (const auto status = ReadCommand(argc, argv, command)) return *status;
  const sigset_t signals = BlockSignals();
  try {
    auto store =
        command.Data.empty() ? OpenPostgresStore(command.Database) : OpenSqliteStore(command.Data);
    if (const auto status = RunOnce(*store, command)) return *status;
    return Serve(*store, command, signals);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrix-server: %s\n", e.what());
    return 1;
  }
}
