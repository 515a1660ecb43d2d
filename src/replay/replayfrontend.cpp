#include "replayfrontend.h"

#include <array>
#include <cstring>
#include <utility>

#include "replay.h"
#include "replayrecorder.h"

namespace kestrix {

namespace {

// The car and the score in each frame of the run's last world, the one its
// score is made in: a world built again inside it starts the track afresh.
class TGhostTaker : public TFrameWatcher {
 public:
  explicit TGhostTaker(TGhostTrack& track) : Track_(track) {}
  void FrameDone(const TForm1& form, uint32_t frame) override {
    std::vector<TGhostFrame>& frames = Track_.Frames;
    if (frame == 0) frames.clear();
    if (frame != frames.size() || frames.size() == GhostMaxFrames) return;
    const TGameObject& car = form.Car;
    frames.push_back({car.X, car.Y, car.Z, car.Roll, car.Heading, car.Spin, form.Score});
  }

 private:
  TGhostTrack& Track_;
};

std::string DayText(int32_t day) {
  const std::array<char, 10> text = ChallengeDayText(day);
  return std::string(text.data(), text.size());
}

}  // namespace

std::string GhostDayMessage(int32_t runDay, int32_t day) {
  if (runDay == NoChallenge) return "This run is not of a daily challenge";
  return "This run is of the daily challenge of " + DayText(runDay) + ", not of " + DayText(day);
}

std::string ChallengeEndText(int32_t day, int32_t score, std::optional<int32_t> best,
                             const TGhostTrack* ghost) {
  std::string text = "Daily Challenge " + DayText(day) + "\n\nYour score: " + std::to_string(score);
  if (best) text += "\nYour best of the day: " + std::to_string(*best);
  if (ghost && !ghost->Frames.empty())
    text += "\nThe ghost's score: " + std::to_string(ghost->Frames.back().Score);
  return text;
}

std::string GhostBestRow(int32_t score) {
  return "Your best of today   " + std::to_string(score);
}

std::string ReadGhost(std::span<const uint8_t> replay, int32_t day,
                      std::shared_ptr<const TGhostTrack>& ghost) {
  TReplayFile file;
  if (std::string message = ReadReplay(replay, file); !message.empty()) return message;
  // A run that starts as another day's challenge is refused before it is played.
  if (file.Header.Challenge != NoChallenge && file.Header.Challenge != day)
    return GhostDayMessage(file.Header.Challenge, day);
  auto track = std::make_shared<TGhostTrack>();
  track->Day = day;
  TGhostTaker taker(*track);
  TReplayPlayer player(file);
  player.Watcher = &taker;
  const TReplayResult result = player.Run();
  if (!result.Matched) return result.Message;
  if (result.Challenge != day) return GhostDayMessage(result.Challenge, day);
  ghost = std::move(track);
  return {};
}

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
