#include "replayrecorder.h"

namespace kestrix {

TReplayRecorder::TReplayRecorder(TPlatform& inner) : Inner_(inner) {
  // Room for a long game up front: steady play then never grows them, and a
  // longer one grows them by doubling, a handful of times in all.
  Chunk_.reserve(size_t{16} << 10);
  Body_.reserve(size_t{256} << 10);
}

// --------------------------------------------------------------- front-end

void TReplayRecorder::Command(TMenuCommand command) {
  const bool idle = !Recording_;
  const uint8_t number = ReplayNumberOf(command);
  // Commands reach a game through its message pump; the dialogs change nothing
  // of the world and are not kept.
  if (Recording_ && Pumps_ > 0 && number != 0) {
    TReplayCode code;
    code.Kind = TReplayCode::TKind::Command;
    code.Command = number;
    Put(code);
  }
  if (idle && CameraPresetOf(command) != 0) IdleCamera_ = CameraPresetOf(command);
  // New Game in a game's last frame starts a game inside that frame: its
  // frames go on in this replay, and the outer frame ends afterwards.
  Form_->Command(command);
  if (idle && Recording_ && !Form_->Running) Finish();
  if (idle) RunPending();
}

void TReplayRecorder::FormActivate() {
  const bool idle = !Recording_;
  Form_->FormActivate();
  if (idle && Recording_ && !Form_->Running) Finish();
  if (idle) RunPending();
}

// A challenge chosen inside a game starts once that game's replay is
// written, in a replay of its own: every challenge's replay starts with its
// day's world, as a ghost or the day's table needs it.
void TReplayRecorder::RunPending() {
  while (!Recording_ && Form_->PendingChallenge() != NoChallenge) {
    const int32_t day = Form_->PendingChallenge();
    IdleSeed_ = ChallengeSeeds(day).World;
    IdleCamera_ = 0;
    IdleChallenge_ = day;
    Fresh_ = true;
    Form_->RunPendingChallenge();
    if (Recording_ && !Form_->Running) Finish();
  }
}

// A close may come outside the message pump too (while a frame's end is
// waited for, in the game-over pause, behind a dialog): it changes the game
// wherever it comes, so it is kept wherever it comes, and the player serves
// it back at the same call.
void TReplayRecorder::FormClose() {
  if (Recording_) {
    TReplayCode code;
    code.Kind = TReplayCode::TKind::Close;
    Put(code);
  }
  Form_->FormClose();
}

void TReplayRecorder::NameEntered(std::string_view name) {
  if (!Recording_ || Entered_) return;
  Header_.Name = EntryName(name);
  Entered_ = true;
}

// ---------------------------------------------------------------- readings

uint32_t TReplayRecorder::FrameStart() {
  const uint32_t t = Inner_.FrameStart();
  if (!Recording_) {
    // The loop sets Running before its first frame: that frame starts the game.
    if (!Form_ || !Form_->Running) return t;
    Begin(t);
  }
  StartFrame(t);
  return t;
}

uint64_t TReplayRecorder::ClockSeed() {
  const uint64_t seed = Inner_.ClockSeed();
  if (Recording_) {
    TReplayCode code;
    code.Kind = TReplayCode::TKind::Seed;
    code.Seed = seed;
    Put(code);
  } else {
    IdleSeed_ = seed;
    IdleCamera_ = 0;  // the world's build sets the camera
    IdleChallenge_ = NoChallenge;
    Fresh_ = true;
  }
  return seed;
}

int32_t TReplayRecorder::ChallengeDay() {
  const int32_t day = Inner_.ChallengeDay();
  if (Recording_) {
    TReplayCode code;
    code.Kind = TReplayCode::TKind::Day;
    code.Day = static_cast<uint32_t>(day);
    // Only a day the game plays is kept; the game ignores any other.
    if (!IsChallengeDay(day)) return day;
    Header_.Format = ReplayChallengeFormat;
    Put(code);
  } else if (IsChallengeDay(day)) {
    IdleSeed_ = ChallengeSeeds(day).World;
    IdleCamera_ = 0;
    IdleChallenge_ = day;
    Fresh_ = true;
  }
  return day;
}

void TReplayRecorder::ProcessMessages() {
  ++Pumps_;
  Inner_.ProcessMessages();
  --Pumps_;
}

// A paused game's wait runs the events that come: a menu command chosen
// during a pause arrives here, and is the frame's as one from the pump is.
void TReplayRecorder::WaitForEvent() {
  ++Pumps_;
  Inner_.WaitForEvent();
  --Pumps_;
}

void TReplayRecorder::GetKeyboardState(TKeyboardState& keys) {
  Inner_.GetKeyboardState(keys);
  if (!Recording_) return;
  const uint16_t bits = PackKeys(keys);
  if (bits == Keys_) return;
  Keys_ = bits;
  TReplayCode code;
  code.Kind = TReplayCode::TKind::Keys;
  code.Keys = bits;
  Put(code);
}

void TReplayRecorder::DrawWindowText(int x, int y, std::string_view text) {
  if (Recording_) {
    TReplayCode code;
    code.Kind = TReplayCode::TKind::GameOver;
    Put(code);
  }
  Inner_.DrawWindowText(x, y, text);
}

// ------------------------------------------------------------------ the file

void TReplayRecorder::Begin(uint32_t tick) {
  Recording_ = true;
  // A game started on the world an earlier one left has no seed to rebuild
  // it from: it is played, not kept.
  Valid_ = Fresh_;
  Entered_ = false;
  Header_ = {};
  Header_.Rules = Form_->Rules;
  Header_.Seed = IdleSeed_;
  Header_.FirstTick = tick;
  for (size_t i = 1; i <= 20; ++i) Header_.Dividers[i] = static_cast<uint8_t>(Form_->Counters[i]);
  Header_.DeviceIndependentSpeed = Form_->DeviceIndependentSpeed;
  Header_.Camera = IdleCamera_;
  Header_.Challenge = IdleChallenge_;
  if (IdleChallenge_ != NoChallenge) Header_.Format = ReplayChallengeFormat;
  Bits_.Clear();
  Body_.clear();
  ChunkFrames_ = 0;
  Readings_ = HashStart;
  Keys_ = 0;
  PrevTick_ = tick;
}

void TReplayRecorder::StartFrame(uint32_t tick) {
  if (Header_.Frames > 0 && NewSecond(PrevTick_, tick)) CloseChunk();
  TReplayCode code;
  code.Delta = tick - PrevTick_;
  // Only a clock run backwards gives such a wait: the reader would refuse it.
  if (code.Delta > ReplayMaxDelta) Valid_ = false;
  Put(code);
  ++ChunkFrames_;
  ++Header_.Frames;
  PrevTick_ = tick;
}

void TReplayRecorder::Put(const TReplayCode& code) {
  WriteCode(Bits_, code);
  Readings_ = MixCode(Readings_, code);
}

void TReplayRecorder::CloseChunk() {
  if (ChunkFrames_ > ReplayMaxChunkFrames) Valid_ = false;
  AppendChunk(Body_, ChunkFrames_, ChunkChecksum(*Form_, Readings_), Chunk_);
  ++Header_.Seconds;
  Bits_.Clear();
  ChunkFrames_ = 0;
  Readings_ = HashStart;
}

void TReplayRecorder::Finish() {
  CloseChunk();
  Recording_ = false;
  Fresh_ = false;
  if (!Valid_) return;
  Header_.Score = Form_->Score;
  Last_ = WriteReplay(Header_, Body_);
  LastScore_ = Header_.Score;
  LastName_ = Header_.Name;
  LastEntered_ = Entered_;
  LastChallenge_ = Form_->ChallengeDay;
  if (OnGameEnd) OnGameEnd();
}

}  // namespace kestrix
