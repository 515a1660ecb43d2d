#include "hiscoredialog.h"

namespace kestrix {

std::string THiScoreDialog::Create() {
  std::string message;
  try {
    Table.LoadScores(Store_);
  } catch (const THiScoreError& e) {
    message = e.what();
  }
  Publish();
  return message;
}

void THiScoreDialog::Enter(std::string_view name) {
  Table.InsertScore(Table.NewScore, name);
  Table.NewScore = 0;
  Publish();
}

std::string THiScoreDialog::Reset() {
  std::string message;
  try {
    Table.ResetScores(Store_);
    Table.LoadScores(Store_);
  } catch (const THiScoreError& e) {
    message = e.what();
  }
  Publish();
  return message;
}

THiScoreDialog::TCloseOutcome THiScoreDialog::Close() {
  using TThen = TCloseOutcome::TThen;
  // A table read only in part would wipe the ranks the load never reached; a
  // name the player typed then goes unsaved, but not unsaid.
  if (Table.LoadFailedOnExistingFile()) {
    if (!Table.HasUnsavedEntries()) return {};
    return {std::string("The high scores were not saved: ") + HiScoreFileName +
                " could not be read in full",
            TThen::Close};
  }
  try {
    Table.SaveScores(Store_);
    Publish();
    return {};
  } catch (const THiScoreError& e) {
    // Every save may fail (a read-only file or folder, another game's save
    // that does not end): after the second failure in a row the player may
    // leave without saving rather than be stuck.
    const TThen then = SaveFailed_ ? TThen::Ask : TThen::StayOpen;
    SaveFailed_ = true;
    return {e.what(), then};
  }
}

}  // namespace kestrix
