/*
 * Builds the SQL text that both databases share: migration steps and the kestrix_meta statement
 * with their type placeholders filled in, and a column list drawn from ForEachRunColumn, so that a
 * SELECT's order is the one RunOfRow reads.
 */
#include "schema.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace kestrix::server {

namespace {

// The migrations' text with each type as the database names it.
std::string InTypes(std::string_view text, const TSqlTypes& types) {
  const std::pair<std::string_view, const char*> names[] = {{"{serial}", types.Serial},
                                                            {"{int64}", types.Int64},
                                                            {"{bytes}", types.Bytes},
                                                            {"{flag}", types.Flag},
                                                            {"{false}", types.False}};
  std::string out;
  while (!text.empty()) {
    const size_t open = text.find('{');
    out += text.substr(0, open);
    // Without another brace, the append above has already taken the whole rest.
    if (open == std::string_view::npos) break;
    text.remove_prefix(open);
    const auto* name = std::find_if(std::begin(names), std::end(names),
                                    [&](const auto& n) { return text.starts_with(n.first); });
    // Every opening brace must start a known placeholder, so a migration cannot hold a literal
    // one.
    if (name == std::end(names)) throw std::logic_error("a migration names an unknown type");
    out += name->second;
    text.remove_prefix(name->first.size());
  }
  return out;
}

std::string ColumnList() {
  std::string list;
  const TRun none{};
  ForEachRunColumn(none, [&](const char* name, const auto&, bool) {
    if (!list.empty()) list += ", ";
    list += name;
  });
  return list;
}

}  // namespace

// Filled during static initialization: another file's static initializer may run first and find it
// empty.
const std::string RunColumns = ColumnList();

std::string MetaTableSql(const TSqlTypes& types) {
  return InTypes(
      "CREATE TABLE IF NOT EXISTS kestrix_meta(key TEXT PRIMARY KEY, value {int64} NOT NULL)",
      types);
}

std::vector<std::string> MigrationsFrom(int version, const TSqlTypes& types) {
  if (version > SchemaVersionNow)
    throw TStoreError("The table's database has schema " + std::to_string(version) +
                      ", newer than this server's " + std::to_string(SchemaVersionNow));
  std::vector<std::string> steps;
  // Migrations[v] leads from version v to v + 1: a database at 1 gets entries 1 and 2 and ends at
  // 3; one already at 3 gets none.
  for (int v = version; v < SchemaVersionNow; ++v) steps.push_back(InTypes(Migrations[v], types));
  return steps;
}

}  // namespace kestrix::server
