// The names runs are entered under: what the table accepts, and the one
// spelling two names that differ only in case share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "worldtable.h"

namespace kestrix::server {

// The name as it goes on the table (UTF-8, spaces trimmed at both ends), or
// nothing when it is empty, longer than WorldTableLimits::MaxName, not
// UTF-8, or holds a character the game's table cannot show (controls, or
// anything outside the Windows-1252 set the high-score file is written in).
std::optional<std::string> CleanName(std::string_view raw);

// The key two names are compared by: lower case, letters with accents too.
std::string NameKey(std::string_view name);

}  // namespace kestrix::server
