/*
 * Maps text between bytes and UTF-16 through one 32-entry table for 0x80 to 0x9F; outside that
 * range a byte and its code point are equal.
 */
#include "cp1252.h"

namespace kestrix {

namespace {

// 0x80 to 0x9F; 0 marks the five bytes that have no character.
constexpr char16_t High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

QString FromCp1252(std::string_view bytes) {
  QString out;
  out.reserve(static_cast<qsizetype>(bytes.size()));
  for (const char b : bytes) {
    const auto u = static_cast<unsigned char>(b);
    // Byte 0x80 gives High[0], 0x20AC; 0x81 gives 0, which the next line turns into U+FFFD, as it
    // does a zero byte.
    const char16_t c = (u >= 0x80 && u < 0xA0) ? High[u - 0x80] : u;
    out.append(QChar(c ? c : 0xFFFD));
  }
  return out;
}

std::optional<char> ToCp1252(QChar c) {
  const char16_t u = c.unicode();
  if (u < 0x20 || u == 0x7F) return std::nullopt;
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return static_cast<char>(u);
  // U+0080 to U+009F also get here and match nothing, so they have no byte.
  for (int i = 0; i < 32; ++i)
    if (High[i] == u && u != 0) return static_cast<char>(0x80 + i);
  return std::nullopt;
}

std::string ToCp1252(const QString& text) {
  std::string out;
  for (const QChar c : text)
    if (const auto b = ToCp1252(c)) out.push_back(*b);
  return out;
}

}  // namespace kestrix
