// Names are stored one byte a character in Windows-1252, as the game's file
// has always held them; these convert to and from what Qt types and draws.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace kestrix {

QString FromCp1252(std::string_view bytes);
// The byte for a character, or nothing when Windows-1252 cannot hold it or
// it is a control character.
std::optional<char> ToCp1252(QChar c);
// Every character of text that has a byte, the others left out.
std::string ToCp1252(const QString& text);

}  // namespace kestrix
