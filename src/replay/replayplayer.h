// The playback platform: it plays a replay's game on a form of its own,
// serving back the readings the game once took, and checks every second of
// the world against the replay's checksums. Given a platform to show on, it
// shows the frames at the pace they were played and takes the viewer's keys
// (P pauses, Enter or Space resume, any other key ends); without one it runs
// as fast as the machine goes. It never opens a dialog nor touches the
// high-score table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mainunit.h"
#include "hiscorestore.h"
#include "platform.h"
#include "replay.h"

namespace kestrix {

struct TReplayResult {
  // Every second's checksum matched, and the game ended with the replay's
  // score after its frames.
  bool Matched = false;
  bool Stopped = false;  // the viewer ended it
  std::string Message;   // why it did not match
  int32_t Score = 0;     // as played here
  uint32_t Frames = 0;
  uint32_t Seconds = 0;  // seconds checked and matched
};

class TReplayPlayer : public TPlatform {
 public:
  explicit TReplayPlayer(const TReplayFile& file, TPlatform* out = nullptr);
  ~TReplayPlayer() override;

  TReplayResult Run();
  // Ends the watching at the next reading (the window is closing).
  void Stop();

  // Inside a frame the game took no time: every frame is shown.
  uint32_t GetTickCount() override { return Tick_; }
  void Sleep(uint32_t ms) override;
  uint32_t FrameStart() override;
  void WaitFrameEnd(uint32_t) override {}
  uint64_t ClockSeed() override;
  void ProcessMessages() override;
  void WaitForEvent() override;
  void GetKeyboardState(TKeyboardState& keys) override;
  void PresentFrame(const TFrameBuffer& frame) override;
  void DrawWindowText(int x, int y, std::string_view text) override;
  void Invalidate() override;
  void CloseWindow() override {}
  void SetSpeedCheck(bool) override {}
  // A watched game sounds as it did when played.
  void PlaySounds(uint32_t events) override {
    if (Out_ && !Result_.Stopped) Out_->PlaySounds(events);
  }
  void ShowHiScoreEntry(int32_t) override {}
  void ShowHiScoreView() override {}
  void ShowAbout() override {}

 private:
  const TReplayCode* Peek();
  void Take();
  bool CheckChunk();
  void Fail();
  void Pace();
  void WatchKeys();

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
  int Depth_ = 0;
  TReplayResult Result_;
  bool Failed_ = false;

  // Watching: the viewer's clock and keys.
  bool Started_ = false;
  uint32_t RealStart_ = 0;
  uint64_t Elapsed_ = 0;  // ms of the game since its first frame
  TKeyboardState ViewerKeys_{};
};

}  // namespace kestrix
