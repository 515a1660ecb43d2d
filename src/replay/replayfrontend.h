// The replays' rules as a front-end follows them, apart from any window: what
// a game's end keeps, the chooser's rows and what the row chosen leads to,
// and the watching of a replay with its status line. The desktop's window and
// the page show what these decide (through a TReplayScreen), as the HI SCORES
// boxes show THiScoreDialog's.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ghost.h"
#include "keptreplays.h"
#include "replayplayer.h"

namespace kestrix {

class TReplayRecorder;

// A ghost for the challenge of `day` (File "Race Ghost...", the world
// table's "Race"): the replay is read, and its game played through once
// without a picture, which checks it as a watching would and takes its car's
// track. Returns the message the player sees when it is refused: a replay
// that does not read or match has the replay's messages; a run of another
// day, or of no challenge, says whose it is. The run's day is the day its
// score was made in, as for the world table.
std::string ReadGhost(std::span<const uint8_t> replay, int32_t day,
                      std::shared_ptr<const TGhostTrack>& ghost);
// "This run is of the daily challenge of 2025-03-14, not of 2025-03-15" and
// "This run is not of a daily challenge".
std::string GhostDayMessage(int32_t runDay, int32_t day);
// What a challenge's end box says: the day, the score, the player's best of
// the day if one is kept, and the ghost's score if one was raced.
std::string ChallengeEndText(int32_t day, int32_t score, std::optional<int32_t> best,
                             const TGhostTrack* ghost);
// The chooser's row of the player's own best of today, above FileRow:
// "Your best of today   120".
std::string GhostBestRow(int32_t score);

// What a front-end shows of a replay watched, and the messages of replays.
class TReplayScreen {
 public:
  virtual ~TReplayScreen() = default;
  // The watching begins (on) or has ended: its marks and controls, and the
  // keys held before or during it let go.
  virtual void ShowWatching(bool on) = 0;
  // The status line, in the table's character set, each time it changes;
  // with the status it says (the speed and pause a menu checks).
  virtual void ShowWatchingStatus(std::string_view line, const TReplayStatus& status) = 0;
  // A message the player must see, without its full stop.
  virtual void ShowReplayMessage(const std::string& message) = 0;
  // How a watching went, or why the replay was refused before it began.
  virtual void Watched(const TReplayResult&) {}
  // The front-end is closing: no watching begins, and one it broke off has
  // nothing to say.
  virtual bool Closing() const = 0;
};

class TReplayFrontEnd {
 public:
  // The games run on `recorder`; the replays of the table's entries (the
  // table in `table`) are kept on `shelf`; a replay is watched on `out`.
  TReplayFrontEnd(TReplayRecorder& recorder, TReplayShelf& shelf, THiScoreStore& table,
                  TPlatform& out, TReplayScreen& screen)
      : Recorder_(recorder), Kept_(shelf, table), Out_(out), Screen_(screen) {}

  // A game has ended (the recorder's OnGameEnd): its replay is kept if it
  // took an entry in the table, and the replays of entries gone go. Returns
  // what went wrong, for the log, or an empty message.
  std::string GameEnded();
  // The table may have lost entries: their replays go with them.
  void TableChanged() { Kept_.Prune(); }

  // The chooser's rows: the kept games of the table's entries by rank
  // ("1. Ann Lee   5230", the name as the table keeps it), then FileRow.
  const std::vector<std::string>& ChooserRows();
  static constexpr std::string_view FileRow = "A replay file...";
  // The player chose a row of the last ChooserRows: a kept game is watched,
  // or its message shown. True for FileRow: the front-end asks for the file.
  bool Choose(size_t row);

  // Reads a replay and shows its game on `out`, its status line kept up to
  // date; returns once it has ended. A replay that does not read, or whose
  // game does not match, has its message shown.
  void Watch(std::span<const uint8_t> replay);
  bool Watching() const { return Watching_; }
  // The replay being watched, for the front-end's items; null between.
  TReplayPlayer* Player() { return Player_; }
  // Shows the status line if it has changed since it was last shown; it
  // allocates nothing, so a front-end may call it every frame.
  void RefreshStatus();

 private:
  TReplayRecorder& Recorder_;
  TKeptReplays Kept_;
  TPlatform& Out_;
  TReplayScreen& Screen_;
  // The kept games the rows were made from, in their order.
  std::vector<TKeptReplays::TKept> Listed_;
  std::vector<std::string> Rows_;
  bool Watching_ = false;
  TReplayPlayer* Player_ = nullptr;
  // The status line as it was last shown.
  std::array<char, 160> Line_{};
  size_t LineLength_ = 0;
};

}  // namespace kestrix
