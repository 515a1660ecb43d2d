#include "hiscoreunit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

namespace kestrix {

namespace {

THiScores Current;

int SysOpen(const char* path, int flags, unsigned mode) { return ::open(path, flags, mode); }
long SysRead(int fd, void* buf, unsigned long count) { return ::read(fd, buf, count); }
long SysWrite(int fd, const void* buf, unsigned long count) { return ::write(fd, buf, count); }

constexpr TFileCalls SystemCalls{SysOpen, SysRead, SysWrite, ::fsync, ::close, ::rename};
TFileCalls Calls = SystemCalls;

constexpr const char* TempFileName = "hiscore.txt.tmp";

// A bare file name fails with ENOENT both when the file is missing and when
// the working directory itself has been removed; only the first is "not found".
bool WorkingDirectoryGone() {
  struct stat st {};
  return ::stat(".", &st) != 0 || st.st_nlink == 0;
}

[[noreturn]] void Raise(int err) {
  switch (err) {
    case ENOENT:
      throw THiScoreError(WorkingDirectoryGone() ? "Invalid filename" : "File not found");
    case ENOTDIR:
    case ENAMETOOLONG:
      throw THiScoreError("Invalid filename");
    case EMFILE:
    case ENFILE:
      throw THiScoreError("Too many open files");
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:  // a folder in the file's place cannot be opened as a file
      throw THiScoreError("File access denied");
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "I/O error %d", err);
      throw THiScoreError(text);
    }
  }
}

// Closes on every way out, as the game closes the file after a failure.
class TFile {
 public:
  explicit TFile(int fd) : Fd_(fd) {}
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;
  ~TFile() {
    if (Fd_ >= 0) Calls.Close(Fd_);
  }
  int Fd() const { return Fd_; }
  // A close that fails after writing means the data may not have landed.
  void Close() {
    const int fd = Fd_;
    Fd_ = -1;
    if (Calls.Close(fd) != 0) Raise(errno);
  }

 private:
  int Fd_;
};

// Reads lines as the game's text files do: a line ends at CR, an LF right
// after it belongs to that end, a lone LF is an ordinary character, and the
// end of the file or a byte 26 ends the text for good.
class TLineReader {
 public:
  explicit TLineReader(int fd) : Fd_(fd) {}

  std::string ReadLine() {
    std::string line;
    while (!Ended_) {
      if (Pos_ == Len_ && !Fill()) break;
      const char c = Buf_[Pos_];
      if (c == 26) {
        Ended_ = true;
        break;
      }
      ++Pos_;
      if (c == '\r') {
        if (Pos_ < Len_ || Fill()) {
          if (Buf_[Pos_] == '\n') ++Pos_;
        }
        break;
      }
      line.push_back(c);
    }
    return line;
  }

 private:
  bool Fill() {
    long n;
    do {
      n = Calls.Read(Fd_, Buf_, sizeof Buf_);
    } while (n < 0 && errno == EINTR);
    if (n < 0) Raise(errno);
    Pos_ = 0;
    Len_ = static_cast<size_t>(n);
    if (n == 0) Ended_ = true;
    return n > 0;
  }

  int Fd_;
  char Buf_[65536];
  size_t Pos_ = 0;
  size_t Len_ = 0;
  bool Ended_ = false;
};

void WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const long n = Calls.Write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Raise(errno);
    }
    if (n == 0) Raise(EIO);
    done += static_cast<size_t>(n);
  }
}

// Replaces "hiscore.txt" as a whole: the bytes go to a file of their own,
// reach the disk, and only then take the old file's name. A crash, a kill or
// a full disk on the way leaves the previous file as it was.
void ReplaceFile(const std::string& data) {
  mode_t mode = 0666;
  {
    // A file we may not write stays as it is, even though the folder would
    // let us put a new one in its place.
    const int fd = Calls.Open(HiScoreFileName, O_WRONLY | O_CLOEXEC, 0);
    if (fd >= 0) {
      struct stat st {};
      if (::fstat(fd, &st) == 0) mode = st.st_mode & 07777;
      Calls.Close(fd);
    } else if (errno != ENOENT || WorkingDirectoryGone()) {
      Raise(errno);
    }
  }

  // An unnamed file vanishes by itself if we die before it is linked in.
  bool named = false;
  int fd = Calls.Open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    fd = Calls.Open(TempFileName, O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, mode);
    named = true;
  }
  if (fd < 0) Raise(errno);
  TFile file(fd);
  try {
    ::fchmod(fd, mode);
    WriteAll(fd, data);
    if (Calls.Fsync(fd) != 0) Raise(errno);
    if (!named) {
      char proc[64];
      std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
      ::unlink(TempFileName);  // left by a save that died between link and rename
      if (::linkat(AT_FDCWD, proc, AT_FDCWD, TempFileName, AT_SYMLINK_FOLLOW) != 0) Raise(errno);
      named = true;
    }
    file.Close();
    if (Calls.Rename(TempFileName, HiScoreFileName) != 0) Raise(errno);
  } catch (...) {
    if (named) ::unlink(TempFileName);
    throw;
  }
}

}  // namespace

TFileCalls& FileCalls() { return Calls; }
void RestoreFileCalls() { Calls = SystemCalls; }

const THiScores& CurrentHiScores() { return Current; }

void THiScoreTable::Publish() const { Current = Scores; }

int32_t THiScoreTable::FindRank(int32_t value) const {
  for (int32_t i = 1; i <= 10; ++i)
    if (Scores[i] < value) return i;
  return 11;
}

bool THiScoreTable::InsertScore(int32_t value, std::string_view name) {
  const int32_t rank = FindRank(value);
  if (rank > 10) return false;
  for (int32_t i = 10; i > rank; --i) {
    Scores[i] = Scores[i - 1];
    Names[i] = std::move(Names[i - 1]);
  }
  std::string clean;
  clean.reserve(name.size());
  for (const char c : name)
    if (static_cast<unsigned char>(c) >= 32) clean.push_back(c);
  Scores[rank] = value;
  Names[rank] = std::move(clean);
  Publish();
  return true;
}

void THiScoreTable::LoadScores() {
  KeepFile_ = false;
  const int fd = Calls.Open(HiScoreFileName, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) {
    const int err = errno;
    Publish();
    // A file that is there but cannot be read must not be overwritten either.
    KeepFile_ = err != ENOENT && err != ENOTDIR;
    Raise(err);
  }
  TFile file(fd);
  try {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) Raise(EISDIR);
    TLineReader reader(fd);
    for (int32_t k = 1; k <= 10; ++k) {
      Names[k] = reader.ReadLine();
      const std::string text = reader.ReadLine();
      int32_t value = 0;
      if (!StrToInt(text, value))
        throw THiScoreError("'" + text + "' is not a valid integer value");
      Scores[k] = value;
    }
    file.Close();
  } catch (...) {
    KeepFile_ = true;
    Publish();
    throw;
  }
  Publish();
}

void THiScoreTable::SaveScores() {
  ReplaceFile(FormatScores(Names, Scores));
  Publish();
}

void THiScoreTable::ResetScores() const {
  TOneBased<std::string, 10> names;
  for (std::string& n : names) n = "............";
  ReplaceFile(FormatScores(names, THiScores{}));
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
