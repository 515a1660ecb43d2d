#include "replayfrontend.h"

#include <cstring>

#include "replay.h"
#include "replayrecorder.h"

namespace kestrix {

std::string TReplayFrontEnd::GameEnded() {
  std::string error;
  if (Recorder_.LastEntered())
    error = Kept_.Keep(Recorder_.LastReplay(), Recorder_.LastName(), Recorder_.LastScore());
  // The game's entry may have pushed another's off the table.
  Kept_.Prune();
  return error;
}

// Without a table that reads, only a file can be chosen.
const std::vector<std::string>& TReplayFrontEnd::ChooserRows() {
  Listed_ = Kept_.List();
  Rows_.clear();
  for (const TKeptReplays::TKept& k : Listed_)
    Rows_.push_back(std::to_string(k.Rank) + ". " + k.Name + "   " + std::to_string(k.Score));
  Rows_.emplace_back(FileRow);
  return Rows_;
}

bool TReplayFrontEnd::Choose(size_t row) {
  if (row >= Listed_.size()) return row == Listed_.size();
  std::vector<uint8_t> bytes;
  if (!Kept_.Read(Listed_[row].Key, bytes))
    Screen_.ShowReplayMessage("The replay could not be read");
  else
    Watch(bytes);
  return false;
}

void TReplayFrontEnd::Watch(std::span<const uint8_t> replay) {
  if (Watching_ || Screen_.Closing()) return;
  TReplayFile file;
  TReplayResult result;
  result.Message = ReadReplay(replay, file);
  if (!result.Message.empty()) {
    Screen_.Watched(result);
    Screen_.ShowReplayMessage(result.Message);
    return;
  }
  Watching_ = true;
  Screen_.ShowWatching(true);
  {
    TReplayPlayer player(file, &Out_);
    Player_ = &player;
    LineLength_ = 0;
    RefreshStatus();
    result = player.Run();
    Player_ = nullptr;
  }
  Watching_ = false;
  Screen_.ShowWatching(false);
  Out_.Invalidate();
  Screen_.Watched(result);
  // The viewer who stopped it, or a closing window, knows why it ended.
  if (!result.Matched && !result.Stopped && !Screen_.Closing())
    Screen_.ShowReplayMessage(result.Message);
}

// The player looks at the messages every frame: the line is handed on only
// when it changed, from a buffer of its own.
void TReplayFrontEnd::RefreshStatus() {
  if (!Player_) return;
  const TReplayStatus status = Player_->Status();
  std::array<char, 160> line;
  const size_t n = WatchingStatusLine(status, line.data(), line.size());
  if (LineLength_ != 0 && n == LineLength_ && std::memcmp(line.data(), Line_.data(), n) == 0)
    return;
  Line_ = line;
  LineLength_ = n;
  Screen_.ShowWatchingStatus(std::string_view(Line_.data(), n), status);
}

}  // namespace kestrix
