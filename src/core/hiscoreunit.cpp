#include "hiscoreunit.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <utility>

namespace kestrix {

namespace {

// Far above any name a player types, far below what would strain the machine:
// a longer line (an endless file with no CR, say) is refused, not held.
constexpr size_t MaxLineBytes = size_t{1} << 20;
// How much of a bad score line the message quotes: enough to recognise it,
// little enough for a message box to show at once.
constexpr size_t QuotedBytes = 40;
// "File too large" by the number the desktop game has always shown for it,
// whatever the platform's own number is.
constexpr TStoreStatus LineTooLong{TStoreError::Io, 27};

[[noreturn]] void Raise(TStoreStatus status) {
  throw THiScoreError(StoreMessage(status));
}

// Reads lines as the game's text files do: a line ends at CR, an LF right
// after it belongs to that end, a lone LF is an ordinary character, and the
// end of the file or a byte 26 ends the text for good. Where the read failed
// part-way, needing a byte past what came raises that failure.
class TLineReader {
 public:
  TLineReader(std::string_view bytes, TStoreStatus end) : Bytes_(bytes), End_(end) {}

  std::string ReadLine() {
    std::string line;
    while (!Ended_) {
      if (!More()) break;
      const char c = Bytes_[Pos_];
      if (c == 26) {
        Ended_ = true;
        break;
      }
      ++Pos_;
      if (c == '\r') {
        if (More() && Bytes_[Pos_] == '\n') ++Pos_;
        break;
      }
      // Too long to be a line of the table, whether it would have been a
      // name or a score.
      if (line.size() == MaxLineBytes) Raise(LineTooLong);
      line.push_back(c);
    }
    return line;
  }

 private:
  bool More() {
    if (Pos_ < Bytes_.size()) return true;
    if (!End_.Ok()) Raise(End_);
    Ended_ = true;
    return false;
  }

  std::string_view Bytes_;
  TStoreStatus End_;
  size_t Pos_ = 0;
  bool Ended_ = false;
};

}  // namespace

size_t HiScoreReadLimit() {
  return 20 * (MaxLineBytes + 2);
}

std::string StoreMessage(TStoreStatus status) {
  switch (status.Error) {
    case TStoreError::None:
      break;
    case TStoreError::NotFound:
      return "File not found";
    case TStoreError::InvalidName:
      return "Invalid filename";
    case TStoreError::AccessDenied:
      return "File access denied";
    case TStoreError::TooManyFiles:
      return "Too many open files";
    case TStoreError::Busy:
      return std::string(HiScoreFileName) + " is being saved by another game";
    case TStoreError::Io:
      return "I/O error " + std::to_string(status.Code);
  }
  return {};
}

int32_t THiScoreTable::FindRank(int32_t value) const {
  for (int32_t i = 1; i <= 10; ++i)
    if (Scores_[i] < value) return i;
  return 11;
}

std::string EntryName(std::string_view typed) {
  std::string clean;
  clean.reserve(std::min(typed.size(), HiScoreMaxName));
  for (const char c : typed) {
    if (clean.size() == HiScoreMaxName) break;
    if (static_cast<unsigned char>(c) >= 32) clean.push_back(c);
  }
  return clean;
}

bool THiScoreTable::InsertScore(int32_t value, std::string_view name) {
  std::string clean = EntryName(name);
  if (!Place(value, clean)) return false;
  Changes_.emplace_back(value, std::move(clean));
  return true;
}

bool THiScoreTable::Place(int32_t value, const std::string& name) {
  const int32_t rank = FindRank(value);
  if (rank > 10) return false;
  for (int32_t i = 10; i > rank; --i) {
    Scores_[i] = Scores_[i - 1];
    Names_[i] = std::move(Names_[i - 1]);
  }
  Scores_[rank] = value;
  Names_[rank] = name;
  return true;
}

// Reads the twenty lines into the ranks, raising the game's message at the
// first failure; the ranks before it hold what was read.
void THiScoreTable::Parse(std::string_view bytes, TStoreStatus end) {
  TLineReader reader(bytes, end);
  for (int32_t k = 1; k <= 10; ++k) {
    Names_[k] = reader.ReadLine();
    const std::string text = reader.ReadLine();
    int32_t value = 0;
    if (!StrToInt(text, value)) {
      const bool cut = text.size() > QuotedBytes;
      // "\x85" is the ellipsis in Windows-1252, the file's character set.
      throw THiScoreError("'" + text.substr(0, cut ? QuotedBytes : text.size()) +
                          (cut ? "\x85" : "") + "' is not a valid integer value");
    }
    Scores_[k] = value;
  }
}

void THiScoreTable::LoadScores(THiScoreStore& store) {
  std::string bytes;
  const TStoreStatus read = store.Read(bytes, HiScoreReadLimit());
  if (read.Error == TStoreError::NotFound || read.Error == TStoreError::InvalidName) {
    KeepFile_ = false;
    Changes_.clear();
    Raise(read);
  }
  Load(bytes, read);
}

void THiScoreTable::LoadFromBytes(std::string_view bytes) {
  Load(bytes, {});
}

void THiScoreTable::Load(std::string_view bytes, TStoreStatus end) {
  KeepFile_ = false;
  Changes_.clear();
  try {
    Parse(bytes, end);
  } catch (...) {
    // A file that is there but cannot be read whole must not be overwritten.
    KeepFile_ = true;
    throw;
  }
}

// The file may have changed since this table was loaded (another game saved
// meanwhile): what is written is the file as it is now with this table's own
// entries put in, never this table's copy.
void THiScoreTable::SaveScores(THiScoreStore& store) {
  THiScoreTable now;  // where there is no file, a new dialog's empty ranks
  const TStoreStatus saved =
      store.Update(HiScoreReadLimit(), [&](const std::string& bytes, TStoreStatus read) {
        now = THiScoreTable();
        if (read.Error != TStoreError::NotFound) now.Parse(bytes, read);
        for (const auto& [value, name] : Changes_) now.Place(value, name);
        return FormatScores(now.Names_, now.Scores_);
      });
  if (!saved.Ok()) Raise(saved);
  Names_ = std::move(now.Names_);
  Scores_ = now.Scores_;
  Changes_.clear();
}

void THiScoreTable::ResetScores(THiScoreStore& store) const {
  const TStoreStatus saved = store.Update(0, [](const std::string&, TStoreStatus) {
    TOneBased<std::string, 10> names;
    for (std::string& n : names) n = "............";
    return FormatScores(names, THiScores{});
  });
  if (!saved.Ok()) Raise(saved);
}

std::string FormatScores(const TOneBased<std::string, 10>& names, const THiScores& scores) {
  std::string out;
  size_t size = 0;
  for (const std::string& n : names) size += n.size() + 16;
  out.reserve(size);
  for (int32_t k = 1; k <= 10; ++k) {
    out += names[k];
    out += "\r\n";
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, scores[k]).ptr;
    out.append(digits, end);
    out += "\r\n";
  }
  return out;
}

bool StrToInt(std::string_view text, int32_t& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i == text.size()) return false;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (magnitude > 0xFFFFFFFFull) return false;
  }
  if (base == 10) {
    if (magnitude > (negative ? 2147483648ull : 2147483647ull)) return false;
  }
  // Hexadecimal is a 32-bit pattern, as the platform reads it: "$FFFFFFFF" is -1.
  const uint32_t bits = static_cast<uint32_t>(magnitude);
  value = static_cast<int32_t>(negative ? 0u - bits : bits);
  return true;
}

}  // namespace kestrix
