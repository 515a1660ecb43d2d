#include "replayplayer.h"

namespace kestrix {

namespace {
// Games started inside a game's last frame, one in another: a real player
// gets one or two deep; a hostile file must not get the stack.
constexpr int MaxDepth = 8;
}  // namespace

TReplayPlayer::TReplayPlayer(const TReplayFile& file, TPlatform* out)
    : File_(file), Out_(out), Form_(std::make_unique<TForm1>(*this, Store_)) {}

TReplayPlayer::~TReplayPlayer() = default;

TReplayResult TReplayPlayer::Run() {
  const TReplayHeader& h = File_.Header;
  TForm1& form = *Form_;
  if (File_.Chunks.empty()) {
    Result_.Message = "The replay is empty";
    return Result_;
  }
  Bits_ = TBitReader(File_.Chunks[0].Payload);
  FramesLeft_ = File_.Chunks[0].Frames;
  Tick_ = h.FirstTick;
  if (Out_) Out_->GetKeyboardState(ViewerKeys_);

  form.FormCreate();
  // Nothing is shown when checking: no pixels to draw, clear and hand over.
  if (!Out_) form.FrameBuffer.reset();
  for (size_t i = 1; i <= 20; ++i) form.Counters[i] = h.Dividers[i];
  form.DeviceIndependentSpeed = h.DeviceIndependentSpeed;
  if (h.Camera > 0) form.Command(CameraPresetCommand(h.Camera));
  form.FormActivate();

  // The game is over: the last second must end here too.
  if (!Failed_ && !Result_.Stopped) {
    if (Chunk_ + 1 != File_.Chunks.size() || FramesLeft_ != 0 || Peek())
      Fail();
    else if (CheckChunk())
      ++Result_.Seconds;
  }
  Result_.Score = form.Score;
  if (!Failed_ && (form.Score != h.Score || Result_.Frames != h.Frames)) {
    Result_.Message = "The replay differs from this game at its end";
    Failed_ = true;
  }
  Result_.Matched = !Failed_ && !Result_.Stopped;
  return Result_;
}

void TReplayPlayer::Stop() {
  if (Result_.Stopped) return;
  Result_.Stopped = true;
  Form_->QuitRequested = true;
}

// ------------------------------------------------------------------- stream

const TReplayCode* TReplayPlayer::Peek() {
  if (!HasNext_) {
    // The reader has walked every chunk already: a code that will not read
    // here cannot happen, but ends the chunk all the same.
    if ((FramesLeft_ == 0 && Bits_.AtEnd()) || !ReadCode(Bits_, Next_)) return nullptr;
    HasNext_ = true;
  }
  return &Next_;
}

void TReplayPlayer::Take() {
  Readings_ = MixCode(Readings_, Next_);
  HasNext_ = false;
}

// The replay and this game have parted: the game is brought to its end at
// once (the pause let go, no more commands) and the second is reported.
void TReplayPlayer::Fail() {
  if (Failed_) return;
  Failed_ = true;
  Result_.Message = "The replay differs from this game at second " + std::to_string(Chunk_ + 1);
  Form_->QuitRequested = true;
}

bool TReplayPlayer::CheckChunk() {
  if (ChunkChecksum(*Form_, Readings_) == File_.Chunks[Chunk_].Checksum) return true;
  Fail();
  return false;
}

uint32_t TReplayPlayer::FrameStart() {
  if (Failed_ || Result_.Stopped) return Tick_ += FrameTicks;
  const TReplayCode* code = Peek();
  if (FramesLeft_ == 0 && !code) {
    // The second is over: check it, then on to the next.
    if (!CheckChunk()) return Tick_ += FrameTicks;
    ++Result_.Seconds;
    if (++Chunk_ == File_.Chunks.size()) {
      Fail();  // the game goes on where the replay ended
      return Tick_ += FrameTicks;
    }
    Bits_ = TBitReader(File_.Chunks[Chunk_].Payload);
    FramesLeft_ = File_.Chunks[Chunk_].Frames;
    Readings_ = HashStart;
    code = Peek();
  }
  if (!code || code->Kind != TReplayCode::TKind::Frame || FramesLeft_ == 0) {
    Fail();
    return Tick_ += FrameTicks;
  }
  Tick_ += code->Delta;
  Elapsed_ += code->Delta;
  Take();
  --FramesLeft_;
  ++Result_.Frames;
  if (Out_) Pace();
  return Tick_;
}

// ----------------------------------------------------------------- readings

void TReplayPlayer::Sleep(uint32_t ms) {
  if (Out_ && !Result_.Stopped) Out_->Sleep(ms);
}

uint64_t TReplayPlayer::ClockSeed() {
  if (SeedFromHeader_) {
    SeedFromHeader_ = false;
    return File_.Header.Seed;
  }
  if (Failed_) return 0;
  const TReplayCode* code = Peek();
  if (!code || code->Kind != TReplayCode::TKind::Seed) {
    Fail();
    return 0;
  }
  const uint64_t seed = code->Seed;
  Take();
  return seed;
}

void TReplayPlayer::ProcessMessages() {
  if (Out_) WatchKeys();
  while (!Failed_ && !Result_.Stopped) {
    const TReplayCode* code = Peek();
    if (!code) return;
    if (code->Kind == TReplayCode::TKind::Close) {
      Take();
      Form_->FormClose();
    } else if (code->Kind == TReplayCode::TKind::Command) {
      TMenuCommand command = TMenuCommand::NewGame;
      MenuCommandOf(static_cast<uint64_t>(code->Command), command);  // the reader let only these in
      Take();
      if (command == TMenuCommand::NewGame && !Form_->Running) {
        // A game inside the last frame of this one, as it was played.
        if (Depth_ == MaxDepth) return Fail();
        ++Depth_;
        Form_->Command(command);
        --Depth_;
      } else {
        Form_->Command(command);
      }
    } else {
      return;
    }
  }
}

// Only a paused game waits: a replay that lets it wait for a key it does not
// hold has parted from this game.
void TReplayPlayer::WaitForEvent() {
  if (Failed_) return;
  const TReplayCode* code = Peek();
  if (!code ||
      (code->Kind != TReplayCode::TKind::Keys && code->Kind != TReplayCode::TKind::Command &&
       code->Kind != TReplayCode::TKind::Close))
    Fail();
}

void TReplayPlayer::GetKeyboardState(TKeyboardState& keys) {
  if (Failed_ || Result_.Stopped) {
    // Lets any pause go, so the game ends now.
    keys.fill(0);
    keys[vk::Return] = 0x80;
    return;
  }
  if (const TReplayCode* code = Peek(); code && code->Kind == TReplayCode::TKind::Keys) {
    Keys_ = code->Keys;
    Take();
  }
  UnpackKeys(Keys_, keys);
}

void TReplayPlayer::PresentFrame(const TFrameBuffer& frame) {
  if (Out_ && !Result_.Stopped) Out_->PresentFrame(frame);
}

void TReplayPlayer::DrawWindowText(int x, int y, std::string_view text) {
  if (!Failed_) {
    const TReplayCode* code = Peek();
    if (code && code->Kind == TReplayCode::TKind::GameOver)
      Take();
    else
      Fail();
  }
  if (Out_ && !Result_.Stopped) Out_->DrawWindowText(x, y, text);
}

void TReplayPlayer::Invalidate() {
  if (Out_ && !Result_.Stopped) Out_->Invalidate();
}

// ----------------------------------------------------------------- watching

// Each frame is shown when as much time has passed since the first as had
// passed in the game.
void TReplayPlayer::Pace() {
  if (!Started_) {
    Started_ = true;
    RealStart_ = Out_->GetTickCount() - static_cast<uint32_t>(Elapsed_);
  }
  while (!Result_.Stopped) {
    const uint32_t now = Out_->GetTickCount() - RealStart_;
    if (now >= Elapsed_) break;
    Out_->WaitUntil(static_cast<uint32_t>(RealStart_ + Elapsed_));
    WatchKeys();
  }
}

// P pauses, Enter or Space resume, any other key pressed ends the watching.
void TReplayPlayer::WatchKeys() {
  bool paused = false;
  bool wasPaused = false;
  uint32_t pausedAt = 0;
  while (!Result_.Stopped) {
    Out_->ProcessMessages();
    TKeyboardState now{};
    Out_->GetKeyboardState(now);
    for (size_t k = 0; k < now.size(); ++k) {
      const bool pressed = now[k] > 1 && ViewerKeys_[k] <= 1;
      if (!pressed) continue;
      if (k == vk::P) {
        if (!paused && !wasPaused) pausedAt = Out_->GetTickCount();
        paused = wasPaused = true;
      } else if (k == vk::Return || k == vk::Space) {
        paused = false;
      } else {
        Stop();
      }
    }
    ViewerKeys_ = now;
    if (!paused) break;
    Out_->WaitForEvent();
  }
  // The pause is not the game's: the pace goes on from where it stopped.
  if (wasPaused) RealStart_ += Out_->GetTickCount() - pausedAt;
}

}  // namespace kestrix
