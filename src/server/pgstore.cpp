// The table in PostgreSQL, shared by any number of servers. Adds are
// serialised by the change counter's row lock, so change numbers follow the
// order of commits and a server that reads "everything after change N" never
// skips a run another server committed late; the replay hash's unique
// constraint keeps one row per replay whoever sends it.
#include <libpq-fe.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "names.h"
#include "schema.h"

namespace kestrix::server {

namespace {

// Filled by position, so the order must follow the fields of TSqlTypes.
constexpr TSqlTypes Types{"BIGSERIAL", "BIGINT", "BYTEA", "BOOLEAN", "FALSE"};
// The callback gives the placeholder for each column: with n = 5 an ordinary column gets $5, while
// id gets an expression that draws from the sequence when $5 is null.
const std::string InsertRun = InsertRunSql([](int n, std::string_view column) {
  const std::string place = "$" + std::to_string(n);
  // A run not numbered yet takes the sequence's next number.
  return column == "id"
             ? "COALESCE(" + place + "::bigint, nextval(pg_get_serial_sequence('runs', 'id')))"
             : place;
});
// Any number: the servers' lock on migrating the schema.
constexpr const char* MigrationLock = "SELECT pg_advisory_xact_lock(7214032861)";

// Owns one libpq result and clears it exactly once. It can be moved but not copied; a moved-from
// object holds null, which PQclear accepts.
class TResult {
 public:
  explicit TResult(PGresult* r) : R_(r) {}
  TResult(TResult&& o) noexcept : R_(std::exchange(o.R_, nullptr)) {}
  ~TResult() { PQclear(R_); }
  TResult(const TResult&) = delete;
  TResult& operator=(const TResult&) = delete;
  int Rows() const { return PQntuples(R_); }
  std::string Text(int row, int col) const {
    return std::string(PQgetvalue(R_, row, col), static_cast<size_t>(PQgetlength(R_, row, col)));
  }
  // Expects a number in text form. A null column reads as an empty string, on which stoll throws.
  int64_t Int(int row, int col) const { return std::stoll(PQgetvalue(R_, row, col)); }
  // PostgreSQL writes booleans as t or f in text form; a null column reads as false.
  bool Flag(int row, int col) const { return PQgetvalue(R_, row, col)[0] == 't'; }
  // The row must come from a query that selects RunColumns, because RunOfRow finds its values by
  // column position.
  TRun Run(int row) const {
    // One row's columns, as RunOfRow reads them.
    struct TRow {
      const TResult& R;
      int Row;
      int64_t Int(int col) const { return R.Int(Row, col); }
      std::string Text(int col) const { return R.Text(Row, col); }
      bool Flag(int col) const { return R.Flag(Row, col); }
    };
    return RunOfRow(TRow{*this, row});
  }
  PGresult* Get() const { return R_; }

 private:
  PGresult* R_;
};

// One statement's parameters: numbers as text, bytes as binary.
class TParams {
 public:
  // Every overload appends to all four vectors, so index i describes parameter $i+1 throughout.
  // The value pointer stays null for now: Owned_ may still grow and move its strings.
  TParams& Add(int64_t v) {
    Owned_.push_back(std::to_string(v));
    Values_.push_back(nullptr);
    Lengths_.push_back(0);
    Formats_.push_back(0);
    return *this;
  }
  TParams& Add(const std::string& v) {
    Owned_.push_back(v);
    Values_.push_back(nullptr);
    Lengths_.push_back(0);
    Formats_.push_back(0);
    return *this;
  }
  // The bytes are not copied, only pointed at, so the span's owner must outlive the query.
  TParams& Add(std::span<const uint8_t> v) {
    Owned_.emplace_back();
    Values_.push_back(reinterpret_cast<const char*>(v.data()));
    Lengths_.push_back(static_cast<int>(v.size()));
    Formats_.push_back(1);
    return *this;
  }
  // Length -1 sets a null apart from a text still waiting for its pointer. Without it Values would
  // send an empty string instead of NULL.
  TParams& Null() {
    Owned_.emplace_back();
    Values_.push_back(nullptr);
    Lengths_.push_back(-1);
    Formats_.push_back(0);
    return *this;
  }
  int Count() const { return static_cast<int>(Values_.size()); }
  // Call this once the last parameter is in: it points each text (format 0, length 0) at its
  // string in Owned_, and a later Add could move those strings. Binary values and nulls are left
  // as they are.
  const char* const* Values() {
    for (size_t i = 0; i < Values_.size(); ++i)
      if (Formats_[i] == 0 && Lengths_[i] == 0) Values_[i] = Owned_[i].c_str();
    return Values_.data();
  }
  const int* Lengths() const { return Lengths_.data(); }
  const int* Formats() const { return Formats_.data(); }

 private:
  std::vector<std::string> Owned_;
  std::vector<const char*> Values_;
  std::vector<int> Lengths_;
  std::vector<int> Formats_;
};

// One connection guarded by one mutex. The public methods take the lock and call Ready before they
// use the connection; the private helpers expect the lock to be held already, since std::mutex
// cannot be taken twice by one thread.
class TPostgresStore final : public TRunStore {
 public:
  explicit TPostgresStore(const std::string& url) : Url_(url) {
    std::lock_guard lock(Mutex_);
    Connect();
    try {
      Migrate();
    } catch (...) {
      PQfinish(Conn_);  // no destructor runs for a constructor that throws
      throw;
    }
  }
  ~TPostgresStore() override { PQfinish(Conn_); }

  // Stores run, replay and name claim in one transaction, so that either all of them stand or none
  // does. When the insert returns no row the replay is already on the table: added is false and
  // the stored run is returned instead. TNameTaken is thrown if the name belongs to another
  // player.
  TRun Add(const TRun& run, const THash& hash, std::span<const uint8_t> replay,
           bool& added) override {
    std::lock_guard lock(Mutex_);
    Ready();
    Exec("BEGIN");
    try {
      // Taken before the insert: the counter's row stays locked until the transaction ends, so
      // another server's add waits here and gets a later number.
      const int64_t change = NextChange();
      TRun stored = run;
      stored.Change = change;
      TParams p;
      // The hash is $1; BindRun's values follow it and must keep the order in which InsertRun
      // numbers its columns.
      p.Add(std::span<const uint8_t>(hash));
      BindRun(stored, [&](int, const auto& value) {
        using T = std::remove_cvref_t<decltype(value)>;
        if constexpr (std::same_as<T, TNull>)
          p.Null();
        else if constexpr (std::same_as<T, bool>)
          p.Add(value ? "true" : "false");
        else
          p.Add(value);
      });
      TResult insert = Query(InsertRun, p);
      added = insert.Rows() == 1;
      if (added) {
        TParams keep;
        keep.Add(insert.Int(0, 0)).Add(replay);
        Query("INSERT INTO replays(id, replay) VALUES ($1, $2)", keep);
        // A run that brought its own id went past the sequence. If it left 500 as the highest id,
        // setval makes the next number 501; otherwise a later insert could collide with an id
        // already used.
        if (run.Id != 0)
          Query("SELECT setval(pg_get_serial_sequence('runs', 'id'), (SELECT max(id) FROM runs))");
        // Runs without a player claim no name.
        if (!run.Player.empty()) {
          TParams claim;
          claim.Add(NameKey(run.Name)).Add(run.Name).Add(run.Player.Str());
          // The first player's claim stands: a second one waits on its row,
          // then finds it taken.
          Query("INSERT INTO names(name_key, name, player) VALUES ($1, $2, $3)"
                " ON CONFLICT (name_key) DO NOTHING",
                claim);
          // Read back within the transaction, this is either the claim just made or the one that
          // stood before. The same player passes again under the same name; for anyone else the
          // throw also undoes the run and replay inserted above.
          if (OwnerLocked(NameKey(run.Name)) != run.Player.Str()) throw TNameTaken();
        }
        Exec("COMMIT");
        // The result lives in the client's memory and can still be read after the commit.
        stored.Id = insert.Int(0, 0);
        return stored;
      }
      // Nothing was added, so the change number taken above is given back.
      Exec("ROLLBACK");
    } catch (...) {
      Abandon();
      throw;
    }
    // Runs after the rollback, outside any transaction, and finds the row whose hash stopped the
    // insert.
    if (auto existing = FindByHashLocked(hash)) return *existing;
    throw TStoreError("PostgreSQL: the run vanished");
  }

  std::optional<TRun> FindByHash(const THash& hash) override {
    std::lock_guard lock(Mutex_);
    Ready();
    return FindByHashLocked(hash);
  }

  std::optional<TRun> Find(int64_t id) override {
    std::lock_guard lock(Mutex_);
    Ready();
    TParams p;
    p.Add(id);
    TResult r = Query(std::string("SELECT ") + RunColumns + " FROM runs WHERE id = $1", p);
    if (r.Rows() == 0) return std::nullopt;
    return r.Run(0);
  }

  std::optional<std::vector<uint8_t>> Replay(int64_t id) override {
    std::lock_guard lock(Mutex_);
    Ready();
    TParams p;
    p.Add(id);
    // The 1 asks for a binary result: the replay arrives as raw bytes, not as escaped text, and
    // its size comes from PQgetlength.
    TResult r = Query("SELECT replay FROM replays WHERE id = $1", p, 1);
    if (r.Rows() == 0) return std::nullopt;
    const auto* bytes = reinterpret_cast<const uint8_t*>(PQgetvalue(r.Get(), 0, 0));
    return std::vector<uint8_t>(bytes, bytes + PQgetlength(r.Get(), 0, 0));
  }

  // Hiding and showing both give the run a new change number, so servers reading through
  // ChangedSince learn of it. Returns false for an unknown id.
  bool SetHidden(int64_t id, bool hidden) override {
    std::lock_guard lock(Mutex_);
    Ready();
    Exec("BEGIN");
    try {
      TParams p;
      p.Add(hidden ? "true" : "false").Add(NextChange()).Add(id);
      TResult set = Query("UPDATE runs SET hidden = $1, change_no = $2 WHERE id = $3 RETURNING id", p);
      const bool found = set.Rows() == 1;
      // With no row updated, the rollback returns the change number too.
      Exec(found ? "COMMIT" : "ROLLBACK");
      return found;
    } catch (...) {
      Abandon();
      throw;
    }
  }

  std::vector<TRun> ChangedSince(int64_t change) override {
    std::lock_guard lock(Mutex_);
    Ready();
    TParams p;
    p.Add(change);
    // Put in the order of the changes here, not by the database: a whole
    // table's read (the start, a run hidden) is more than the default
    // work_mem holds, and PostgreSQL sorted it on disk in three times the
    // time it took to read it.
    TResult r = Query(std::string("SELECT ") + RunColumns + " FROM runs WHERE change_no > $1", p);
    std::vector<TRun> runs;
    runs.reserve(static_cast<size_t>(r.Rows()));
    for (int i = 0; i < r.Rows(); ++i) runs.push_back(r.Run(i));
    std::sort(runs.begin(), runs.end(), [](const TRun& a, const TRun& b) { return a.Change < b.Change; });
    return runs;
  }

  // Hands over each run changed after the given number. Above zero they come in change order; at
  // zero or below the whole table comes, in no set order. On that path the callback runs with
  // Mutex_ held, so it must not call this store. It may have seen some runs already when an
  // exception arrives.
  void EachChangedSince(int64_t change, const std::function<void(const TRun&)>& each) override {
    // Decided before the lock is taken, because ChangedSince locks Mutex_ itself.
    if (change > 0) {
      for (const TRun& run : ChangedSince(change)) each(run);
      return;
    }
    std::lock_guard lock(Mutex_);
    Ready();
    // The whole table through a cursor, a batch at a time: libpq would
    // otherwise hold every row of it at once, as text, before the first is
    // read. One thread fetches the next batch while this one reads the last:
    // the database's work and the table's overlap.
    Exec("BEGIN");
    try {
      Exec((std::string("DECLARE whole_table NO SCROLL CURSOR FOR SELECT ") + RunColumns +
            " FROM runs")
               .c_str());
      // A batch shorter than this ends the fetching: 25,000 rows come as 10,000, 10,000 and 5,000.
      // With exactly 20,000 a third, empty batch ends it.
      constexpr int Batch = 10000;
      std::mutex mutex;
      std::condition_variable moved;
      std::deque<TResult> batches;
      bool fetched = false;
      bool stop = false;
      std::exception_ptr failed;
      // Until it is joined, this thread alone uses the connection; the reading thread touches just
      // the queue. At most two batches wait there, which bounds the memory when the callback is
      // slower than the database.
      std::thread fetcher([&] {
        try {
          for (int rows = Batch; rows == Batch;) {
            TResult r = Query("FETCH " + std::to_string(Batch) + " FROM whole_table");
            rows = r.Rows();
            std::unique_lock wait(mutex);
            moved.wait(wait, [&] { return batches.size() < 2 || stop; });
            if (stop) break;
            batches.push_back(std::move(r));
            moved.notify_all();
          }
        } catch (...) {
          // An exception leaving a thread would end the process, so it is kept and thrown again by
          // the reader after the join.
          std::lock_guard hold(mutex);
          failed = std::current_exception();
        }
        // Set after a failure as well, or the reader would wait forever for another batch.
        std::lock_guard hold(mutex);
        fetched = true;
        moved.notify_all();
      });
      try {
        while (true) {
          std::unique_lock wait(mutex);
          moved.wait(wait, [&] { return !batches.empty() || fetched; });
          // Batches queued before the end, or before a failure, are still read; the loop stops
          // when none is left.
          if (batches.empty()) break;
          TResult r = std::move(batches.front());
          batches.pop_front();
          moved.notify_all();
          // Unlocked before the callbacks, so the fetcher can queue its next batch meanwhile.
          wait.unlock();
          for (int i = 0; i < r.Rows(); ++i) each(r.Run(i));
        }
      } catch (...) {
        {
          std::lock_guard hold(mutex);
          // Wakes a fetcher that waits for room in the queue. It must be joined before the
          // exception goes on, since destroying a running std::thread ends the process, and
          // Abandon needs the connection.
          stop = true;
        }
        moved.notify_all();
        fetcher.join();
        throw;
      }
      // After the join the connection belongs to this thread again and failed can be read without
      // the lock.
      fetcher.join();
      if (failed) std::rethrow_exception(failed);
      Exec("COMMIT");
    } catch (...) {
      Abandon();
      throw;
    }
  }

  int SchemaVersion() override {
    std::lock_guard lock(Mutex_);
    Ready();
    return ReadVersion();
  }

  std::optional<std::string> NameOwner(const std::string& nameKey) override {
    std::lock_guard lock(Mutex_);
    Ready();
    return OwnerLocked(nameKey);
  }

  std::vector<std::string> NamesOf(const std::string& player) override {
    std::lock_guard lock(Mutex_);
    Ready();
    TParams p;
    p.Add(player);
    TResult r = Query("SELECT name FROM names WHERE player = $1 ORDER BY name_key", p);
    std::vector<std::string> names;
    for (int i = 0; i < r.Rows(); ++i) names.push_back(r.Text(i, 0));
    return names;
  }

  // The same order as Ahead in ranking.cpp: higher score, then earlier submission, then lower id.
  // Hidden runs are left out.
  std::vector<TRun> RunsOf(const std::string& player) override {
    std::lock_guard lock(Mutex_);
    Ready();
    TParams p;
    p.Add(player);
    TResult r = Query(std::string("SELECT ") + RunColumns +
                          " FROM runs WHERE player = $1 AND NOT hidden ORDER BY score DESC, submitted, id",
                      p);
    std::vector<TRun> runs;
    for (int i = 0; i < r.Rows(); ++i) runs.push_back(r.Run(i));
    return runs;
  }

  // Only the claim goes; the runs entered under the name stay. Returns whether there was a claim
  // to delete.
  bool ReleaseName(const std::string& nameKey) override {
    std::lock_guard lock(Mutex_);
    Ready();
    TParams p;
    p.Add(nameKey);
    return Query("DELETE FROM names WHERE name_key = $1 RETURNING name_key", p).Rows() == 1;
  }

 private:
  void Connect() {
    if (Conn_) PQfinish(Conn_);
    Conn_ = PQconnectdb(Url_.c_str());
    // The message is copied before PQfinish frees the connection that holds it. Conn_ is then set
    // to null, so neither the destructor nor the next Connect closes it twice.
    if (PQstatus(Conn_) != CONNECTION_OK) {
      // libpq's message names the host, never the password.
      const std::string why = PQerrorMessage(Conn_);
      PQfinish(Conn_);
      Conn_ = nullptr;
      throw TStoreError("Cannot reach the database " + RedactUrl(Url_) + ": " + Trim(why));
    }
    // libpq prints notices to stderr by default. The setting belongs to the connection and is made
    // anew for every one.
    PQsetNoticeProcessor(Conn_, [](void*, const char*) {}, nullptr);
  }

  // A connection the database or the network dropped is made again.
  void Ready() {
    // PQstatus tells what libpq has noticed so far. A drop first noticed during a statement makes
    // that statement throw, and the next call connects again; nothing is retried here.
    if (!Conn_ || PQstatus(Conn_) != CONNECTION_OK) Connect();
  }

  // After a failure inside a transaction: roll it back, or start afresh.
  void Abandon() {
    // The rollback's own result is ignored, so the caller's first exception is the one that goes
    // on. On a dead connection there is nothing to send: the server ends the transaction itself.
    if (Conn_ && PQstatus(Conn_) == CONNECTION_OK) PQclear(PQexec(Conn_, "ROLLBACK"));
  }

  static std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }

  // Statements without parameters, several at once (the migrations).
  void Exec(const char* sql) {
    // PQexec accepts several statements in one string, which PQexecParams does not; a failing one
    // stops those after it.
    TResult r(PQexec(Conn_, sql));
    const ExecStatusType status = PQresultStatus(r.Get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
      throw TStoreError("PostgreSQL: " + Trim(PQerrorMessage(Conn_)));
  }

  TResult Query(const std::string& sql) {
    TParams none;
    return Query(sql, none);
  }

  // Runs a single statement. The null type list leaves the server to infer the parameter types,
  // and resultFormat applies to every column of the result.
  TResult Query(const std::string& sql, TParams& p, int resultFormat = 0) {
    TResult r(PQexecParams(Conn_, sql.c_str(), p.Count(), nullptr, p.Values(), p.Lengths(),
                           p.Formats(), resultFormat));
    const ExecStatusType status = PQresultStatus(r.Get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
      throw TStoreError("PostgreSQL: " + Trim(PQerrorMessage(Conn_)));
    return r;
  }

  // Inside the transaction that adds, hides or shows a run.
  int64_t NextChange() { return Query(NextChangeSql).Int(0, 0); }

  int ReadVersion() {
    TResult r = Query("SELECT value FROM kestrix_meta WHERE key = 'schema'");
    // No row means a new database: version 0, from which the migrations start.
    return r.Rows() == 0 ? 0 : static_cast<int>(r.Int(0, 0));
  }

  void Migrate() {
    Exec("BEGIN");
    try {
      // Held until the transaction ends. It comes before the version is read, so a second server
      // starting at the same time waits and then sees the version the first one left, rather than
      // running the same steps again.
      Exec(MigrationLock);
      Exec(MetaTableSql(Types).c_str());
      // PostgreSQL's schema changes are transactional: if one step fails, the rollback undoes the
      // earlier ones too.
      for (const std::string& step : MigrationsFrom(ReadVersion(), Types)) Exec(step.c_str());
      TParams p;
      p.Add(SchemaVersionNow);
      Query("INSERT INTO kestrix_meta(key, value) VALUES ('schema', $1)"
            " ON CONFLICT (key) DO UPDATE SET value = excluded.value",
            p);
      Exec("COMMIT");
    } catch (...) {
      Abandon();
      throw;
    }
  }

  std::optional<std::string> OwnerLocked(const std::string& nameKey) {
    TParams p;
    p.Add(nameKey);
    TResult r = Query("SELECT player FROM names WHERE name_key = $1", p);
    if (r.Rows() == 0) return std::nullopt;
    return r.Text(0, 0);
  }

  std::optional<TRun> FindByHashLocked(const THash& hash) {
    TParams p;
    p.Add(std::span<const uint8_t>(hash));
    TResult r = Query(std::string("SELECT ") + RunColumns + " FROM runs WHERE hash = $1", p);
    if (r.Rows() == 0) return std::nullopt;
    return r.Run(0);
  }

  // Kept for connecting again after a drop.
  std::string Url_;
  PGconn* Conn_ = nullptr;
  std::mutex Mutex_;
};

}  // namespace

std::unique_ptr<TRunStore> OpenPostgresStore(const std::string& url) {
  return std::make_unique<TPostgresStore>(url);
}

}  // namespace kestrix::server
