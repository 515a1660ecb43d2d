// The high-score table's file on a POSIX file system: "hiscore.txt" in the
// working folder, read and replaced as a whole, never left half-written, a
// link kept a link, only a plain file taken for the table, and games sharing
// the folder kept from saving over each other by a lock on the folder.
#pragma once

#include <chrono>

#include "hiscorestore.h"

namespace kestrix {

class TFileStore final : public THiScoreStore {
 public:
  // How long an update waits for another game's save before it gives up with
  // TStoreError::Busy: the player's dialog must never freeze behind a game
  // stopped in the middle of its save.
  explicit TFileStore(std::chrono::milliseconds lockWait = std::chrono::seconds(2))
      : LockWait_(lockWait) {}

  TStoreStatus Read(std::string& bytes, size_t limit) override;
  // A limit of 0 replaces the file without reading it.
  TStoreStatus Update(size_t limit, const TMerge& merge) override;

 private:
  std::chrono::milliseconds LockWait_;
};

// The system calls the file operations go through, replaceable so that tests
// can fail any step where the machine cannot be made to.
struct TFileCalls {
  int (*Open)(const char* path, int flags, unsigned mode);
  long (*Read)(int fd, void* buf, unsigned long count);
  long (*Write)(int fd, const void* buf, unsigned long count);
  int (*Fsync)(int fd);
  int (*Close)(int fd);
  int (*Rename)(const char* from, const char* to);
  int (*LinkAt)(int fromDir, const char* from, int toDir, const char* to, int flags);
};
TFileCalls& FileCalls();
void RestoreFileCalls();

}  // namespace kestrix
