// A table as plain files: every run's replay and one CSV of the runs. What
// --export writes, --import reads back, into either database.
#pragma once

#include <cstdio>
#include <string>

#include "store.h"

namespace kestrix::server {

// Writes FOLDER/runs.csv and FOLDER/<id>.kxr for every run, hidden ones too.
// Returns the runs written; throws with the reason.
size_t ExportTable(TRunStore& store, const std::string& folder);
// Adds every run of an export, under its id, name and time; runs already in
// the table (the same replay) are left as they are. The replays' bytes must
// match the hashes the CSV gives. Returns the runs added.
size_t ImportTable(TRunStore& store, const std::string& folder, std::FILE* log);

// CSV fields, quoted where they must be.
std::string CsvField(const std::string& text);

}  // namespace kestrix::server
