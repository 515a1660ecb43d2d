#include "hiscoreunit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <utility>

namespace kestrix {

namespace {

THiScores Current;

int SysOpen(const char* path, int flags, unsigned mode) { return ::open(path, flags, mode); }
long SysRead(int fd, void* buf, unsigned long count) { return ::read(fd, buf, count); }
long SysWrite(int fd, const void* buf, unsigned long count) { return ::write(fd, buf, count); }

constexpr TFileCalls SystemCalls{SysOpen, SysRead, SysWrite, ::fsync, ::close, ::rename};
TFileCalls Calls = SystemCalls;

// Far above any name a player types, far below what would strain the machine:
// a longer line (an endless file with no CR, say) is refused, not held.
constexpr size_t MaxLineBytes = size_t{1} << 20;
// How much of a bad score line the message quotes: enough to recognise it,
// little enough for a message box to show at once.
constexpr size_t QuotedBytes = 40;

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

// Only a regular file is the table's: a FIFO would wait for a writer or a
// reader for ever, a device may never end. Checked before the open (opening a
// device can act on it) and again on what was opened.
bool NotARegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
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
      // Too long to be a line of the table: "File too large", as an input
      // failure, whether it would have been a name or a score.
      if (line.size() == MaxLineBytes) Raise(EFBIG);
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

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "." ? name : folder + "/" + name;
}

// Where a save goes: "hiscore.txt" itself, or the file it links to (through
// any chain of links), so that the link stays a link and its target is the
// one replaced. A dangling link names the file to create.
struct TTarget {
  std::string Path;
  std::string Folder;
  std::string Name;
};

TTarget ResolveTarget() {
  std::string path = HiScoreFileName;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (hops == 40) Raise(ELOOP);
    char link[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), link, sizeof link);
    if (n < 0) Raise(errno);
    if (static_cast<size_t>(n) == sizeof link) Raise(ENAMETOOLONG);
    const std::string to(link, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    const bool absolute = !to.empty() && to[0] == '/';
    path = absolute || slash == std::string::npos ? to : path.substr(0, slash + 1) + to;
  }
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {path, ".", path};
  return {path, slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Games sharing a folder save one at a time. The lock is on the folder, which
// stays the same while the file is replaced (a lock on the file would stay on
// the old one at the first rename) and leaves nothing behind. Where the folder
// cannot be locked (some network file systems refuse), the save goes ahead
// unlocked, as it always did.
class TFolderLock {
 public:
  explicit TFolderLock(const std::string& folder)
      : Fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (Fd_ < 0) return;
    while (::flock(Fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;
  ~TFolderLock() {
    if (Fd_ >= 0) ::close(Fd_);  // closing releases the lock
  }

 private:
  int Fd_;
};

// Opens the file for reading without waiting on it; -1 with errno set when it
// cannot be opened, EACCES when it is no regular file.
int OpenForReading(const std::string& path) {
  if (NotARegularFile(path)) return errno = EACCES, -1;
  return Calls.Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
}

// Reads the twenty lines into names and scores, raising the game's message at
// the first failure; the ranks before it hold what was read.
void ReadRanks(int fd, TOneBased<std::string, 10>& names, THiScores& scores) {
  TFile file(fd);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) Raise(EACCES);
  TLineReader reader(fd);
  for (int32_t k = 1; k <= 10; ++k) {
    names[k] = reader.ReadLine();
    const std::string text = reader.ReadLine();
    int32_t value = 0;
    if (!StrToInt(text, value)) {
      const bool cut = text.size() > QuotedBytes;
      // "\x85" is the ellipsis in Windows-1252, the file's character set.
      throw THiScoreError("'" + text.substr(0, cut ? QuotedBytes : text.size()) +
                          (cut ? "\x85" : "") + "' is not a valid integer value");
    }
    scores[k] = value;
  }
  file.Close();
}

// Gives the file being written a name beside the target and like no other
// game's (two games may save into one folder at once): `create` makes the file
// under a name and fails with EEXIST while the name is taken. An empty name,
// errno set, when no name could be had.
template <typename TCreate>
std::string ClaimTempName(const TTarget& target, TCreate create) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%ld.%d.tmp", static_cast<long>(::getpid()), attempt);
    std::string name = Join(target.Folder, target.Name + suffix);
    if (create(name)) return name;
    if (errno != EEXIST) break;
  }
  return {};
}

// Replaces the target as a whole: the bytes go to a file of their own, reach
// the disk, and only then take the target's name. A crash, a kill or a full
// disk on the way leaves the previous file as it was.
void ReplaceFile(const TTarget& target, const std::string& data) {
  // A new file is made as open() makes one: 0666 less the umask. An existing
  // one keeps its mode.
  mode_t mode = 0;
  bool keepMode = false;
  {
    // A file we may not write stays as it is, even though the folder would
    // let us put a new one in its place.
    if (NotARegularFile(target.Path)) Raise(EACCES);
    const int fd =
        Calls.Open(target.Path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
    if (fd >= 0) {
      TFile probe(fd);
      struct stat st {};
      if (::fstat(fd, &st) == 0) {
        if (!S_ISREG(st.st_mode)) Raise(EACCES);
        mode = st.st_mode & 07777;
        keepMode = true;
      }
    } else if (errno == ENXIO) {
      Raise(EACCES);  // a FIFO that nobody reads
    } else if (errno != ENOENT || WorkingDirectoryGone()) {
      Raise(errno);
    }
  }

  // An unnamed file vanishes by itself if we die before it is linked in.
  std::string temp;
  int fd = Calls.Open(target.Folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    temp = ClaimTempName(target, [&fd](const std::string& name) {
      fd = Calls.Open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
      return fd >= 0;
    });
  }
  if (fd < 0) Raise(errno == ENOENT && target.Folder != "." ? ENOTDIR : errno);
  TFile file(fd);
  try {
    if (keepMode) ::fchmod(fd, mode);
    WriteAll(fd, data);
    if (Calls.Fsync(fd) != 0) Raise(errno);
    if (temp.empty()) {
      char proc[64];
      std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
      temp = ClaimTempName(target, [&proc](const std::string& name) {
        return ::linkat(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
      });
      if (temp.empty()) Raise(errno);
    }
    file.Close();
    if (Calls.Rename(temp.c_str(), target.Path.c_str()) != 0) Raise(errno);
  } catch (...) {
    if (!temp.empty()) ::unlink(temp.c_str());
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
  std::string clean;
  clean.reserve(name.size());
  for (const char c : name)
    if (static_cast<unsigned char>(c) >= 32) clean.push_back(c);
  if (!Place(value, clean)) return false;
  Changes_.emplace_back(value, std::move(clean));
  Publish();
  return true;
}

bool THiScoreTable::Place(int32_t value, const std::string& name) {
  const int32_t rank = FindRank(value);
  if (rank > 10) return false;
  for (int32_t i = 10; i > rank; --i) {
    Scores[i] = Scores[i - 1];
    Names[i] = std::move(Names[i - 1]);
  }
  Scores[rank] = value;
  Names[rank] = name;
  return true;
}

void THiScoreTable::LoadScores() {
  KeepFile_ = false;
  Changes_.clear();
  const int fd = OpenForReading(HiScoreFileName);
  if (fd < 0) {
    const int err = errno;
    Publish();
    // A file that is there but cannot be read must not be overwritten either.
    KeepFile_ = err != ENOENT && err != ENOTDIR;
    Raise(err);
  }
  try {
    ReadRanks(fd, Names, Scores);
  } catch (...) {
    KeepFile_ = true;
    Publish();
    throw;
  }
  Publish();
}

// The file may have changed since this table was loaded (another game in the
// same folder saved meanwhile): under the lock, what is written is the file as
// it is now with this table's own entries put in, never this table's copy.
void THiScoreTable::SaveScores() {
  const TTarget target = ResolveTarget();
  TFolderLock lock(target.Folder);
  THiScoreTable now;  // where there is no file, a new dialog's empty ranks
  const int fd = OpenForReading(target.Path);
  if (fd >= 0) ReadRanks(fd, now.Names, now.Scores);
  else if (errno != ENOENT || WorkingDirectoryGone()) Raise(errno);
  for (const auto& [value, name] : Changes_) now.Place(value, name);
  ReplaceFile(target, FormatScores(now.Names, now.Scores));
  Names = std::move(now.Names);
  Scores = now.Scores;
  Changes_.clear();
  Publish();
}

void THiScoreTable::ResetScores() const {
  TOneBased<std::string, 10> names;
  for (std::string& n : names) n = "............";
  const TTarget target = ResolveTarget();
  TFolderLock lock(target.Folder);
  ReplaceFile(target, FormatScores(names, THiScores{}));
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
