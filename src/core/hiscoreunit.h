// The high-score table of ten ranks and its file "hiscore.txt".
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hiscorestore.h"
#include "onebased.h"

namespace kestrix {

inline constexpr const char* HiScoreFileName = "hiscore.txt";

// A failure of the file or of reading a score; what() is the message the
// player sees, without the full stop the error box adds.
class THiScoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using THiScores = TOneBased<int32_t, 10>;

// The longest name an entry takes; a longer one typed is shortened to it.
// A replay keeps the entry's name in as many bytes (ReplayMaxName), so the
// table and the replay shorten it alike.
inline constexpr size_t HiScoreMaxName = 255;

// A typed name as the table stores it: control bytes dropped (a CR, LF or
// byte 26 would split or cut the file and shift every later rank), then
// shortened to HiScoreMaxName bytes.
std::string EntryName(std::string_view typed);

// The table a high-score dialog holds, and the file behind it in a store.
// The table itself publishes nothing: the dialog that holds it copies it
// into the current table (THiScoreDialog), so a table that is only checked,
// a file offered for import say, changes nothing the game reads. The ranks
// change only through the operations below, so that a save knows every
// change it must put into the file.
class THiScoreTable {
 public:
  int32_t NewScore = 0;

  const TOneBased<std::string, 10>& Names() const { return Names_; }
  const THiScores& Scores() const { return Scores_; }

  int32_t FindRank(int32_t value) const;
  // The name is stored one byte a character, as EntryName makes it.
  // A placed score is one of this table's own changes until it is saved.
  bool InsertScore(int32_t value, std::string_view name);

  // Each raises THiScoreError with the game's message on the first failure,
  // with the ranks read before it kept.
  void LoadScores(THiScoreStore& store);  // forgets the table's own changes
  // Held against every other game: reads the file as it is now, puts in this
  // table's own changes, writes the result and takes it as this table. Alone
  // with its file, that is exactly this table.
  void SaveScores(THiScoreStore& store);
  // Writes the reset file; the table in memory is left alone.
  void ResetScores(THiScoreStore& store) const;
  // A load from the file's bytes, as LoadScores reads them.
  void LoadFromBytes(std::string_view bytes);

  // True after a load that failed on a file that exists: its unread ranks are
  // still in the file, and writing the partial table over it would lose them.
  bool LoadFailedOnExistingFile() const { return KeepFile_; }
  // True while a score placed since the last load or save is not in the file.
  bool HasUnsavedEntries() const { return !Changes_.empty(); }

 private:
  bool Place(int32_t value, const std::string& name);
  void Parse(std::string_view bytes, TStoreStatus end);
  // Takes the ranks from a file's bytes, the table's own changes forgotten.
  void Load(std::string_view bytes, TStoreStatus end);

  TOneBased<std::string, 10> Names_;
  THiScores Scores_;
  bool KeepFile_ = false;
  std::vector<std::pair<int32_t, std::string>> Changes_;
};

// The platform's text-to-integer conversion: leading blanks, an optional sign,
// decimal digits within the 32-bit range, or hexadecimal led by "$", "x" or
// "0x". Returns false for anything else.
bool StrToInt(std::string_view text, int32_t& value);

// The file's bytes for a table, exactly as SaveScores writes them.
std::string FormatScores(const TOneBased<std::string, 10>& names, const THiScores& scores);

// The game's message for a failure of the file, without its full stop.
std::string StoreMessage(TStoreStatus status);

// The most a load reads: ten ranks of the longest lines a table may hold.
size_t HiScoreReadLimit();

}  // namespace kestrix
