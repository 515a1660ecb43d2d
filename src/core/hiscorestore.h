// Where the high-score table's file lives: the one thing about it that
// depends on the platform. The desktop keeps "hiscore.txt" in the working
// folder; a browser keeps the same bytes in its own storage; tests keep them
// in memory. The table's rules and its text format stay in hiscoreunit.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace kestrix {

// What can go wrong with the file, in the kinds the game tells the player
// apart; hiscoreunit turns each into the game's own message.
enum class TStoreError {
  None,
  NotFound,      // no file yet
  InvalidName,   // the name cannot lead to a file (its folder is gone)
  AccessDenied,  // not ours to read or write, or not a plain file
  TooManyFiles,  // no file could be opened
  Busy,          // another game is saving, and did not finish in time
  Io,            // anything else: the system's error number in Code
};

struct TStoreStatus {
  TStoreError Error = TStoreError::None;
  int Code = 0;  // for Io: the number the message shows
  bool Ok() const { return Error == TStoreError::None; }
};

class THiScoreStore {
 public:
  virtual ~THiScoreStore() = default;

  // The new bytes of an update, from the file as it was read: its bytes and
  // how the read ended. Throwing leaves the file as it is.
  using TMerge = std::function<std::string(const std::string& bytes, TStoreStatus read)>;

  // Reads the file whole, but never more than `limit` bytes. Where reading
  // fails part-way, `bytes` holds what came before the failure.
  virtual TStoreStatus Read(std::string& bytes, size_t limit) = 0;

  // With the file held against every other game (a lock, a transaction):
  // reads it as Read does (a limit of 0 skips the read, for a write that
  // needs none), hands that to `merge`, and replaces the file as a whole with
  // what merge returns. The previous file stays whole and untouched on any
  // failure.
  virtual TStoreStatus Update(size_t limit, const TMerge& merge) = 0;
};

// No file, and nowhere to write one: for a game whose table must never be
// touched.
class TNoStore final : public THiScoreStore {
 public:
  TStoreStatus Read(std::string& bytes, size_t) override {
    bytes.clear();
    return {TStoreError::NotFound, 0};
  }
  TStoreStatus Update(size_t, const TMerge&) override { return {TStoreError::AccessDenied, 0}; }
};

}  // namespace kestrix
