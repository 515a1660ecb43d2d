// The table in one SQLite file, for a single server: write-ahead log, and
// every commit on the disk before Add returns (synchronous=FULL).
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "names.h"
#include "store.h"

namespace kestrix::server {

namespace {

// Each step takes the schema from the version before it to its own.
const char* const Migrations[] = {
    // 1: the runs, their replays (apart, so that reading the table reads
    // none of them) and the change counter.
    "CREATE TABLE runs ("
    "  id INTEGER PRIMARY KEY,"
    "  hash BLOB NOT NULL UNIQUE,"
    "  name TEXT NOT NULL,"
    "  score INTEGER NOT NULL,"
    "  frames INTEGER NOT NULL,"
    "  seconds INTEGER NOT NULL,"
    "  rules INTEGER NOT NULL,"
    "  submitted INTEGER NOT NULL,"
    "  hidden INTEGER NOT NULL DEFAULT 0,"
    "  change_no INTEGER NOT NULL);"
    "CREATE INDEX runs_by_change ON runs(change_no);"
    "CREATE TABLE replays (id INTEGER PRIMARY KEY REFERENCES runs(id), replay BLOB NOT NULL);"
    "INSERT INTO kestrix_meta(key, value) VALUES ('changes', 0);",
    // 2: runs signed by their players, and the names each player holds.
    "ALTER TABLE runs ADD COLUMN player TEXT;"
    "ALTER TABLE runs ADD COLUMN signature TEXT;"
    "CREATE INDEX runs_by_player ON runs(player);"
    "CREATE TABLE names (name_key TEXT PRIMARY KEY, name TEXT NOT NULL, player TEXT NOT NULL);"
    "CREATE INDEX names_by_player ON names(player);",
};
static_assert(std::size(Migrations) == SchemaVersionNow);

constexpr const char* RunColumns =
    "id, name, score, frames, seconds, rules, submitted, hidden, change_no, player, signature";

class TStatement {
 public:
  TStatement(sqlite3* db, const char* sql) : Db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &S_, nullptr) != SQLITE_OK)
      throw TStoreError(std::string("SQLite: ") + sqlite3_errmsg(db));
  }
  ~TStatement() { sqlite3_finalize(S_); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  TStatement& Bind(int i, int64_t v) {
    Check(sqlite3_bind_int64(S_, i, v));
    return *this;
  }
  TStatement& Bind(int i, const std::string& v) {
    Check(sqlite3_bind_text(S_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    return *this;
  }
  TStatement& Bind(int i, std::span<const uint8_t> v) {
    Check(sqlite3_bind_blob(S_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    return *this;
  }
  // True while there is a row.
  bool Step() {
    const int rc = sqlite3_step(S_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw TStoreError(std::string("SQLite: ") + sqlite3_errmsg(Db_));
  }
  int64_t Int(int col) const { return sqlite3_column_int64(S_, col); }
  std::string Text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(S_, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(S_, col))) : std::string();
  }
  std::vector<uint8_t> Blob(int col) const {
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(S_, col));
    return p ? std::vector<uint8_t>(p, p + sqlite3_column_bytes(S_, col)) : std::vector<uint8_t>();
  }
  TRun Run() const {
    TRun r;
    r.Id = Int(0);
    r.Name = Text(1);
    r.Score = static_cast<int32_t>(Int(2));
    r.Frames = static_cast<uint32_t>(Int(3));
    r.Seconds = static_cast<uint32_t>(Int(4));
    r.Rules = static_cast<uint16_t>(Int(5));
    r.Submitted = Int(6);
    r.Hidden = Int(7) != 0;
    r.Change = Int(8);
    r.Player = Text(9);
    r.Signature = Text(10);
    return r;
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) throw TStoreError(std::string("SQLite: ") + sqlite3_errmsg(Db_));
  }
  sqlite3* Db_;
  sqlite3_stmt* S_ = nullptr;
};

class TSqliteStore final : public TRunStore {
 public:
  explicit TSqliteStore(const std::string& folder) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      throw TStoreError("Cannot create " + folder + ": " + std::strerror(errno));
    const std::string path = folder + "/table.sqlite";
    if (sqlite3_open_v2(path.c_str(), &Db_,
                        // Mutex_ serialises every use: SQLite need not lock each call again.
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      const std::string why = Db_ ? sqlite3_errmsg(Db_) : "out of memory";
      sqlite3_close(Db_);
      throw TStoreError("Cannot open " + path + ": " + why);
    }
    try {
      sqlite3_busy_timeout(Db_, 10000);
      Exec("PRAGMA journal_mode=WAL");
      Exec("PRAGMA synchronous=FULL");
      Migrate();
    } catch (...) {
      sqlite3_close(Db_);  // no destructor runs for a constructor that throws
      throw;
    }
  }
  ~TSqliteStore() override { sqlite3_close(Db_); }

  TRun Add(const TRun& run, const THash& hash, std::span<const uint8_t> replay,
           bool& added) override {
    std::lock_guard lock(Mutex_);
    Exec("BEGIN IMMEDIATE");
    try {
      TStatement bump(Db_, "UPDATE kestrix_meta SET value = value + 1 WHERE key = 'changes' RETURNING value");
      bump.Step();
      const int64_t change = bump.Int(0);
      while (bump.Step()) {
      }
      TStatement insert(Db_,
                        "INSERT INTO runs(id, hash, name, score, frames, seconds, rules, submitted,"
                        " hidden, change_no, player, signature)"
                        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"
                        " ON CONFLICT(hash) DO NOTHING RETURNING id");
      if (run.Id != 0) insert.Bind(1, run.Id);
      if (!run.Player.empty()) insert.Bind(11, run.Player.Str()).Bind(12, run.Signature.Str());
      insert.Bind(2, std::span<const uint8_t>(hash))
          .Bind(3, run.Name)
          .Bind(4, run.Score)
          .Bind(5, run.Frames)
          .Bind(6, run.Seconds)
          .Bind(7, run.Rules)
          .Bind(8, run.Submitted)
          .Bind(9, run.Hidden ? 1 : 0)
          .Bind(10, change);
      added = insert.Step();
      if (added) {
        TRun stored = run;
        stored.Id = insert.Int(0);
        stored.Change = change;
        while (insert.Step()) {
        }
        TStatement keep(Db_, "INSERT INTO replays(id, replay) VALUES (?1, ?2)");
        keep.Bind(1, stored.Id).Bind(2, replay).Step();
        if (!run.Player.empty()) {
          TStatement claim(Db_, "INSERT INTO names(name_key, name, player) VALUES (?1, ?2, ?3)"
                                " ON CONFLICT(name_key) DO NOTHING");
          claim.Bind(1, NameKey(run.Name)).Bind(2, run.Name).Bind(3, run.Player.Str()).Step();
          if (OwnerLocked(NameKey(run.Name)) != run.Player.Str()) throw TNameTaken();
        }
        Exec("COMMIT");
        return stored;
      }
    } catch (...) {
      Exec("ROLLBACK");
      throw;
    }
    Exec("ROLLBACK");
    if (auto existing = FindByHashLocked(hash)) return *existing;
    throw TStoreError("SQLite: the run vanished");
  }

  std::optional<TRun> FindByHash(const THash& hash) override {
    std::lock_guard lock(Mutex_);
    return FindByHashLocked(hash);
  }

  std::optional<TRun> Find(int64_t id) override {
    std::lock_guard lock(Mutex_);
    TStatement s(Db_, (std::string("SELECT ") + RunColumns + " FROM runs WHERE id = ?1").c_str());
    s.Bind(1, id);
    if (!s.Step()) return std::nullopt;
    return s.Run();
  }

  std::optional<std::vector<uint8_t>> Replay(int64_t id) override {
    std::lock_guard lock(Mutex_);
    TStatement s(Db_, "SELECT replay FROM replays WHERE id = ?1");
    s.Bind(1, id);
    if (!s.Step()) return std::nullopt;
    return s.Blob(0);
  }

  bool SetHidden(int64_t id, bool hidden) override {
    std::lock_guard lock(Mutex_);
    Exec("BEGIN IMMEDIATE");
    try {
      TStatement bump(Db_, "UPDATE kestrix_meta SET value = value + 1 WHERE key = 'changes' RETURNING value");
      bump.Step();
      const int64_t change = bump.Int(0);
      while (bump.Step()) {
      }
      TStatement set(Db_, "UPDATE runs SET hidden = ?1, change_no = ?2 WHERE id = ?3 RETURNING id");
      set.Bind(1, hidden ? 1 : 0).Bind(2, change).Bind(3, id);
      const bool found = set.Step();
      while (set.Step()) {
      }
      Exec(found ? "COMMIT" : "ROLLBACK");
      return found;
    } catch (...) {
      Exec("ROLLBACK");
      throw;
    }
  }

  std::vector<TRun> ChangedSince(int64_t change) override {
    std::vector<TRun> runs;
    EachChangedSince(change, [&runs](const TRun& run) { runs.push_back(run); });
    if (change == 0)
      std::sort(runs.begin(), runs.end(), [](const TRun& a, const TRun& b) { return a.Change < b.Change; });
    return runs;
  }

  void EachChangedSince(int64_t change, const std::function<void(const TRun&)>& each) override {
    std::lock_guard lock(Mutex_);
    // The whole table is read straight through, not by the index (put in
    // order by ChangedSince): five times faster with a hundred thousand runs.
    TStatement s(Db_, (std::string("SELECT ") + RunColumns + " FROM runs" +
                       (change > 0 ? " WHERE change_no > ?1 ORDER BY change_no" : ""))
                          .c_str());
    if (change > 0) s.Bind(1, change);
    while (s.Step()) each(s.Run());
  }

  int SchemaVersion() override {
    std::lock_guard lock(Mutex_);
    return ReadVersion();
  }

  std::optional<std::string> NameOwner(const std::string& nameKey) override {
    std::lock_guard lock(Mutex_);
    return OwnerLocked(nameKey);
  }

  std::vector<std::string> NamesOf(const std::string& player) override {
    std::lock_guard lock(Mutex_);
    TStatement s(Db_, "SELECT name FROM names WHERE player = ?1 ORDER BY name_key");
    s.Bind(1, player);
    std::vector<std::string> names;
    while (s.Step()) names.push_back(s.Text(0));
    return names;
  }

  std::vector<TRun> RunsOf(const std::string& player) override {
    std::lock_guard lock(Mutex_);
    TStatement s(Db_, (std::string("SELECT ") + RunColumns +
                       " FROM runs WHERE player = ?1 AND hidden = 0 ORDER BY score DESC, submitted, id")
                          .c_str());
    s.Bind(1, player);
    std::vector<TRun> runs;
    while (s.Step()) runs.push_back(s.Run());
    return runs;
  }

  bool ReleaseName(const std::string& nameKey) override {
    std::lock_guard lock(Mutex_);
    TStatement s(Db_, "DELETE FROM names WHERE name_key = ?1 RETURNING name_key");
    s.Bind(1, nameKey);
    const bool found = s.Step();
    while (s.Step()) {
    }
    return found;
  }

 private:
  void Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(Db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string why = error ? error : sqlite3_errmsg(Db_);
      sqlite3_free(error);
      throw TStoreError("SQLite: " + why);
    }
  }

  int ReadVersion() {
    TStatement s(Db_, "SELECT value FROM kestrix_meta WHERE key = 'schema'");
    return s.Step() ? static_cast<int>(s.Int(0)) : 0;
  }

  void Migrate() {
    std::lock_guard lock(Mutex_);
    Exec("BEGIN IMMEDIATE");
    try {
      Exec("CREATE TABLE IF NOT EXISTS kestrix_meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL)");
      const int version = ReadVersion();
      if (version > SchemaVersionNow)
        throw TStoreError("The table's database has schema " + std::to_string(version) +
                          ", newer than this server's " + std::to_string(SchemaVersionNow));
      for (int v = version; v < SchemaVersionNow; ++v) Exec(Migrations[v]);
      TStatement set(Db_, "INSERT INTO kestrix_meta(key, value) VALUES ('schema', ?1)"
                          " ON CONFLICT(key) DO UPDATE SET value = excluded.value");
      set.Bind(1, SchemaVersionNow).Step();
      Exec("COMMIT");
    } catch (...) {
      Exec("ROLLBACK");
      throw;
    }
  }

  std::optional<std::string> OwnerLocked(const std::string& nameKey) {
    TStatement s(Db_, "SELECT player FROM names WHERE name_key = ?1");
    s.Bind(1, nameKey);
    if (!s.Step()) return std::nullopt;
    return s.Text(0);
  }

  std::optional<TRun> FindByHashLocked(const THash& hash) {
    TStatement s(Db_, (std::string("SELECT ") + RunColumns + " FROM runs WHERE hash = ?1").c_str());
    s.Bind(1, std::span<const uint8_t>(hash));
    if (!s.Step()) return std::nullopt;
    return s.Run();
  }

  sqlite3* Db_ = nullptr;
  std::mutex Mutex_;
};

}  // namespace

std::unique_ptr<TRunStore> OpenSqliteStore(const std::string& folder) {
  return std::make_unique<TSqliteStore>(folder);
}

}  // namespace kestrix::server
