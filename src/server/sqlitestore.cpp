// The table in one SQLite file, for a single server: write-ahead log, and
// every commit on the disk before Add returns (synchronous=FULL).
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "names.h"
#include "schema.h"

namespace kestrix::server {

namespace {

constexpr TSqlTypes Types{"INTEGER", "INTEGER", "BLOB", "INTEGER", "0"};
const std::string InsertRun =
    InsertRunSql([](int n, std::string_view) { return "?" + std::to_string(n); });

// Owns one prepared statement and finalizes it at the end of its scope; SQLite's errors become
// TStoreError. Placeholders count from 1 and columns from 0, as in SQLite itself.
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
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so a temporary such as NameKey's
    // result in Add may be gone before Step.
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
    // The text is fetched before its length, because fetching may convert the value and change the
    // byte count. NULL reads as an empty string.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(S_, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(S_, col))) : std::string();
  }
  std::vector<uint8_t> Blob(int col) const {
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(S_, col));
    return p ? std::vector<uint8_t>(p, p + sqlite3_column_bytes(S_, col)) : std::vector<uint8_t>();
  }
  bool Flag(int col) const { return Int(col) != 0; }
  TRun Run() const { return RunOfRow(*this); }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) throw TStoreError(std::string("SQLite: ") + sqlite3_errmsg(Db_));
  }
  sqlite3* Db_;
  sqlite3_stmt* S_ = nullptr;
};

// Keeps one connection, used by one thread at a time under Mutex_. The public methods take the
// lock and the private helpers other than Migrate expect it held: std::mutex cannot be locked
// twice by one thread, so a method holding it must call FindByHashLocked, not FindByHash.
class TSqliteStore final : public TRunStore {
 public:
  explicit TSqliteStore(const std::string& folder) {
    // Makes the last folder of the path only, so its parent must exist; one that is there already
    // is fine.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      throw TStoreError("Cannot create " + folder + ": " + std::strerror(errno));
    const std::string path = folder + "/table.sqlite";
    if (sqlite3_open_v2(path.c_str(), &Db_,
                        // Mutex_ serialises every use: SQLite need not lock each call again.
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      // A failed open usually still leaves a handle, which holds the message and must be closed.
      // The text is copied first, since closing frees it.
      const std::string why = Db_ ? sqlite3_errmsg(Db_) : "out of memory";
      sqlite3_close(Db_);
      throw TStoreError("Cannot open " + path + ": " + why);
    }
    try {
      // Waits up to ten seconds for another connection's lock before a statement fails as busy.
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
    // Takes the write lock at the start, so no other writer can come between the new change number
    // and the run that carries it.
    Exec("BEGIN IMMEDIATE");
    try {
      const int64_t change = NextChange();
      TRun stored = run;
      stored.Change = change;
      TStatement insert(Db_, InsertRun.c_str());
      insert.Bind(1, std::span<const uint8_t>(hash));
      // The hash has placeholder 1, so the run's own values are shifted by two: an n of 0 lands on
      // ?2.
      BindRun(stored, [&](int n, const auto& value) {
        using T = std::remove_cvref_t<decltype(value)>;
        if constexpr (std::same_as<T, bool>)
          insert.Bind(n + 2, value ? 1 : 0);
        else if constexpr (!std::same_as<T, TNull>)  // NULL: left unbound
          insert.Bind(n + 2, value);
      });
      // A row comes back only when the run was inserted; without one, the code after the try block
      // looks for the run already stored.
      added = insert.Step();
      if (added) {
        stored.Id = insert.Int(0);
        // Runs the insert to its end, as COMMIT fails while a writing statement is still in
        // progress.
        while (insert.Step()) {
        }
        TStatement keep(Db_, "INSERT INTO replays(id, replay) VALUES (?1, ?2)");
        keep.Bind(1, stored.Id).Bind(2, replay).Step();
        if (!run.Player.empty()) {
          // The first signed run under a name claims it. A later claim changes nothing, so reading
          // the owner back tells whether it is this player; if not, the exception rolls back the
          // run, its replay and the change number together.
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
    // Nothing was inserted, so the change number is given back too. The caller gets the stored run
    // with its own id, and added stays false.
    Exec("ROLLBACK");
    if (auto existing = FindByHashLocked(hash)) return *existing;
    throw TStoreError("SQLite: the run vanished");
  }

  std::optional<TRun> FindByHash(const THash& hash) override {
    std::lock_guard lock(Mutex_);
    return FindByHashLocked(hash);
  }

  // Finds hidden runs as well; RunsOf is the one that leaves them out.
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
      // The run gets a new change number, so ChangedSince reports it again to whoever read it
      // before. For an unknown id the number is rolled back and the answer is false.
      const int64_t change = NextChange();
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
    // From 0 the rows come in no promised order and are sorted here; for a later change the query
    // has ordered them already.
    if (change == 0)
      std::sort(runs.begin(), runs.end(), [](const TRun& a, const TRun& b) { return a.Change < b.Change; });
    return runs;
  }

  // The callback runs with Mutex_ held, so it must not call back into this store, or the thread
  // would wait for itself.
  void EachChangedSince(int64_t change, const std::function<void(const TRun&)>& each) override {
    std::lock_guard lock(Mutex_);
    // The whole table is read straight through, not by the index (put in
    // order by ChangedSince): five times faster with a hundred thousand runs.
    TStatement s(Db_, (std::string("SELECT ") + RunColumns + " FROM runs" +
                       (change > 0 ? " WHERE change_no > ?1 ORDER BY change_no" : ""))
                          .c_str());
    // The statement has a ?1 only in this case; binding it otherwise would be an error.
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

  // Best score first, and among equal scores the run sent first: 900 sent at time 5 comes before
  // 900 sent at time 9, and both after 1200.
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
    // A single statement outside BEGIN commits by itself once it has run to its end, hence the
    // loop below. The runs stay in the table; only the claim goes, and the next signed run under
    // the name can make a new one.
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
      // Copied before the free, as the message is SQLite's memory and the exception needs it
      // afterwards.
      const std::string why = error ? error : sqlite3_errmsg(Db_);
      sqlite3_free(error);
      throw TStoreError("SQLite: " + why);
    }
  }

  // Inside the transaction that adds, hides or shows a run.
  int64_t NextChange() {
    TStatement bump(Db_, NextChangeSql);
    bump.Step();
    // Read before stepping on, because the next step takes the row's values away.
    const int64_t change = bump.Int(0);
    while (bump.Step()) {
    }
    return change;
  }

  // A new file has no schema row and counts as version 0. The meta table itself must exist, which
  // is why Migrate creates it first.
  int ReadVersion() {
    TStatement s(Db_, "SELECT value FROM kestrix_meta WHERE key = 'schema'");
    return s.Step() ? static_cast<int>(s.Int(0)) : 0;
  }

  void Migrate() {
    std::lock_guard lock(Mutex_);
    // All steps and the new version number go in one transaction, so a failed step leaves the file
    // at its old version. A second process opening the same file waits here, then reads the
    // version the first one wrote.
    Exec("BEGIN IMMEDIATE");
    try {
      Exec(MetaTableSql(Types).c_str());
      for (const std::string& step : MigrationsFrom(ReadVersion(), Types)) Exec(step.c_str());
      TStatement set(Db_, "INSERT INTO kestrix_meta(key, value) VALUES ('schema', ?1)"
                          " ON CONFLICT(key) DO UPDATE SET value = excluded.value");
      set.Bind(1, SchemaVersionNow).Step();
      Exec("COMMIT");
    } catch (...) {
      Exec("ROLLBACK");
      throw;
    }
  }

  // Nothing means that the name is unclaimed. Called inside Add's transaction, this sees the claim
  // just made there.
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
