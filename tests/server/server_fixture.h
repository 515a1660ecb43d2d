// What the server's tests share: the databases to run against (SQLite in a
// temporary folder; PostgreSQL when tests/server/with_postgres.sh gives one),
// the corpus's replays, and a kestrix-server process of their own.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "store.h"

namespace kestrix::server::test {

inline std::vector<uint8_t> Corpus(const std::string& name) {
  std::ifstream in(std::string(KESTRIX_REPLAYS) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline std::string PostgresUrl() {
  const char* url = std::getenv("KESTRIX_TEST_DATABASE");
  return url ? url : "";
}

// A fresh temporary folder, removed afterwards.
struct TTempDir {
  std::filesystem::path Path;
  TTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrix-server-XXXXXX").string();
    Path = mkdtemp(pattern.data());
  }
  ~TTempDir() { std::filesystem::remove_all(Path); }
  std::string operator/(const std::string& name) const { return (Path / name).string(); }
};

// One database to test against, empty at the start.
class TDatabase {
 public:
  explicit TDatabase(const std::string& kind) : Kind(kind) {
    if (Kind == "Postgres") {
      Url = PostgresUrl();
      if (!Url.empty()) Exec("DROP TABLE IF EXISTS names, replays, runs, kestrix_meta");
    }
  }
  bool Available() const { return Kind == "Sqlite" || !Url.empty(); }
  std::unique_ptr<TRunStore> Open() const {
    return Kind == "Sqlite" ? OpenSqliteStore(Dir / "table") : OpenPostgresStore(Url);
  }
  // The command-line option that names this database.
  std::vector<std::string> Option() const {
    if (Kind == "Sqlite") return {"--data", Dir / "table"};
    return {"--database", Url};
  }
  // Straight SQL, past the store: what another program could do to the file.
  void Exec(const std::string& sql) const {
    if (Kind == "Sqlite") {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open((Dir / "table/table.sqlite").c_str(), &db), SQLITE_OK);
      char* error = nullptr;
      const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
      EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
      sqlite3_free(error);
      sqlite3_close(db);
    } else {
      PGconn* c = PQconnectdb(Url.c_str());
      ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
      PGresult* r = PQexec(c, sql.c_str());
      const auto status = PQresultStatus(r);
      EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) << PQerrorMessage(c);
      PQclear(r);
      PQfinish(c);
    }
  }

  std::string Kind;
  std::string Url;
  TTempDir Dir;
};

inline std::string BackendName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

// A kestrix-server of its own, on a free port, killed at the end; its
// stderr into `log` when one is named.
class TServerProcess {
 public:
  explicit TServerProcess(std::vector<std::string> args, const std::string& log = "") {
    const bool redirects = std::find(args.begin(), args.end(), "--redirect-http") != args.end();
    args.insert(args.begin(), KESTRIX_SERVER_BIN);
    args.insert(args.end(), {"--listen", "127.0.0.1:0", "--quiet"});
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    Pid = fork();
    if (Pid == 0) {
      dup2(out[1], 1);
      if (!log.empty()) dup2(open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    // The address line comes once it listens (http:// or https://), then
    // the plain port's that redirects to it.
    Port = PortOf(ReadLine(out[0]));
    if (redirects) RedirectPort = PortOf(ReadLine(out[0]));
    close(out[0]);
  }
  ~TServerProcess() { Kill(SIGTERM); }
  void Kill(int sig) {
    if (Pid <= 0) return;
    kill(Pid, sig);
    int status = 0;
    waitpid(Pid, &status, 0);
    Pid = 0;
  }

  pid_t Pid = 0;
  int Port = 0;
  int RedirectPort = 0;  // with --redirect-http

 private:
  static std::string ReadLine(int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  static int PortOf(const std::string& line) {
    const size_t colon = line.rfind(':');
    if (line.find("http") == std::string::npos || line.find("://") == std::string::npos ||
        colon == std::string::npos)
      throw std::runtime_error("kestrix-server did not start: " + line);
    return std::stoi(line.substr(colon + 1));
  }
};

}  // namespace kestrix::server::test
