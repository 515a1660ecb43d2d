// The high-score dialog's rules, apart from any window: what its buttons do
// to the table, and whether Close may close. Each front-end shows the ranks,
// the messages and the question, and asks these for everything else.
#pragma once

#include <string>
#include <string_view>

#include "hiscoreunit.h"

namespace kestrix {

class THiScoreDialog {
 public:
  // The dialog's table is the current table (the one the game-over check
  // reads) from its load on, through every change, and stays so after the
  // dialog: each operation below copies it into `current`.
  THiScoreDialog(THiScoreStore& store, THiScores& current) : Store_(store), Current_(current) {}

  THiScoreTable Table;

  // Each returns the message the player must see (in the file's character
  // set, without its full stop), or an empty one.
  std::string Create();  // loads the table; a partial one is current all the same
  // OK: the pending score goes in under the name, once.
  void Enter(std::string_view name);
  std::string Reset();  // writes the reset file and loads it

  // What Close leads to: a message to show first, then the dialog closes,
  // stays open, or asks CloseWithoutSavingQuestion (Yes closes).
  struct TCloseOutcome {
    enum class TThen { Close, StayOpen, Ask };
    std::string Message;
    TThen Then = TThen::Close;
  };
  TCloseOutcome Close();

  static constexpr const char* CloseWithoutSavingQuestion =
      "The high scores could not be saved. Close without saving?";

 private:
  void Publish() { Current_ = Table.Scores(); }

  THiScoreStore& Store_;
  THiScores& Current_;
  bool SaveFailed_ = false;
};

}  // namespace kestrix
