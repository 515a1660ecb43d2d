// The playback platform: it plays a replay's game on a form of its own,
// serving back the readings the game once took, and checks every second of
// the world against the replay's checksums. Without a platform to show on it
// runs as fast as the machine goes. Given one, it shows the frames at the
// pace they were played (or faster or slower, as the viewer chooses), a
// recorded gap (a pause, an open dialog, a stalled machine) as a stillness of
// at most a second, and it waits in steps of a frame at most, handling the
// viewer's events between them. The viewer's keys (WatchingHint):
//   Esc ends; P pauses, Enter or Space resume; 1 to 5 set the speed (1/2x,
//   1x, 2x, 4x, 8x); Left and Right jump 10 seconds back and on; 0 or Home
//   go back to the start. No other key does anything.
// It never opens a dialog nor touches the high-score table.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "mainunit.h"
#include "hiscorestore.h"
#include "platform.h"
#include "replay.h"

namespace kestrix {

struct TReplayResult {
  // Every second's checksum matched, and the game ended with the replay's
  // score after its frames.
  bool Matched = false;
  // Matched, and the checked game ended because its own countdown ran out:
  // not broken off by New Game, Quit or a closed window while it ran.
  bool Finished = false;
  bool Stopped = false;  // the viewer ended it
  std::string Message;   // why it did not match
  int32_t Score = 0;     // as played here
  uint32_t Frames = 0;
  uint32_t Seconds = 0;  // seconds checked and matched
  // The day of the challenge the score was made in, or NoChallenge.
  int32_t Challenge = NoChallenge;
};

// The watching speeds, slowest first.
enum class TReplaySpeed : uint8_t { Half, Normal, Double, Quadruple, Octuple };
inline constexpr int ReplaySpeedCount = 5;

// The keys the viewer acts on, fixed whatever the player's bindings: the one
// table, which the page's input asks too.
enum class TViewerAction : uint8_t { Stop, Pause, Resume, Back, On, Start, Speed };
struct TViewerKey {
  int Key;
  TViewerAction Action;
  TReplaySpeed Speed = TReplaySpeed::Normal;  // for Speed
};
inline constexpr std::array<TViewerKey, 13> ViewerKeys{{
    {vk::Escape, TViewerAction::Stop},
    {vk::P, TViewerAction::Pause},
    {vk::Return, TViewerAction::Resume},
    {vk::Space, TViewerAction::Resume},
    {vk::Left, TViewerAction::Back},
    {vk::Right, TViewerAction::On},
    {vk::Digit0, TViewerAction::Start},
    {vk::Home, TViewerAction::Start},
    {vk::Digit1, TViewerAction::Speed, TReplaySpeed::Half},
    {vk::Digit1 + 1, TViewerAction::Speed, TReplaySpeed::Normal},
    {vk::Digit1 + 2, TViewerAction::Speed, TReplaySpeed::Double},
    {vk::Digit1 + 3, TViewerAction::Speed, TReplaySpeed::Quadruple},
    {vk::Digit1 + 4, TViewerAction::Speed, TReplaySpeed::Octuple},
}};
// The viewer's entry for a key, or null.
constexpr const TViewerKey* FindViewerKey(int key) {
  for (const TViewerKey& k : ViewerKeys)
    if (k.Key == key) return &k;
  return nullptr;
}
constexpr bool IsViewerKey(int key) { return FindViewerKey(key) != nullptr; }

// What a status line shows while a replay is watched.
struct TReplayStatus {
  int32_t Score = 0;        // as played so far
  int32_t SecondsLeft = 0;  // the game's countdown
  uint32_t Frame = 0;       // the frames played so far
  uint32_t Second = 0;      // the replay's second being shown, from 1
  uint32_t Seconds = 0;     // the replay's seconds
  int32_t FinalScore = 0;   // the replay's own
  std::string_view Name;    // the table's entry it was kept for; often empty
  TReplaySpeed Speed = TReplaySpeed::Normal;
  bool Paused = false;
};

// The status as one line for the viewer, the name's bytes as the table keeps
// them: "Ann Lee   score 120 of 5230   second 12 of 60   2x", and "   paused"
// while it is. Written into `out` (cut short if it must), without allocating,
// so that a front-end may refresh it every frame; returns its length.
size_t WatchingStatusLine(const TReplayStatus& status, char* out, size_t size);

class TReplayPlayer : public TPlatform {
 public:
  explicit TReplayPlayer(const TReplayFile& file, TPlatform* out = nullptr);
  ~TReplayPlayer() override;

  TReplayResult Run();
  // Sees every frame of the replay's game, on each form it is played on
  // (a ghost's track is taken so); set before Run.
  TFrameWatcher* Watcher = nullptr;

  // For a front-end's menu items and touch controls, and its close; each
  // takes effect at the player's next reading. Stop ends the watching.
  void Stop();
  void SetPaused(bool paused);
  bool Paused() const { return Paused_; }
  void SetSpeed(TReplaySpeed speed) { Speed_ = speed; }
  TReplaySpeed Speed() const { return Speed_; }
  // Jumps whole seconds of the replay back (negative) or on, within it; the
  // world is played again without a picture up to the second's first frame.
  void Jump(int seconds);
  void JumpToStart();

  TReplayStatus Status() const;
  // The game as it stands (its rules, score, countdown).
  const TForm1& Form() const { return *Form_; }
  // The watching keys, in one line, for a front-end to show beside the picture.
  static std::string_view WatchingHint();
  // "1/2x", "1x", "2x", "4x", "8x".
  static std::string_view SpeedText(TReplaySpeed speed);

  // Inside a frame the game took no time: every frame is shown.
  uint32_t GetTickCount() override { return Tick_; }
  void Sleep(uint32_t ms) override;
  uint32_t FrameStart() override;
  void WaitFrameEnd(uint32_t) override;
  uint64_t ClockSeed() override;
  int32_t ChallengeDay() override;
  void ProcessMessages() override;
  void WaitForEvent() override;
  void GetKeyboardState(TKeyboardState& keys) override;
  void PresentFrame(const TFrameBuffer& frame) override;
  void DrawWindowText(int x, int y, std::string_view text) override;
  void Invalidate() override;
  void CloseWindow() override;
  void SetSpeedCheck(bool) override {}
  // A watched game sounds as it did when played; a jump's unseen frames
  // are silent.
  void PlaySounds(uint32_t events) override {
    if (!Hidden()) Out_->PlaySounds(events);
  }
  void ShowHiScoreEntry(int32_t) override;
  void ShowHiScoreView() override;
  void ShowAbout() override;

 private:
  void Play();
  const TReplayCode* Peek();
  void Take();
  bool CheckChunk();
  void Fail();
  void ServeClose();
  void GoTo(size_t chunk);
  // The game is being ended early, its frames not shown: stopped by the
  // viewer, or played again from the start.
  bool Breaking() const { return Result_.Stopped || Restarting_; }
  // Nothing reaches the viewer's platform.
  bool Hidden() const { return !Out_ || Breaking() || Seeking_; }

  // Watching.
  uint64_t WatchNow();
  void Pace();
  void WaitSteps(uint64_t until);
  void WatchKeys();
  void ViewerKey(size_t key);
  uint64_t Scaled(uint32_t ms) const;

  const TReplayFile& File_;
  TPlatform* Out_;
  TNoStore Store_;  // the watched game's table: there is none to touch
  std::unique_ptr<TForm1> Form_;

  size_t Chunk_ = 0;
  uint32_t FramesLeft_ = 0;  // in this chunk
  TBitReader Bits_;
  TReplayCode Next_;
  bool HasNext_ = false;
  uint64_t Readings_ = HashStart;
  uint32_t Tick_ = 0;
  uint16_t Keys_ = 0;
  bool SeedFromHeader_ = true;
  bool DayFromHeader_ = false;
  int Depth_ = 0;
  TReplayResult Result_;
  bool Failed_ = false;
  bool BrokenOff_ = false;  // a New Game, a Quit or a close came while a game ran

  // Jumps: the frames to play unseen before the next one is shown.
  bool Restarting_ = false;
  bool Seeking_ = false;
  uint32_t Target_ = 0;
  size_t TargetChunk_ = 0;

  // Watching: the viewer's clock (ms, never wrapping), when the next frame
  // is due on it (in microseconds), and the viewer's keys.
  uint64_t Clock_ = 0;
  uint32_t LastRead_ = 0;
  uint64_t DueUs_ = 0;
  bool Paced_ = false;
  bool Paused_ = false;
  TReplaySpeed Speed_ = TReplaySpeed::Normal;
  TKeyboardState ViewerKeys_{};
};

}  // namespace kestrix
