#include "replayplayer.h"

#include <algorithm>
#include <charconv>

#include "shapeunit.h"

namespace kestrix {

namespace {

// The longest a recorded gap between two frames is shown still, at 1x.
constexpr uint32_t MaxStillness = 1000;
// Further behind than this (a slow machine, a long event), the pace starts
// again from now rather than racing through frames to catch up.
constexpr uint64_t MaxBehindUs = 250'000;
// A frame is shown only while the pace is no later than this behind it, so
// that a fast speed on a slow machine drops pictures, not pace.
constexpr uint64_t MaxLateUs = FrameTicks * 1000;

}  // namespace

TReplayPlayer::TReplayPlayer(const TReplayFile& file, TPlatform* out)
    : File_(file), Out_(out), Form_(std::make_unique<TForm1>(*this, Store_)) {}

TReplayPlayer::~TReplayPlayer() = default;

std::string_view TReplayPlayer::WatchingHint() {
  return "Esc ends   P pauses   Enter resumes   1-5 speed (1/2x to 8x)   "
         "Left/Right 10 s back/on   0 from the start";
}

std::string_view TReplayPlayer::SpeedText(TReplaySpeed speed) {
  static constexpr std::string_view Texts[ReplaySpeedCount] = {"1/2x", "1x", "2x", "4x", "8x"};
  return Texts[static_cast<size_t>(speed)];
}

// Joined by hand: snprintf would bring the C library's whole printf to the
// browser's download for this line alone.
size_t WatchingStatusLine(const TReplayStatus& s, char* out, size_t size) {
  if (size == 0) return 0;
  char* p = out;
  char* const end = out + size - 1;
  const auto put = [&](std::string_view text) {
    p = std::copy_n(text.data(), std::min(text.size(), static_cast<size_t>(end - p)), p);
  };
  const auto number = [&](auto value) {
    char digits[12];
    put({digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits)});
  };
  const std::string_view name = s.Name.substr(0, 64);
  put(name);
  if (!name.empty()) put("   ");
  put("score ");
  number(s.Score);
  put(" of ");
  number(s.FinalScore);
  put("   second ");
  number(s.Second);
  put(" of ");
  number(s.Seconds);
  put("   ");
  put(TReplayPlayer::SpeedText(s.Speed));
  if (s.Paused) put("   paused");
  *p = '\0';
  return static_cast<size_t>(p - out);
}

TReplayResult TReplayPlayer::Run() {
  if (File_.Chunks.empty()) {
    Result_.Message = "The replay is empty";
    return Result_;
  }
  if (Out_) {
    Out_->GetKeyboardState(ViewerKeys_);
    LastRead_ = Out_->GetTickCount();
  }
  // A jump back plays the game again from its start, unseen up to the frame
  // jumped to: the world is a function of the readings, not of a snapshot.
  do {
    Restarting_ = false;
    Play();
  } while (Restarting_ && !Result_.Stopped);
  return Result_;
}

void TReplayPlayer::Play() {
  const TReplayHeader& h = File_.Header;
  Form_ = std::make_unique<TForm1>(*this, Store_);
  TForm1& form = *Form_;
  form.Rules = h.Rules;
  form.Watcher = Watcher;
  Chunk_ = 0;
  Bits_ = TBitReader(File_.Chunks[0].Payload);
  FramesLeft_ = File_.Chunks[0].Frames;
  HasNext_ = false;
  Readings_ = HashStart;
  Tick_ = h.FirstTick;
  Keys_ = 0;
  SeedFromHeader_ = true;
  DayFromHeader_ = false;
  Depth_ = 0;
  Result_ = {};
  Failed_ = false;
  BrokenOff_ = false;
  Seeking_ = Target_ > 0;
  Paced_ = false;

  form.FormCreate();
  // Nothing is shown when checking, nor before a jump's frame: no pixels to
  // draw, clear and hand over.
  if (Hidden()) form.FrameBuffer.reset();
  for (size_t i = 1; i <= 20; ++i) form.Counters[i] = h.Dividers[i];
  form.DeviceIndependentSpeed = h.DeviceIndependentSpeed;
  if (h.Camera > 0) form.Command(CameraPresetCommand(h.Camera));
  if (h.Challenge != NoChallenge) {
    // Started from the menu item, on the day the header keeps.
    DayFromHeader_ = true;
    form.Command(TMenuCommand::DailyChallenge);
  } else {
    form.FormActivate();
  }
  if (Restarting_ && !Result_.Stopped) return;

  // The game is over: the last second must end here too.
  if (!Failed_ && !Result_.Stopped) {
    if (Chunk_ + 1 != File_.Chunks.size() || FramesLeft_ != 0 || Peek())
      Fail();
    else if (CheckChunk())
      ++Result_.Seconds;
  }
  Result_.Score = form.Score;
  Result_.Challenge = form.ChallengeDay;
  if (!Failed_ && (form.Score != h.Score || Result_.Frames != h.Frames)) {
    Result_.Message = "The replay differs from this game at its end";
    Failed_ = true;
  }
  Result_.Matched = !Failed_ && !Result_.Stopped;
  Result_.Finished = Result_.Matched && !BrokenOff_ && form.Counters[0] < 0;
}

// --------------------------------------------------------- the viewer's hand

void TReplayPlayer::Stop() {
  if (Result_.Stopped) return;
  Result_.Stopped = true;
  Form_->QuitRequested = true;
}

void TReplayPlayer::SetPaused(bool paused) { Paused_ = paused; }

void TReplayPlayer::Jump(int seconds) {
  const size_t from = Restarting_ || Seeking_ ? TargetChunk_ : Chunk_;
  const size_t by = static_cast<size_t>(seconds < 0 ? -static_cast<int64_t>(seconds) : seconds);
  GoTo(seconds < 0 ? (from > by ? from - by : 0) : from + by);
}

void TReplayPlayer::JumpToStart() { GoTo(0); }

// To the first frame of a second: on from here unseen, or again from the
// start when it lies behind.
void TReplayPlayer::GoTo(size_t chunk) {
  if (!Out_ || Result_.Stopped || File_.Chunks.empty()) return;
  chunk = std::min(chunk, File_.Chunks.size() - 1);
  uint32_t frame = 0;
  for (size_t i = 0; i < chunk; ++i) frame += File_.Chunks[i].Frames;
  TargetChunk_ = chunk;
  Target_ = frame;
  if (!Restarting_ && frame >= Result_.Frames) {
    if (Failed_) return;  // the game is ending: nothing ahead to show
    Seeking_ = true;
    Form_->FrameBuffer.reset();
  } else {
    Restarting_ = true;
    Seeking_ = false;
    Form_->QuitRequested = true;
  }
}

TReplayStatus TReplayPlayer::Status() const {
  TReplayStatus s;
  s.Score = Form_->Score;
  s.SecondsLeft = Form_->Counters[0];
  s.Frame = Result_.Frames;
  s.Seconds = static_cast<uint32_t>(File_.Chunks.size());
  s.Second = static_cast<uint32_t>(std::min(Chunk_ + 1, File_.Chunks.size()));
  s.FinalScore = File_.Header.Score;
  s.Name = File_.Header.Name;
  s.Speed = Speed_;
  s.Paused = Paused_;
  return s;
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
  Seeking_ = false;
  Result_.Message = "The replay differs from this game at second " + std::to_string(Chunk_ + 1);
  Form_->QuitRequested = true;
}

bool TReplayPlayer::CheckChunk() {
  if (ChunkChecksum(*Form_, Readings_) == File_.Chunks[Chunk_].Checksum) return true;
  Fail();
  return false;
}

// A close that came outside the message pump was kept where it came, and
// is served back at the same call.
void TReplayPlayer::ServeClose() {
  if (Failed_ || Breaking()) return;
  const TReplayCode* code = Peek();
  if (!code || code->Kind != TReplayCode::TKind::Close) return;
  Take();
  if (Form_->Running) BrokenOff_ = true;
  Form_->FormClose();
}

uint32_t TReplayPlayer::FrameStart() {
  if (Failed_ || Breaking()) {
    // A game begun inside this one's last frame sets out anew: it ends too.
    Form_->QuitRequested = true;
    return Tick_ += FrameTicks;
  }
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
  const uint32_t delta = code->Delta;
  Tick_ += delta;
  Take();
  --FramesLeft_;
  ++Result_.Frames;
  if (Seeking_ && Result_.Frames > Target_) {
    // The frame jumped to: shown at once, and paced from here.
    Seeking_ = false;
    Target_ = 0;
    Form_->FrameBuffer = MakeFrameBuffer();
    Paced_ = false;
  }
  if (!Hidden()) {
    const uint64_t now = WatchNow() * 1000;
    if (!Paced_) {
      Paced_ = true;
      DueUs_ = now;
    } else {
      DueUs_ += Scaled(std::min(delta, MaxStillness));
      if (now > DueUs_ + MaxBehindUs) DueUs_ = now;
      Pace();
    }
  }
  return Tick_;
}

void TReplayPlayer::WaitFrameEnd(uint32_t) { ServeClose(); }

// ----------------------------------------------------------------- readings

// The game-over pause, shown as a stillness at the watching speed.
void TReplayPlayer::Sleep(uint32_t ms) {
  ServeClose();
  if (Hidden()) return;
  WaitSteps(WatchNow() * 1000 + Scaled(std::min(ms, MaxStillness)));
}

uint64_t TReplayPlayer::ClockSeed() {
  if (SeedFromHeader_) {
    SeedFromHeader_ = false;
    return File_.Header.Seed;
  }
  if (Failed_ || Breaking()) return 0;
  const TReplayCode* code = Peek();
  if (!code || code->Kind != TReplayCode::TKind::Seed) {
    Fail();
    return 0;
  }
  const uint64_t seed = code->Seed;
  Take();
  return seed;
}

// The recorder keeps only a day the game plays: with none kept, the game
// was given one it ignored.
int32_t TReplayPlayer::ChallengeDay() {
  if (DayFromHeader_) {
    DayFromHeader_ = false;
    return File_.Header.Challenge;
  }
  if (Failed_ || Breaking()) return NoChallenge;
  const TReplayCode* code = Peek();
  if (!code || code->Kind != TReplayCode::TKind::Day) return NoChallenge;
  const auto day = static_cast<int32_t>(code->Day);
  Take();
  return day;
}

void TReplayPlayer::ProcessMessages() {
  if (!Hidden()) WatchKeys();
  while (!Failed_ && !Breaking()) {
    const TReplayCode* code = Peek();
    if (!code) return;
    if (code->Kind == TReplayCode::TKind::Close) {
      Take();
      if (Form_->Running) BrokenOff_ = true;
      Form_->FormClose();
    } else if (code->Kind == TReplayCode::TKind::Command) {
      TMenuCommand command = TMenuCommand::NewGame;
      MenuCommandOf(static_cast<uint64_t>(code->Command), command);  // the reader let only these in
      Take();
      // A game its countdown has ended is over, whatever comes after.
      const bool builds =
          command == TMenuCommand::NewGame || command == TMenuCommand::DailyChallenge;
      if (Form_->Running && (command == TMenuCommand::Quit || builds)) BrokenOff_ = true;
      if (builds && !Form_->Running) {
        // A game inside the last frame of this one, as it was played.
        if (Depth_ == ReplayMaxNested) return Fail();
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
  if (Failed_ || Breaking()) return;
  const TReplayCode* code = Peek();
  if (!code ||
      (code->Kind != TReplayCode::TKind::Keys && code->Kind != TReplayCode::TKind::Command &&
       code->Kind != TReplayCode::TKind::Close))
    Fail();
}

void TReplayPlayer::GetKeyboardState(TKeyboardState& keys) {
  if (Failed_ || Breaking()) {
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
  if (Hidden()) return;
  if (Paced_ && WatchNow() * 1000 > DueUs_ + MaxLateUs) return;
  Out_->PresentFrame(frame);
}

void TReplayPlayer::DrawWindowText(int x, int y, std::string_view text) {
  if (!Failed_ && !Breaking()) {
    const TReplayCode* code = Peek();
    if (code && code->Kind == TReplayCode::TKind::GameOver)
      Take();
    else
      Fail();
  }
  if (!Hidden()) Out_->DrawWindowText(x, y, text);
}

void TReplayPlayer::Invalidate() {
  if (!Hidden()) Out_->Invalidate();
}

// A real window's close runs its close handler, which the replay kept.
void TReplayPlayer::CloseWindow() { ServeClose(); }

// The dialogs are not shown; a close that came while one was open was kept.
void TReplayPlayer::ShowHiScoreEntry(int32_t) { ServeClose(); }
void TReplayPlayer::ShowHiScoreView() { ServeClose(); }
void TReplayPlayer::ShowAbout() { ServeClose(); }

// ----------------------------------------------------------------- watching

// The viewer's counter read as one that never wraps.
uint64_t TReplayPlayer::WatchNow() {
  const uint32_t t = Out_->GetTickCount();
  Clock_ += static_cast<uint32_t>(t - LastRead_);
  LastRead_ = t;
  return Clock_;
}

uint64_t TReplayPlayer::Scaled(uint32_t ms) const {
  // Microseconds at the watching speed: 1/2x doubles, 8x takes an eighth.
  return uint64_t{ms} * (2000u >> static_cast<unsigned>(Speed_));
}

void TReplayPlayer::Pace() { WaitSteps(DueUs_); }

// Waits until the viewer's clock reaches `untilUs`, a frame's worth at most
// at a time, handling the viewer's events between the steps.
void TReplayPlayer::WaitSteps(uint64_t untilUs) {
  const uint64_t untilMs = (untilUs + 999) / 1000;
  while (!Breaking() && !Seeking_) {
    const uint64_t now = WatchNow();
    if (now >= untilMs) return;
    const uint64_t stepEnd = now + std::min<uint64_t>(untilMs - now, FrameTicks);
    Out_->WaitUntil(LastRead_ + static_cast<uint32_t>(stepEnd - now));
    // A wait may hand back the step's last millisecond: the counter decides
    // that moment, as in the frame loop's own wait, without more rounds of
    // the viewer's events for it (in the browser each was one more trip
    // through the page's event loop).
    while (WatchNow() + 1 == stepEnd) {
    }
    WatchKeys();
  }
}

// The viewer's events and newly pressed keys; while paused, waits for events
// without taking the processor.
void TReplayPlayer::WatchKeys() {
  bool waited = false;
  uint64_t pausedAt = 0;
  while (true) {
    Out_->ProcessMessages();
    TKeyboardState now{};
    Out_->GetKeyboardState(now);
    for (size_t k = 0; k < now.size(); ++k)
      if (now[k] > 1 && ViewerKeys_[k] <= 1) ViewerKey(k);
    ViewerKeys_ = now;
    if (!Paused_ || Breaking() || Seeking_) break;
    if (!waited) {
      waited = true;
      pausedAt = WatchNow();
    }
    Out_->WaitForEvent();
  }
  // The pause is not the game's: the pace goes on from where it stopped.
  if (waited) DueUs_ += (WatchNow() - pausedAt) * 1000;
}

void TReplayPlayer::ViewerKey(size_t key) {
  const TViewerKey* k = FindViewerKey(static_cast<int>(key));
  if (!k) return;
  switch (k->Action) {
    case TViewerAction::Stop: return Stop();
    case TViewerAction::Pause: Paused_ = true; return;
    case TViewerAction::Resume: Paused_ = false; return;
    case TViewerAction::Back: return Jump(-10);
    case TViewerAction::On: return Jump(10);
    case TViewerAction::Start: return JumpToStart();
    case TViewerAction::Speed: Speed_ = k->Speed; return;
  }
}

}  // namespace kestrix
