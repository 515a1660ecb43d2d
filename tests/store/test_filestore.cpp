#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "../core/hiscore_files.h"
#include "../core/store_contract.h"
#include "filestore.h"
#include "hiscoreunit.h"

using namespace kestrix;
using namespace kestrix::testing;

namespace {

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void WriteFile(const char* path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}
std::set<std::string> DirEntries() {
  std::set<std::string> out;
  DIR* d = opendir(".");
  while (dirent* e = readdir(d)) out.insert(e->d_name);
  closedir(d);
  out.erase(".");
  out.erase("..");
  return out;
}

// Every test runs in a folder of its own, as the game runs in its working one.
class TFolder {
 public:
  TFolder() {
    EXPECT_NE(getcwd(Home, sizeof Home), nullptr);
    char tmpl[] = "/tmp/kestrix-hiscore-XXXXXX";
    EXPECT_NE(mkdtemp(tmpl), nullptr);
    Dir = tmpl;
    EXPECT_EQ(chdir(Dir.c_str()), 0);
  }
  ~TFolder() {
    RestoreFileCalls();
    EXPECT_EQ(chdir(Home), 0);
    EXPECT_EQ(std::system(("chmod -R u+rwx " + Dir + " 2>/dev/null; rm -rf " + Dir).c_str()), 0);
  }

  char Home[PATH_MAX];
  std::string Dir;
};

class HiScoreTest : public ::testing::Test {
 protected:
  std::string LoadMessage(THiScoreTable& t) { return kestrix::testing::LoadMessage(t, Store); }
  std::string SaveMessage(THiScoreTable& t) { return kestrix::testing::SaveMessage(t, Store); }
  std::string ResetMessage(THiScoreTable& t) { return kestrix::testing::ResetMessage(t, Store); }

  TFolder Folder;
  const std::string& Dir = Folder.Dir;
  TFileStore Store;
};

// The store's contract, against hiscore.txt in a real folder.
struct TFolderWorld {
  TFolder Folder;
  TFileStore File;
  THiScoreStore& Store() { return File; }
  void Put(const std::string& bytes) { WriteFile("hiscore.txt", bytes); }
  std::optional<std::string> Get() {
    if (access("hiscore.txt", F_OK) != 0) return std::nullopt;
    return ReadFile("hiscore.txt");
  }
  // A save leaves the file and nothing else: no temporary name, no lock file.
  void CheckTidy() { EXPECT_EQ(DirEntries(), std::set<std::string>{"hiscore.txt"}); }
};
INSTANTIATE_TYPED_TEST_SUITE_P(Folder, StoreContract, TFolderWorld);

// ------------------------------------------------------------------ the file

// ------------------------------------------------------------------- errors

TEST_F(HiScoreTest, MissingFileAndFolderInItsPlace) {
  THiScoreTable t;
  EXPECT_EQ(LoadMessage(t), "File not found");
  EXPECT_FALSE(t.LoadFailedOnExistingFile()) << "nothing to lose: the first close creates it";
  ASSERT_EQ(mkdir("hiscore.txt", 0755), 0);
  EXPECT_EQ(LoadMessage(t), "File access denied");
  EXPECT_TRUE(t.LoadFailedOnExistingFile());
  EXPECT_EQ(SaveMessage(t), "File access denied");
}

TEST_F(HiScoreTest, RemovedWorkingDirectory) {
  ASSERT_EQ(rmdir(Dir.c_str()), 0);
  THiScoreTable t;
  EXPECT_EQ(LoadMessage(t), "Invalid filename");
  EXPECT_EQ(SaveMessage(t), "Invalid filename");
}

// Runs body in a child process and returns what it printed; the child may
// drop privileges or limits without touching the test runner.
std::string InChild(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string out = body();
    if (write(fds[1], out.data(), out.size()) < 0) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

// CI runs as root, who may write anything: the child becomes "nobody" first.
bool DropPrivileges() {
  if (geteuid() != 0) return true;
  return setgid(65534) == 0 && setuid(65534) == 0;
}

// Files that are no table: each is refused at once with the message for a
// file that cannot be opened, nothing waits on it, and nothing replaces it.
TEST_F(HiScoreTest, OnlyARegularFileIsRead) {
  struct Odd {
    const char* name;
    std::function<void()> make;
  };
  const Odd odd[] = {
      {"FIFO", [] { ASSERT_EQ(mkfifo("hiscore.txt", 0644), 0); }},
      {"link to an endless device", [] { ASSERT_EQ(symlink("/dev/zero", "hiscore.txt"), 0); }},
      {"folder", [] { ASSERT_EQ(mkdir("hiscore.txt", 0755), 0); }},
      {"socket",
       [] {
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::snprintf(addr.sun_path, sizeof addr.sun_path, "hiscore.txt");
         ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         close(fd);
       }},
  };
  for (const Odd& o : odd) {
    o.make();
    struct stat before {};
    ASSERT_EQ(lstat("hiscore.txt", &before), 0) << o.name;
    // In a child with an alarm: a hang fails the case instead of the run.
    EXPECT_EQ(InChild([this] {
                alarm(10);
                THiScoreTable t;
                const std::string load = LoadMessage(t);
                t.InsertScore(5, "new");
                const std::string save = SaveMessage(t);
                const std::string reset = ResetMessage(t);
                return load + "|" + (t.LoadFailedOnExistingFile() ? "kept" : "lost") + "|" + save +
                       "|" + reset;
              }),
              "File access denied|kept|File access denied|File access denied")
        << o.name;
    struct stat after {};
    ASSERT_EQ(lstat("hiscore.txt", &after), 0) << o.name;
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << o.name << " replaced";
    EXPECT_EQ(DirEntries(), std::set<std::string>{"hiscore.txt"}) << o.name;
    EXPECT_EQ(std::system("rm -rf hiscore.txt"), 0);
  }
}

// A new file is made as open() would make it; an existing one keeps its mode.
TEST_F(HiScoreTest, NewFileModeFollowsTheUmask) {
  for (const auto& [mask, mode] : {std::pair{022, 0644}, {077, 0600}, {002, 0664}}) {
    ASSERT_EQ(std::system("rm -f hiscore.txt"), 0);
    EXPECT_EQ(InChild([this, mask = mask] {
                umask(static_cast<mode_t>(mask));
                THiScoreTable t;
                return SaveMessage(t);
              }),
              "no error");
    struct stat st {};
    ASSERT_EQ(stat("hiscore.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(mode)) << "umask " << mask;
  }
}

// A linked hiscore.txt stays a link; the file it names is the one replaced,
// in its own folder, and a dangling link's file is created.
TEST_F(HiScoreTest, LinkedFileStaysALink) {
  ASSERT_EQ(mkdir("real", 0755), 0);
  WriteFile("real/scores.txt", TenOf("old", "3"));
  ASSERT_EQ(symlink("real/scores.txt", "hiscore.txt"), 0);
  THiScoreTable t;
  t.LoadScores(Store);
  t.InsertScore(9, "new");
  t.SaveScores(Store);
  struct stat st {};
  ASSERT_EQ(lstat("hiscore.txt", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile("real/scores.txt").substr(0, 8), "new\r\n9\r\n");
  EXPECT_EQ(DirEntries(), (std::set<std::string>{"hiscore.txt", "real"}));

  // Dangling, absolute, through a second link.
  ASSERT_EQ(unlink("hiscore.txt"), 0);
  ASSERT_EQ(symlink((Dir + "/real/next").c_str(), "hiscore.txt"), 0);
  ASSERT_EQ(symlink("fresh.txt", "real/next"), 0);
  THiScoreTable fresh;
  EXPECT_EQ(LoadMessage(fresh), "File not found");
  fresh.InsertScore(4, "first");
  EXPECT_EQ(SaveMessage(fresh), "no error");
  ASSERT_EQ(lstat("real/next", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile("real/fresh.txt").substr(0, 10), "first\r\n4\r\n");
}

// Two games in one folder: one enters scores, the other views the table and
// closes it, many times over, while the file is read between. Every entry
// survives, nobody sees an error, and every read finds one whole table.
TEST_F(HiScoreTest, TwoGamesInOneFolderLoseNothing) {
  WriteFile("hiscore.txt", TenOf("............", "0"));
  constexpr int Rounds = 150;
  auto name = [](int32_t score) {
    std::string n = std::to_string(score);
    return n.insert(0, 1, 'g');  // "g" + ... trips a false -Wrestrict in GCC 12
  };
  // Each game enters ever higher scores, so the last ten entered are the table.
  auto game = [this, &name](int first, bool enters) {
    return [this, first, enters, &name] {
      std::string errors;
      for (int i = 0; i < Rounds; ++i) {
        THiScoreTable t;
        errors += LoadMessage(t) == "no error" ? "" : "load ";
        if (enters) t.InsertScore(first + 2 * i, name(first + 2 * i));
        errors += SaveMessage(t) == "no error" ? "" : "save ";
      }
      return errors.empty() ? std::string("ok") : errors;
    };
  };
  int fds[2][2];
  pid_t pids[2];
  const std::function<std::string()> bodies[2] = {game(1000, true), game(1001, true)};
  for (int g = 0; g < 2; ++g) {
    ASSERT_EQ(pipe(fds[g]), 0);
    pids[g] = fork();
    if (pids[g] == 0) {
      const std::string out = bodies[g]();
      (void)!write(fds[g][1], out.data(), out.size());
      _exit(0);
    }
    close(fds[g][1]);
  }
  const std::string viewer = game(0, false)();
  for (int g = 0; g < 2; ++g) {
    char buf[256];
    const ssize_t n = read(fds[g][0], buf, sizeof buf);
    close(fds[g][0]);
    waitpid(pids[g], nullptr, 0);
    EXPECT_EQ(std::string(buf, n > 0 ? size_t(n) : 0), "ok") << "game " << g;
  }
  EXPECT_EQ(viewer, "ok");
  THiScoreTable end;
  ASSERT_EQ(LoadMessage(end), "no error");
  for (int32_t k = 1; k <= 10; ++k) {
    const int32_t expected = 1000 + 2 * Rounds - k;  // the ten highest of both games
    EXPECT_EQ(end.Scores()[k], expected) << "rank " << k;
    EXPECT_EQ(end.Names()[k], name(expected)) << "rank " << k;
  }
  EXPECT_EQ(DirEntries(), std::set<std::string>{"hiscore.txt"});
}

// The store is called on an object of its own here, not through the table:
// with no descriptor left, the sanitizers cannot check a virtual call.
TEST_F(HiScoreTest, TooManyOpenFiles) {
  WriteFile("hiscore.txt", File({{"a", "1"}}));
  EXPECT_EQ(InChild([this] {
              const rlimit low{16, 16};
              setrlimit(RLIMIT_NOFILE, &low);
              std::vector<int> fds;
              for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) fds.push_back(fd);
              TFileStore store;
              std::string bytes;
              const TStoreStatus read = store.Read(bytes, HiScoreReadLimit());
              TStoreStatus merged;
              const TStoreStatus update =
                  store.Update(HiScoreReadLimit(), [&merged](const std::string&, TStoreStatus r) {
                    merged = r;
                    return std::string("x");
                  });
              // The sanitizers' runtime needs descriptors of its own to look
              // at the errors: give them back first.
              for (const int fd : fds) close(fd);
              return StoreMessage(read) + "|" + StoreMessage(merged) + "|" + StoreMessage(update);
            }),
            "Too many open files|Too many open files|Too many open files");
  EXPECT_EQ(ReadFile("hiscore.txt"), File({{"a", "1"}}));
}

TEST_F(HiScoreTest, ReadOnlyFileAndFolder) {
  const std::string before = TenOf("keep", "5");
  WriteFile("hiscore.txt", before);
  ASSERT_EQ(chmod(Dir.c_str(), 0777), 0);
  ASSERT_EQ(chmod("hiscore.txt", 0444), 0);
  EXPECT_EQ(InChild([this] {
              if (!DropPrivileges()) return std::string("could not drop privileges");
              THiScoreTable t;
              return SaveMessage(t) + "|" + ResetMessage(t);
            }),
            "File access denied|File access denied");
  EXPECT_EQ(ReadFile("hiscore.txt"), before);

  ASSERT_EQ(chmod("hiscore.txt", 0666), 0);
  ASSERT_EQ(chmod(Dir.c_str(), 0555), 0);
  EXPECT_EQ(InChild([this] {
              if (!DropPrivileges()) return std::string("could not drop privileges");
              THiScoreTable t;
              return SaveMessage(t);
            }),
            "File access denied");
  EXPECT_EQ(ReadFile("hiscore.txt"), before);
  ASSERT_EQ(chmod(Dir.c_str(), 0755), 0);
  ASSERT_EQ(chmod("hiscore.txt", 0644), 0);
}

// A real full disk: a tiny file system of its own, in a mount namespace of the
// child's own. Needs root; elsewhere the injected writer below stands in.
TEST_F(HiScoreTest, FullDisk) {
  const std::string before = TenOf("old", "3");
  const std::string result = InChild([&]() -> std::string {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", ".", "tmpfs", 0, "size=16k") != 0 || chdir(Dir.c_str()) != 0)
      return "skip";
    // Every page of the small file system taken: the new file gets none.
    WriteFile("hiscore.txt", before);
    WriteFile("filler", std::string(3 * 4096, 'f'));
    THiScoreTable t;
    t.InsertScore(9, std::string(200, 'n'));
    const std::string message = SaveMessage(t);
    return message + "|" + (ReadFile("hiscore.txt") == before ? "kept" : "lost") + "|" +
           std::to_string(DirEntries().size());
  });
  if (result == "skip") GTEST_SKIP() << "cannot mount a small file system here";
  EXPECT_EQ(result, "I/O error 28|kept|2");
}

// Without /proc (some containers and chroots) an unnamed file cannot be named:
// the save writes a named one instead, and succeeds.
TEST_F(HiScoreTest, SaveWithoutProc) {
  WriteFile("hiscore.txt", TenOf("old", "3"));
  const std::string result = InChild([&]() -> std::string {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/proc", "tmpfs", 0, "size=16k") != 0)
      return "skip";
    if (access("/proc/self/fd", F_OK) == 0) return "/proc still there";
    THiScoreTable t;
    t.InsertScore(9, "new");
    return SaveMessage(t);
  });
  if (result == "skip") GTEST_SKIP() << "cannot make a mount namespace here";
  EXPECT_EQ(result, "no error");
  EXPECT_EQ(ReadFile("hiscore.txt"), File({{"new", "9"}}) + TenOf("old", "3").substr(0, 9 * 8));
  EXPECT_EQ(DirEntries(), std::set<std::string>{"hiscore.txt"});
}

// Another process holds the folder's lock (a game stopped in the middle of
// its save): the save gives up after its wait, says so, and keeps the entry
// for another try; the file is untouched. Once the lock is let go, it saves.
TEST_F(HiScoreTest, LockHeldElsewhereNeverFreezesTheSave) {
  const std::string before = TenOf("old", "3");
  WriteFile("hiscore.txt", before);
  int locked[2], release[2];
  ASSERT_EQ(pipe(locked), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    const int dir = open(".", O_RDONLY | O_DIRECTORY);
    if (dir < 0 || flock(dir, LOCK_EX) != 0) _exit(1);
    (void)!write(locked[1], "L", 1);
    char c;
    (void)!read(release[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(locked[0], &c, 1), 1) << "the other process took the lock";

  THiScoreTable t;
  t.InsertScore(9, "new");
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(SaveMessage(t), "hiscore.txt is being saved by another game");
  std::printf("the save gave up after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - began)
                                         .count()));
  EXPECT_TRUE(t.HasUnsavedEntries()) << "the entry waits for another try";
  EXPECT_EQ(ReadFile("hiscore.txt"), before);

  (void)!write(release[1], "R", 1);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(SaveMessage(t), "no error");
  EXPECT_EQ(t.Names()[1], "new");
  EXPECT_FALSE(t.HasUnsavedEntries());
  for (int fd : {locked[0], locked[1], release[0], release[1]}) close(fd);
}

// A save killed after naming its file leaves it behind; the next save clears
// this game's leftovers, and nothing else in the folder.
TEST_F(HiScoreTest, LeftoversOfKilledSavesAreRemoved) {
  WriteFile("hiscore.txt", TenOf("old", "3"));
  const std::set<std::string> others{"hiscore.txt.bak", "hiscore.txt.1.tmp", "other.12.0.tmp",
                                     "hiscore.txt.12.x.tmp", "hiscore.txt"};
  for (const std::string& f : others) WriteFile(f.c_str(), "keep");
  WriteFile("hiscore.txt", TenOf("old", "3"));
  WriteFile("hiscore.txt.4242.0.tmp", "left by a killed save");
  WriteFile("hiscore.txt.77.13.tmp", "and another");
  THiScoreTable t;
  EXPECT_EQ(SaveMessage(t), "no error");
  EXPECT_EQ(DirEntries(), others);
}

// A save that fails at any step leaves the previous file whole and nothing else.
TEST_F(HiScoreTest, InterruptedSaveKeepsThePreviousFile) {
  const std::string before = TenOf("old", "3");
  struct Step {
    const char* name;
    void (*inject)(TFileCalls&);
    const char* message;
  };
  static int writes;
  const Step steps[] = {
      {"create",
       [](TFileCalls& c) {
         c.Open = [](const char* p, int f, unsigned m) {
           if (f & O_WRONLY && std::string(p) != "hiscore.txt") return errno = EIO, -1;
           return open(p, f, m);
         };
       },
       "I/O error 5"},
      {"disk full on the first write",
       [](TFileCalls& c) {
         c.Write = [](int, const void*, unsigned long) -> long { return errno = ENOSPC, -1; };
       },
       "I/O error 28"},
      {"disk full after a short write",
       [](TFileCalls& c) {
         writes = 0;
         c.Write = [](int fd, const void* b, unsigned long n) -> long {
           if (writes++ == 0) return write(fd, b, n / 2);
           return errno = ENOSPC, -1;
         };
       },
       "I/O error 28"},
      {"flush", [](TFileCalls& c) { c.Fsync = [](int) { return errno = EIO, -1; }; },
       "I/O error 5"},
      {"close",
       [](TFileCalls& c) {
         c.Close = [](int fd) {
           close(fd);
           return errno = EIO, -1;
         };
       },
       "I/O error 5"},
      {"rename",
       [](TFileCalls& c) { c.Rename = [](const char*, const char*) { return errno = EXDEV, -1; }; },
       "I/O error 18"},
  };
  for (const Step& s : steps) {
    WriteFile("hiscore.txt", before);
    RestoreFileCalls();
    s.inject(FileCalls());
    THiScoreTable t;
    t.InsertScore(9, "new");
    EXPECT_EQ(SaveMessage(t), s.message) << s.name;
    RestoreFileCalls();
    EXPECT_EQ(ReadFile("hiscore.txt"), before) << s.name;
    EXPECT_EQ(DirEntries(), std::set<std::string>{"hiscore.txt"}) << s.name;
  }
}

TEST_F(HiScoreTest, KilledMidSaveKeepsThePreviousFile) {
  const std::string before = TenOf("old", "3");
  WriteFile("hiscore.txt", before);
  const pid_t pid = fork();
  if (pid == 0) {
    FileCalls().Write = [](int fd, const void* b, unsigned long n) -> long {
      (void)!write(fd, b, n / 2);
      raise(SIGKILL);
      return -1;
    };
    THiScoreTable t;
    t.InsertScore(9, "new");
    t.SaveScores(Store);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(ReadFile("hiscore.txt"), before);
  EXPECT_EQ(DirEntries(), std::set<std::string>{"hiscore.txt"});
}

TEST_F(HiScoreTest, SaveKeepsTheFilesPermissions) {
  WriteFile("hiscore.txt", TenOf("old", "3"));
  ASSERT_EQ(chmod("hiscore.txt", 0640), 0);
  THiScoreTable t;
  t.SaveScores(Store);
  struct stat st {};
  ASSERT_EQ(stat("hiscore.txt", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

}  // namespace
