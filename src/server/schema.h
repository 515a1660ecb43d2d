// The table's schema, the same in SQLite and in PostgreSQL: the migrations,
// a run's row (its columns, their order, and how each goes between the row
// and a TRun) and the change counter. A new column is its field in TRun, a
// line in ForEachRunColumn and a migration step; the stores keep only what
// their databases do differently.
#pragma once

#include <concepts>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "store.h"

namespace kestrix::server {

// The types each database names its own way, in the migrations' text:
// {serial} a run's number, given by the database; {int64}; {bytes}; {flag}
// and {false}, a yes-or-no column and its default.
struct TSqlTypes {
  const char* Serial;
  const char* Int64;
  const char* Bytes;
  const char* Flag;
  const char* False;
};

// Each step takes the schema from the version before it to its own.
inline constexpr const char* Migrations[] = {
    // 1: the runs, their replays (apart, so that reading the table reads
    // none of them) and the change counter.
    "CREATE TABLE runs ("
    "  id {serial} PRIMARY KEY,"
    "  hash {bytes} NOT NULL UNIQUE,"
    "  name TEXT NOT NULL,"
    "  score INTEGER NOT NULL,"
    "  frames {int64} NOT NULL,"
    "  seconds {int64} NOT NULL,"
    "  rules INTEGER NOT NULL,"
    "  submitted {int64} NOT NULL,"
    "  hidden {flag} NOT NULL DEFAULT {false},"
    "  change_no {int64} NOT NULL);"
    "CREATE INDEX runs_by_change ON runs(change_no);"
    "CREATE TABLE replays (id {int64} PRIMARY KEY REFERENCES runs(id), replay {bytes} NOT NULL);"
    "INSERT INTO kestrix_meta(key, value) VALUES ('changes', 0);",
    // 2: runs signed by their players, and the names each player holds.
    "ALTER TABLE runs ADD COLUMN player TEXT;"
    "ALTER TABLE runs ADD COLUMN signature TEXT;"
    "CREATE INDEX runs_by_player ON runs(player);"
    "CREATE TABLE names (name_key TEXT PRIMARY KEY, name TEXT NOT NULL, player TEXT NOT NULL);"
    "CREATE INDEX names_by_player ON names(player);",
    // 3: the daily challenge's runs, each on its day's table (the day's
    // number); every run before is classic.
    "ALTER TABLE runs ADD COLUMN challenge INTEGER NOT NULL DEFAULT -1;",
};
static_assert(std::size(Migrations) == SchemaVersionNow);

// The schema's version and the change counter live in kestrix_meta, made
// before anything else.
std::string MetaTableSql(const TSqlTypes& types);
// The steps that take a database of schema `version` to SchemaVersionNow,
// each in the database's own types; throws TStoreError for a schema newer
// than this server's.
std::vector<std::string> MigrationsFrom(int version, const TSqlTypes& types);

// The change counter, raised by one for every run added, hidden or shown; the
// row gives its new value.
inline constexpr const char* NextChangeSql =
    "UPDATE kestrix_meta SET value = value + 1 WHERE key = 'changes' RETURNING value";

// Every column of a run's row but its replay's hash, in the order the stores
// select them: `column(name, field, null)` for each, `field` the run's own
// (const when a row is written), `null` true where the row holds NULL for
// the run: a run not numbered yet, which the database numbers, and an
// unsigned run's key and signature.
template <class TRunRef, class F>
void ForEachRunColumn(TRunRef& run, F&& column) {
  column("id", run.Id, run.Id == 0);
  column("name", run.Name, false);
  column("score", run.Score, false);
  column("frames", run.Frames, false);
  column("seconds", run.Seconds, false);
  column("rules", run.Rules, false);
  column("submitted", run.Submitted, false);
  column("hidden", run.Hidden, false);
  column("change_no", run.Change, false);
  column("player", run.Player, run.Player.empty());
  column("signature", run.Signature, run.Player.empty());
  column("challenge", run.Challenge, false);
}

// "id, name, ...": the columns for a SELECT whose rows RunOfRow reads.
extern const std::string RunColumns;

// The statement that adds a run, its replay's hash first, then the columns
// above: `place(n, column)` writes the nth value's place (from 1) as the
// database wants it. Adds nothing for a replay stored already, and returns
// the new run's id.
template <class F>
std::string InsertRunSql(F&& place) {
  std::string names = "hash";
  std::string values = place(1, std::string_view("hash"));
  int n = 1;
  const TRun none{};
  ForEachRunColumn(none, [&](const char* name, const auto&, bool) {
    names += std::string(", ") + name;
    values += ", " + place(++n, std::string_view(name));
  });
  return "INSERT INTO runs(" + names + ") VALUES (" + values +
         ") ON CONFLICT (hash) DO NOTHING RETURNING id";
}

// A NULL in a row written.
struct TNull {};

// Hands each column's value of the run to `bind(n, value)`, n from 0 in
// RunColumns' order; value is an int64_t, a bool, a std::string or TNull.
template <class F>
void BindRun(const TRun& run, F&& bind) {
  int n = 0;
  ForEachRunColumn(run, [&](const char*, const auto& field, bool null) {
    using T = std::remove_cvref_t<decltype(field)>;
    if (null)
      bind(n++, TNull{});
    else if constexpr (std::same_as<T, bool> || std::same_as<T, std::string>)
      bind(n++, field);
    else if constexpr (std::integral<T>)
      bind(n++, static_cast<int64_t>(field));
    else
      bind(n++, field.Str());
  });
}

// A run from a row selected with RunColumns, through the database's reader:
// row.Int(col), row.Text(col) and row.Flag(col), col from 0.
template <class TRow>
TRun RunOfRow(const TRow& row) {
  TRun run;
  int col = 0;
  ForEachRunColumn(run, [&](const char*, auto& field, bool) {
    using T = std::remove_cvref_t<decltype(field)>;
    if constexpr (std::same_as<T, bool>)
      field = row.Flag(col++);
    else if constexpr (std::integral<T>)
      field = static_cast<T>(row.Int(col++));
    else
      field = row.Text(col++);
  });
  return run;
}

}  // namespace kestrix::server
