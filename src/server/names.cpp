/*
 * Checks names and folds them to a comparison key, working on code points rather than bytes. Text
 * is decoded, tested or lowered one character at a time, and encoded again through the same two
 * helpers. CleanName returns nothing at the first bad sequence or character, while NameKey has no
 * failure result and falls back to the name as it came.
 */
#include "names.h"

#include <cstdint>
#include <vector>

namespace kestrix::server {

namespace {

// The characters of Windows-1252's 0x80..0x9F that exist; the rest of it is
// Latin-1, whose 0xA0..0xFF are the code points themselves.
constexpr char32_t Cp1252High[] = {0x20AC, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x017D, 0x2018,
                                   0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC,
                                   0x2122, 0x0161, 0x203A, 0x0153, 0x017E, 0x0178};

bool Showable(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return true;
  if (c >= 0xA0 && c <= 0xFF) return c != 0xAD;  // the soft hyphen shows as nothing
  for (char32_t h : Cp1252High)
    if (c == h) return true;
  return false;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool Decode(std::string_view s, std::vector<char32_t>& out) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    int n = 0;
    char32_t c = 0;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      n = 1;
      c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      n = 2;
      c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      n = 3;
      c = b & 0x07;
    } else {
      return false;
    }
    // The sequence's last byte sits at i + n, so a lead byte too near the end is refused before
    // anything past it is read.
    if (i + static_cast<size_t>(n) >= s.size()) return false;
    for (int k = 1; k <= n; ++k) {
      const auto t = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((t & 0xC0) != 0x80) return false;
      c = (c << 6) | (t & 0x3F);
    }
    // The least value each length may carry: C0 80 decodes to 0 with n = 1, below 0x80, and is
    // refused as overlong.
    constexpr char32_t Least[] = {0, 0x80, 0x800, 0x10000};
    if (c < Least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    out.push_back(c);
    i += static_cast<size_t>(n) + 1;
  }
  return true;
}

// Writes up to three bytes, enough below 0x10000; Showable passes nothing above 0x2122. 0x20AC
// becomes E2 82 AC.
void Encode(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

char32_t Lower(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  // 0xD7 is the multiplication sign; adding 32 would make it the division sign.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  switch (c) {
    case 0x0160: return 0x0161;
    case 0x0152: return 0x0153;
    case 0x017D: return 0x017E;
    case 0x0178: return 0x00FF;
    default: return c;
  }
}

}  // namespace

std::optional<std::string> CleanName(std::string_view raw) {
  std::vector<char32_t> chars;
  if (!Decode(raw, chars)) return std::nullopt;
  size_t first = 0;
  size_t last = chars.size();
  while (first < last && (chars[first] == ' ' || chars[first] == 0xA0)) ++first;
  while (last > first && (chars[last - 1] == ' ' || chars[last - 1] == 0xA0)) --last;
  // The length is counted in characters, not bytes, and after trimming.
  if (last == first || last - first > size_t{WorldTableLimits::MaxName}) return std::nullopt;
  std::string name;
  for (size_t i = first; i < last; ++i) {
    if (!Showable(chars[i])) return std::nullopt;
    Encode(chars[i], name);
  }
  return name;
}

std::string NameKey(std::string_view name) {
  std::string key(name);
  bool ascii = true;
  for (char& c : key) {
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  // With any byte of 0x80 or more the half-lowered key is dropped and built again from the name.
  if (ascii) return key;
  std::vector<char32_t> chars;
  if (!Decode(name, chars)) return std::string(name);
  key.clear();
  for (char32_t c : chars) Encode(Lower(c), key);
  return key;
}

}  // namespace kestrix::server
