// Where the world table keeps its runs: one interface, an embedded SQLite
// file for one server, PostgreSQL for any number of them. Every run that
// Add has returned is on disk; two servers adding the same replay at once
// store it once.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "challenge.h"

namespace kestrix::server {

using THash = std::array<uint8_t, 32>;  // SHA-256 of a replay's bytes

// Text of at most N characters held in place: a player's key and a run's
// signature are the same few dozen characters in every run, and a table of a
// hundred thousand runs keeps no heap block for each.
template <size_t N>
class TFixedText {
 public:
  TFixedText() = default;
  TFixedText(std::string_view text) { *this = text; }
  TFixedText& operator=(std::string_view text) {
    if (text.size() > N) throw std::length_error("text longer than its place");
    std::copy(text.begin(), text.end(), Text_.begin());
    Size_ = static_cast<uint8_t>(text.size());
    return *this;
  }
  std::string_view View() const { return {Text_.data(), Size_}; }
  std::string Str() const { return std::string(View()); }
  bool empty() const { return Size_ == 0; }
  friend bool operator==(const TFixedText& a, std::string_view b) { return a.View() == b; }
  friend std::ostream& operator<<(std::ostream& out, const TFixedText& t) { return out << t.View(); }

 private:
  static_assert(N < 256);
  std::array<char, N> Text_{};
  uint8_t Size_ = 0;
};

THash HashReplay(std::span<const uint8_t> bytes);
std::string HexHash(const THash& hash);

struct TRun {
  int64_t Id = 0;
  std::string Name;
  int32_t Score = 0;
  uint32_t Frames = 0;
  uint32_t Seconds = 0;
  uint16_t Rules = 0;
  int64_t Submitted = 0;  // ms since 1970-01-01 UTC
  bool Hidden = false;
  int64_t Change = 0;  // the table's change number that added, hid or showed it
  TFixedText<43> Player;     // the signer's public key, base64url; "" before runs were signed
  TFixedText<86> Signature;  // base64url; "" with no player
  int32_t Challenge = NoChallenge;  // the day whose table it is on, or the classic table
};

// The database failed or cannot be reached: the server answers 503 and goes on.
struct TStoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A signed run under a name another player holds.
struct TNameTaken : std::runtime_error {
  TNameTaken() : std::runtime_error("This name belongs to another player") {}
};

class TRunStore {
 public:
  virtual ~TRunStore() = default;

  // Stores the run and its replay, keyed by the replay's hash; a run of the
  // same replay already stored is returned instead, with `added` false.
  // `run.Id` is kept when not 0 (a table being imported), else a new one.
  // A signed run claims its name for its player, in the same transaction:
  // throws TNameTaken when another player holds it.
  virtual TRun Add(const TRun& run, const THash& hash, std::span<const uint8_t> replay,
                   bool& added) = 0;
  virtual std::optional<TRun> FindByHash(const THash& hash) = 0;
  virtual std::optional<TRun> Find(int64_t id) = 0;
  virtual std::optional<std::vector<uint8_t>> Replay(int64_t id) = 0;
  // False when there is no such run.
  virtual bool SetHidden(int64_t id, bool hidden) = 0;
  // Every run added, hidden or shown after change number `change`, in the
  // order of their changes (0: every run).
  virtual std::vector<TRun> ChangedSince(int64_t change) = 0;
  // The same runs handed over one at a time as they are read and none kept,
  // in no particular order: a million runs are ranked without being held
  // twice. `each` must not call the store.
  virtual void EachChangedSince(int64_t change, const std::function<void(const TRun&)>& each);
  // The best shown run of whoever ranks on the table of day `challenge`
  // (NoChallenge: the classic one): a player's, or with `player` empty, of
  // the runs no player signed whose NameKey is `nameKey` (those are found by
  // reading every run: they are the table's oldest).
  virtual std::optional<TRun> BestRunOf(const std::string& player, const std::string& nameKey,
                                        int32_t challenge = NoChallenge);
  virtual int SchemaVersion() = 0;

  // The player holding the name (by its NameKey), if any.
  virtual std::optional<std::string> NameOwner(const std::string& nameKey) = 0;
  // The names a player holds, as first sent, and their shown runs on every
  // table, best first.
  virtual std::vector<std::string> NamesOf(const std::string& player) = 0;
  virtual std::vector<TRun> RunsOf(const std::string& player) = 0;
  // Frees a name for whoever sends a run under it next; false when nobody held it.
  virtual bool ReleaseName(const std::string& nameKey) = 0;
};

// The schema's version this program writes; a database of a later one is
// refused rather than misread.
inline constexpr int SchemaVersionNow = 3;

std::unique_ptr<TRunStore> OpenSqliteStore(const std::string& folder);
std::unique_ptr<TRunStore> OpenPostgresStore(const std::string& url);

// A database address fit for a log: any password replaced by ***.
std::string RedactUrl(const std::string& url);

// "2024-05-01T12:34:56Z"
std::string IsoTime(int64_t ms);
int64_t NowMs();

}  // namespace kestrix::server
