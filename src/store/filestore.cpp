#include "filestore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

namespace kestrix {

namespace {

constexpr const char* FileName = "hiscore.txt";

int SysOpen(const char* path, int flags, unsigned mode) {
  return ::open(path, flags, mode);
}
long SysRead(int fd, void* buf, unsigned long count) {
  return ::read(fd, buf, count);
}
long SysWrite(int fd, const void* buf, unsigned long count) {
  return ::write(fd, buf, count);
}

constexpr TFileCalls SystemCalls{SysOpen, SysRead, SysWrite, ::fsync, ::close, ::rename, ::linkat};
TFileCalls Calls = SystemCalls;

// A failure on the way, carried out to the store's caller as its status.
struct TFailure {
  TStoreStatus Status;
};

// A bare file name fails with ENOENT both when the file is missing and when
// the working directory itself has been removed; only the first is "not found".
bool WorkingDirectoryGone() {
  struct stat st {};
  return ::stat(".", &st) != 0 || st.st_nlink == 0;
}

TStoreStatus StatusOf(int err) {
  switch (err) {
    case ENOENT:
      return {WorkingDirectoryGone() ? TStoreError::InvalidName : TStoreError::NotFound, 0};
    case ENOTDIR:
    case ENAMETOOLONG:
      return {TStoreError::InvalidName, 0};
    case EMFILE:
    case ENFILE:
      return {TStoreError::TooManyFiles, 0};
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:  // a folder in the file's place cannot be opened as a file
      return {TStoreError::AccessDenied, 0};
    default:
      return {TStoreError::Io, err};
  }
}

[[noreturn]] void Raise(int err) {
  throw TFailure{StatusOf(err)};
}

// Only a regular file is the table's: a FIFO would wait for a writer or a
// reader for ever, a device may never end. Checked before the open (opening a
// device can act on it) and again on what was opened.
bool NotARegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// Closes on every way out.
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

// Reads a whole file, up to `limit` bytes, into `bytes`: on a failure part-way
// `bytes` keeps what came before it.
TStoreStatus ReadPath(const std::string& path, std::string& bytes, size_t limit) {
  bytes.clear();
  try {
    if (NotARegularFile(path)) Raise(EACCES);
    const int fd = Calls.Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
    if (fd < 0) Raise(errno);
    TFile file(fd);
    struct stat st {};
    if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) Raise(EACCES);
    char buf[65536];
    while (bytes.size() < limit) {
      const long n = Calls.Read(fd, buf, std::min(sizeof buf, limit - bytes.size()));
      if (n < 0) {
        if (errno == EINTR) continue;
        Raise(errno);
      }
      if (n == 0) break;
      bytes.append(buf, static_cast<size_t>(n));
    }
    file.Close();
  } catch (const TFailure& f) {
    return f.Status;
  }
  return {};
}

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
  std::string path = FileName;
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
// unlocked, as it always did. A lock held past the wait (a game stopped in
// the middle of its save, say) is reported, never waited out.
class TFolderLock {
 public:
  enum class TState { Locked, Unlocked, Busy };

  TFolderLock(const std::string& folder, std::chrono::milliseconds wait)
      : Fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (Fd_ < 0) return;
    const auto giveUp = std::chrono::steady_clock::now() + wait;
    while (::flock(Fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return;
      if (std::chrono::steady_clock::now() >= giveUp) {
        State_ = TState::Busy;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    State_ = TState::Locked;
  }
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;
  ~TFolderLock() {
    if (Fd_ >= 0) ::close(Fd_);  // closing releases the lock
  }
  TState State() const { return State_; }

 private:
  int Fd_;
  TState State_ = TState::Unlocked;
};

// The name a save writes under before it takes the target's: the target's
// name, the game's process and an attempt number.
std::string TempSuffix(int attempt) {
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".%ld.%d.tmp", static_cast<long>(::getpid()), attempt);
  return suffix;
}

bool IsTempNameOf(const std::string& target, const char* entry) {
  const size_t n = target.size();
  if (std::strncmp(entry, target.c_str(), n) != 0 || entry[n] != '.') return false;
  const char* p = entry + n + 1;
  for (int field = 0; field < 2; ++field) {
    if (*p < '0' || *p > '9') return false;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p++ != '.') return false;
  }
  return std::strcmp(p, "tmp") == 0;
}

// A save killed between writing its file and renaming it leaves the file under
// its temporary name. Under the folder's lock no other save is under way, so
// every such file is a leftover; without a lock, only one a minute old is.
void RemoveLeftovers(const TTarget& target, bool locked) {
  DIR* dir = ::opendir(target.Folder.c_str());
  if (dir == nullptr) return;
  const time_t now = ::time(nullptr);
  while (const dirent* e = ::readdir(dir)) {
    if (!IsTempNameOf(target.Name, e->d_name)) continue;
    const std::string path = Join(target.Folder, e->d_name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (locked || now - st.st_mtime > 60) ::unlink(path.c_str());
  }
  ::closedir(dir);
}

// Gives the file being written a name beside the target and like no other
// game's (two games may save into one folder at once): `create` makes the file
// under a name and fails with EEXIST while the name is taken. An empty name,
// errno set, when no name could be had.
template <typename TCreate>
std::string ClaimTempName(const TTarget& target, TCreate create) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = Join(target.Folder, target.Name + TempSuffix(attempt));
    if (create(name)) return name;
    if (errno != EEXIST) break;
  }
  return {};
}

// Writes the data into an open file of its own and brings it to the disk.
void Fill(int fd, const std::string& data, bool keepMode, mode_t mode) {
  if (keepMode) ::fchmod(fd, mode);
  WriteAll(fd, data);
  if (Calls.Fsync(fd) != 0) Raise(errno);
}

// The data in an unnamed file, which vanishes by itself if we die before it
// is linked in, then linked in under a temporary name. Empty when the system
// has no unnamed files, or no /proc to name one through (some containers and
// chroots): the caller then writes a named file.
std::string WriteUnnamed(const TTarget& target, const std::string& data, bool keepMode,
                         mode_t mode) {
  const int fd = Calls.Open(target.Folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return {};
    Raise(errno == ENOENT && target.Folder != "." ? ENOTDIR : errno);
  }
  TFile file(fd);
  Fill(fd, data, keepMode, mode);
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  std::string temp = ClaimTempName(target, [&proc](const std::string& name) {
    return Calls.LinkAt(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  });
  if (temp.empty()) {
    if (errno == ENOENT && ::access(proc, F_OK) != 0) return {};  // no /proc
    Raise(errno);
  }
  try {
    file.Close();
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  return temp;
}

std::string WriteNamed(const TTarget& target, const std::string& data, bool keepMode, mode_t mode) {
  int fd = -1;
  std::string temp = ClaimTempName(target, [&fd](const std::string& name) {
    fd = Calls.Open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    return fd >= 0;
  });
  if (fd < 0) Raise(errno == ENOENT && target.Folder != "." ? ENOTDIR : errno);
  try {
    TFile file(fd);
    Fill(fd, data, keepMode, mode);
    file.Close();
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  return temp;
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
    const int fd = Calls.Open(target.Path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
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

  std::string temp = WriteUnnamed(target, data, keepMode, mode);
  if (temp.empty()) temp = WriteNamed(target, data, keepMode, mode);
  if (Calls.Rename(temp.c_str(), target.Path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    Raise(err);
  }
}

}  // namespace

TFileCalls& FileCalls() {
  return Calls;
}
void RestoreFileCalls() {
  Calls = SystemCalls;
}

TStoreStatus TFileStore::Read(std::string& bytes, size_t limit) {
  return ReadPath(FileName, bytes, limit);
}

TStoreStatus TFileStore::Update(size_t limit, const TMerge& merge) {
  try {
    const TTarget target = ResolveTarget();
    const TFolderLock lock(target.Folder, LockWait_);
    if (lock.State() == TFolderLock::TState::Busy) return {TStoreError::Busy, 0};
    RemoveLeftovers(target, lock.State() == TFolderLock::TState::Locked);
    std::string bytes;
    const TStoreStatus read = limit == 0 ? TStoreStatus{} : ReadPath(target.Path, bytes, limit);
    ReplaceFile(target, merge(bytes, read));
  } catch (const TFailure& f) {
    return f.Status;
  }
  return {};
}

}  // namespace kestrix
