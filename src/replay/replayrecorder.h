// The recording platform: it stands between the game and the real platform,
// hands every reading on unchanged, and keeps what decides the game in a
// replay. A front-end gives its menu commands, its activation and its close
// to the recorder instead of the form, which logs them with their frame and
// passes them on; the game's code runs as it always does.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mainunit.h"
#include "platform.h"
#include "replay.h"

namespace kestrix {

class TReplayRecorder : public TPlatform {
 public:
  explicit TReplayRecorder(TPlatform& inner);

  // The form that runs on this recorder.
  void Attach(TForm1& form) { Form_ = &form; }

  // A front-end's way in to the form's handlers.
  void Command(TMenuCommand command);
  void FormActivate();
  void FormClose();
  // The name the player gave the entry of the game being recorded; the
  // first one given is the entry's.
  void NameEntered(std::string_view name);

  // The last finished game's replay; empty until one has ended.
  const std::vector<uint8_t>& LastReplay() const { return Last_; }
  int32_t LastScore() const { return LastScore_; }
  const std::string& LastName() const { return LastName_; }
  // The last finished game took an entry in the table, under LastName.
  bool LastEntered() const { return LastEntered_; }
  // The day of the challenge the last game's score was made in, or
  // NoChallenge for the classic game.
  int32_t LastChallenge() const { return LastChallenge_; }
  // Runs once a game has ended and its replay is in LastReplay.
  std::function<void()> OnGameEnd;

  uint32_t GetTickCount() override { return Inner_.GetTickCount(); }
  void Sleep(uint32_t ms) override { Inner_.Sleep(ms); }
  void WaitUntil(uint32_t tick) override { Inner_.WaitUntil(tick); }
  uint32_t FrameStart() override;
  void WaitFrameEnd(uint32_t start) override { Inner_.WaitFrameEnd(start); }
  uint64_t ClockSeed() override;
  int32_t ChallengeDay() override;
  void ProcessMessages() override;
  void WaitForEvent() override;
  void GetKeyboardState(TKeyboardState& keys) override;
  void PresentFrame(const TFrameBuffer& frame) override { Inner_.PresentFrame(frame); }
  void DrawWindowText(int x, int y, std::string_view text) override;
  void Invalidate() override { Inner_.Invalidate(); }
  void CloseWindow() override { Inner_.CloseWindow(); }
  void SetSpeedCheck(bool checked) override { Inner_.SetSpeedCheck(checked); }
  void PlaySounds(uint32_t events) override { Inner_.PlaySounds(events); }
  void ShowHiScoreEntry(int32_t newScore) override { Inner_.ShowHiScoreEntry(newScore); }
  void ShowHiScoreView() override { Inner_.ShowHiScoreView(); }
  void ShowAbout() override { Inner_.ShowAbout(); }

 private:
  void Begin(uint32_t tick);
  void StartFrame(uint32_t tick);
  void Put(const TReplayCode& code);
  void CloseChunk();
  void Finish();
  void RunPending();

  TPlatform& Inner_;
  TForm1* Form_ = nullptr;

  bool Recording_ = false;
  int Pumps_ = 0;
  // What the next game starts from, as the time between games leaves it.
  uint64_t IdleSeed_ = 0;
  uint8_t IdleCamera_ = 0;
  int32_t IdleChallenge_ = NoChallenge;  // the day of the world built last
  bool Fresh_ = false;  // a world was built since the last game
  bool Valid_ = false;
  bool Entered_ = false;  // the game took an entry in the table

  TReplayHeader Header_;
  uint32_t PrevTick_ = 0;
  uint16_t Keys_ = 0;
  uint32_t ChunkFrames_ = 0;
  uint64_t Readings_ = HashStart;
  std::vector<uint8_t> Chunk_;
  TBitWriter Bits_{Chunk_};
  std::vector<uint8_t> Body_;

  std::vector<uint8_t> Last_;
  int32_t LastScore_ = 0;
  std::string LastName_;
  bool LastEntered_ = false;
  int32_t LastChallenge_ = NoChallenge;
};

}  // namespace kestrix
