// kestrix-server: the world table. Every run sent to it is played again with
// the game's own code and ranked by the score the replay reaches here.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "server.h"
#include "tablefiles.h"

using namespace kestrix::server;

namespace {

const char* const Usage =
    "usage: kestrix-server (--data DIR | --database postgresql://...) [options]\n"
    "  --listen HOST:PORT   where to serve (127.0.0.1:8080; port 0 picks a free one)\n"
    "  --site FOLDER        also serve the browser's game from FOLDER at /\n"
    "  --rate-limit N       runs a minute one address may send (6; 0 for no limit)\n"
    "  --forwarded-for      take the address from X-Forwarded-For (behind a load balancer)\n"
    "  --check-threads N    replays played at once (one a core)\n"
    "  --check-queue N      runs that may wait for a check (16)\n"
    "  --http-threads N     open connections served at once (128)\n"
    "  --refresh-ms N       how often other servers' runs are looked for (1000)\n"
    "  --quiet              no line a request on stderr\n"
    "moderation and moving, then exit:\n"
    "  --hide ID | --unhide ID   take a run off the table, or put it back\n"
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

}  // namespace

int main(int argc, char** argv) {
  TServerOptions options;
  std::string data, database, hide, unhide, exportTo, importFrom;
  for (int i = 1; i < argc; ++i) {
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
      data = value();
    } else if (arg == "--database") {
      database = value();
    } else if (arg == "--site") {
      options.Site = value();
    } else if (arg == "--hide") {
      hide = value();
    } else if (arg == "--unhide") {
      unhide = value();
    } else if (arg == "--export") {
      exportTo = value();
    } else if (arg == "--import") {
      importFrom = value();
    } else if (arg == "--listen") {
      const std::string listen = value();
      const size_t colon = listen.rfind(':');
      if (colon == std::string::npos || !Count(listen.c_str() + colon + 1, n) || n > 65535) {
        std::fprintf(stderr, "kestrix-server: --listen takes HOST:PORT\n");
        return 2;
      }
      options.Host = listen.substr(0, colon);
      if (options.Host.size() > 2 && options.Host.front() == '[' && options.Host.back() == ']')
        options.Host = options.Host.substr(1, options.Host.size() - 2);
      options.Port = static_cast<int>(n);
    } else if (arg == "--rate-limit" || arg == "--check-threads" || arg == "--check-queue" ||
               arg == "--http-threads" || arg == "--refresh-ms") {
      if (!Count(value(), n) || n > 1000000) {
        std::fprintf(stderr, "kestrix-server: %s takes a whole number\n", arg.c_str());
        return 2;
      }
      if (arg == "--rate-limit") options.RateLimit = static_cast<uint32_t>(n);
      if (arg == "--check-threads") options.CheckThreads = n;
      if (arg == "--check-queue") options.CheckQueue = n;
      if (arg == "--http-threads") options.HttpThreads = std::max<size_t>(n, 1);
      if (arg == "--refresh-ms") options.RefreshMs = static_cast<int>(std::max<size_t>(n, 10));
    } else {
      std::fprintf(stderr, "kestrix-server: unknown option %s\n%s", arg.c_str(), Usage);
      return 2;
    }
  }
  if (data.empty() == database.empty()) {
    std::fprintf(stderr, "kestrix-server: give --data DIR or --database URL\n%s", Usage);
    return 2;
  }

  // Stopped by SIGINT or SIGTERM: taken by one thread, not by a handler.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  try {
    auto store = data.empty() ? OpenPostgresStore(database) : OpenSqliteStore(data);
    if (!hide.empty() || !unhide.empty()) {
      size_t id = 0;
      const bool hiding = !hide.empty();
      if (!Count(hiding ? hide.c_str() : unhide.c_str(), id) || id == 0) {
        std::fprintf(stderr, "kestrix-server: a run's id is a whole number\n");
        return 2;
      }
      if (!store->SetHidden(static_cast<int64_t>(id), hiding)) {
        std::fprintf(stderr, "kestrix-server: there is no run %zu\n", id);
        return 1;
      }
      std::printf("run %zu %s\n", id, hiding ? "hidden" : "shown");
      return 0;
    }
    if (!exportTo.empty()) {
      const size_t n = ExportTable(*store, exportTo);
      std::printf("%zu runs written to %s\n", n, exportTo.c_str());
      return 0;
    }
    if (!importFrom.empty()) {
      const size_t n = ImportTable(*store, importFrom, stderr);
      std::printf("%zu runs added from %s\n", n, importFrom.c_str());
      return 0;
    }

    TServer server(*store, options);
    const int port = server.Bind();
    const std::string host = options.Host.find(':') != std::string::npos ? "[" + options.Host + "]" : options.Host;
    std::printf("Kestrix is at http://%s:%d/\n", host.c_str(), port);
    std::fflush(stdout);
    std::fprintf(stderr, "serving the table from %s\n",
                 data.empty() ? RedactUrl(database).c_str() : data.c_str());
    std::thread stopper([&server, stops] {
      int sig = 0;
      sigwait(&stops, &sig);
      server.Stop();
    });
    stopper.detach();
    server.Run();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrix-server: %s\n", e.what());
    return 1;
  }
}
