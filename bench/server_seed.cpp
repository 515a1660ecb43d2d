// Fills a world table with made-up runs, straight into its database, for the
// server's rows of bench/perf.sh: a table of many players without playing
// them, each run with a key and a signature of their sizes (not checked,
// but spelt as base64url spells them).
// The names are their players' too; with a DAY, every run is that day's
// challenge's.
//   server_seed (--data DIR | --database URL) COUNT [YYYY-MM-DD]
#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "store.h"

using namespace kestrix::server;

// The store is opened by kind and closed again, then rows go in by plain SQL over a connection of
// main's own. Nothing here creates a table: runs, names, replays and kestrix_meta must exist by
// then. Returns 2 on bad usage, 1 when the database refuses.
int main(int argc, char** argv) {
  int32_t day = kestrix::NoChallenge;
  // The argument count is tested first, so argv[4] is read only when it is there; without a day,
  // every run carries NoChallenge.
  if ((argc != 4 && argc != 5) || (argc == 5 && !kestrix::ParseChallengeDay(argv[4], day))) {
    std::fprintf(stderr, "usage: server_seed (--data DIR | --database URL) COUNT [YYYY-MM-DD]\n");
    return 2;
  }
  const std::string challenge = std::to_string(day);
  const std::string kind = argv[1];
  auto store = kind == "--data" ? OpenSqliteStore(argv[2]) : OpenPostgresStore(argv[2]);
  const long count = std::atol(argv[3]);
  // PostgreSQL: made by the database itself, in one statement.
  if (kind != "--data") {
    store.reset();
    PGconn* c = PQconnectdb(argv[2]);
    const std::string n = std::to_string(count);
    // Runs lie a second apart and end about now: with COUNT 3, g = 1, 2, 3 land 2, 1 and 0 seconds
    // before this moment.
    const std::string start = std::to_string(NowMs() - count * 1000);
    // The subquery reads the counter before the UPDATE moves it: from 7, three runs get change
    // numbers 8, 9 and 10, and the counter ends at 10, the last one used. The cast to bigint keeps
    // g * 7919 from overflowing an int past g = 271181. Each replay is 32 md5 texts of 32 hex
    // digits, 512 bytes.
    const std::string sql =
        "BEGIN;"
        "INSERT INTO runs(hash, name, score, frames, seconds, rules, submitted, hidden, change_no,"
        " player, signature, challenge)"
        " SELECT sha256(int8send(g)), 'Seed ' || g, (g::bigint * 7919) % 60,"
        " 3000 + (g * 31) % 5000, 40, 1, " +
        start + " + g * 1000, false, (SELECT value FROM kestrix_meta WHERE key = 'changes') + g,"
        " rpad('P' || g, 43, 'k'), rpad('S' || g, 85, 's') || 'g', " + challenge +
        " FROM generate_series(1, " + n + ") g;"
        "INSERT INTO names(name_key, name, player) SELECT lower(name), name, player FROM runs;"
        "INSERT INTO replays(id, replay) SELECT id, decode(repeat(md5(name), 32), 'hex') FROM runs"
        " WHERE id NOT IN (SELECT id FROM replays);"
        "UPDATE kestrix_meta SET value = value + " + n + " WHERE key = 'changes';"
        "COMMIT;";
    PGresult* r = PQexec(c, sql.c_str());
    // PQexec gives the result of the last statement run, so COMMAND_OK means that COMMIT was
    // reached. A failed connection yields null, which PQresultStatus reports as a fatal error.
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) std::fprintf(stderr, "%s", PQerrorMessage(c));
    PQclear(r);
    PQfinish(c);
    return ok ? 0 : 1;
  }
  // SQLite: one transaction for them all, not one synchronous commit each.
  sqlite3* db = nullptr;
  if (kind == "--data") {
    store.reset();
    if (sqlite3_open((std::string(argv[2]) + "/table.sqlite").c_str(), &db) != SQLITE_OK) return 1;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  }
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* keep = nullptr;
  if (db) sqlite3_prepare_v2(db, "INSERT INTO replays(id, replay) VALUES (?1, ?2)", -1, &keep, nullptr);
  if (db)
    sqlite3_prepare_v2(db,
                       "INSERT INTO runs(hash, name, score, frames, seconds, rules, submitted, hidden,"
                       " change_no, player, signature, challenge) VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6,"
                       " 0, (SELECT value + 1 FROM kestrix_meta WHERE key = 'changes'), ?7, ?8, ?9)",
                       -1, &insert, nullptr);
  std::vector<uint8_t> replay(1024);
  // A fixed, nonzero start: xorshift would stay at zero for ever. The state carries on from run to
  // run, so replays differ within a table, yet the same COUNT makes the same ones again.
  uint64_t x = 88172645463325252ull;
  const int64_t start = NowMs() - count * 1000;
  for (long i = 0; i < count; ++i) {
    for (auto& b : replay) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      b = static_cast<uint8_t>(x);
    }
    TRun run;
    run.Name = "Seed " + std::to_string(i);
    run.Score = static_cast<int32_t>(x % 60);
    run.Frames = 3000 + static_cast<uint32_t>(x % 5000);
    // Whole seconds: 3000 frames give 33, 7999 give 88.
    run.Seconds = run.Frames / 90;
    run.Rules = 1;
    run.Submitted = start + i * 1000;
    std::string player = std::to_string(i), signature = player;
    player.resize(43, 'k');
    // Ending as base64url's one spelling of 64 bytes ends: a signature the
    // server checked.
    signature.resize(85, 's');
    // 86 characters carry 516 bits for 512, so the last one's low four bits must be zero; 'g' is
    // 32, binary 100000.
    signature += 'g';
    run.Player = player;
    run.Signature = signature;
    run.Challenge = day;
    const THash hash = HashReplay(replay);
    if (db) {
      sqlite3_bind_blob(insert, 1, hash.data(), static_cast<int>(hash.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, run.Name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 3, run.Score);
      sqlite3_bind_int64(insert, 4, run.Frames);
      sqlite3_bind_int64(insert, 5, run.Seconds);
      sqlite3_bind_int64(insert, 6, run.Submitted);
      sqlite3_bind_text(insert, 7, player.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 8, signature.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 9, day);
      // Leaving here skips the COMMIT, so none of the runs are kept.
      if (sqlite3_step(insert) != SQLITE_DONE) return 1;
      // A stepped statement takes new bindings only after a reset.
      sqlite3_reset(insert);
      // Ties the replay to the run just inserted, so it must come before the next insert.
      sqlite3_bind_int64(keep, 1, sqlite3_last_insert_rowid(db));
      sqlite3_bind_blob(keep, 2, replay.data(), static_cast<int>(replay.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(keep) != SQLITE_DONE) return 1;
      sqlite3_reset(keep);
      // Moved after each run, so that the next insert's value + 1 is a new number.
      sqlite3_exec(db, "UPDATE kestrix_meta SET value = value + 1 WHERE key = 'changes'", nullptr, nullptr,
                   nullptr);
    } else {
      bool added = false;
      store->Add(run, hash, replay, added);
    }
  }
  if (db) {
    // Both statements go before sqlite3_close, which refuses while one is outstanding.
    sqlite3_finalize(insert);
    sqlite3_finalize(keep);
    // sqlite3_exec stops at the first error, so COMMIT runs only if the names went in.
    if (sqlite3_exec(db, "INSERT INTO names(name_key, name, player) SELECT lower(name), name, player FROM runs;"
                         "COMMIT",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
      return 1;
    sqlite3_close(db);
  }
  return 0;
}
