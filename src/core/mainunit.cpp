#include "mainunit.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "hudfont.h"

namespace kestrix {

// ------------------------------------------------------------ window handlers

void TForm1::FormCreate() {
  FrameBuffer = MakeFrameBuffer();
  Running = false;
  DeviceIndependentSpeed = false;
  Paused = false;
  Rng.RandSeed(Platform_.ClockSeed());
  BuildWorld(TBuild::Creation);
}

void TForm1::FormActivate() {
  if (!Running) RunGame();
}

// The close goes ahead; a running loop sees the flag after its frame and
// runs its game-over sequence first.
void TForm1::FormClose() { QuitRequested = true; }

void TForm1::Quit1Click() {
  QuitRequested = true;
  if (Running) return;
  FrameBuffer.reset();
  Platform_.CloseWindow();
}

// ------------------------------------------------------------------ the world

void TForm1::BuildWorld(TBuild form, int32_t day) {
  if (form == TBuild::NewGame) {
    Score = 0;
    ChallengeDay = NoChallenge;
    Rng.RandSeed(Platform_.ClockSeed());
    Ghost_.reset();
  }
  if (form == TBuild::Challenge) {
    // Everything a classic game inherits from the one before is set here, so
    // that every player of the day starts from the same world.
    Score = 0;
    ChallengeDay = day;
    const TChallengeSeeds seeds = ChallengeSeeds(day);
    Rng.RandSeed(seeds.World);
    TargetRng.RandSeed(seeds.Targets);
    for (size_t i = 1; i < Counters.size(); ++i) Counters[i] = 0;
    const std::array<char, 10> date = ChallengeDayText(day);
    std::copy(date.begin(), date.end(), std::copy_n("Challenge ", 10, ChallengeText_.begin()));
  }
  for (TGameObject& block : Blocks) {
    const int32_t z = Rng.Random(5000);
    const int32_t x = Rng.Random(5000);
    block.Init(x - 2500, 0, z - 2500, 0, 0, 0, mkBlock);
  }
  Target.Init(0, 0, 1000, 0, 0, 0, mkTarget);
  Camera.Init(0, 0, 0, 500, 2 * Pi / 5, Pi, 0);
  Car.Init(0, 0, 0, ThreeHalfPi, ThreeHalfPi, 0, mkCar);
  Nitros = 10;
  Arrow.Init(0, -200, 0, 0, 0, 0, mkArrow);
  if (form == TBuild::Creation) {
    for (int32_t i = 1; i <= 10; ++i)
      for (int32_t j = 1; j <= 10; ++j)
        Grid[i][j].Init(500 * i - 2500, 50, 500 * j - 2500, 0, 0, 0, mkGridMark);
  }
  if (form != TBuild::Creation) {
    Counters[0] = 10;
    WorldFrame_ = 0;
  }
}

namespace {

// Seconds a catch adds, by the score before it.
int32_t BonusSeconds(int32_t score) {
  if (score < 10) return 5;
  if (score < 20) return 4;
  if (score < 30) return 3;
  if (score < 40) return 2;
  return 1;
}

}  // namespace

void TForm1::UpdateWorld() {
  TFrameBuffer* const fb = FrameBuffer.get();
  for (auto& row : Grid)
    for (TGameObject& mark : row) mark.Draw(Camera, fb, Angles);

  if (Counters[3] == 0) Car.Damp();
  Car.Drive(Rng);
  Car.Draw(Camera, fb, Angles);

  // The grid and the car above saw the camera as it stood; from here on it
  // follows the car.
  Camera.Heading = Car.Heading - HalfPi - static_cast<Extended>(Car.HeadingRate) / 500.0L;
  Camera.X = Car.X;
  Camera.Y = Car.Y;
  Camera.Z = Car.Z;

  for (size_t i = 1; i <= Blocks.size(); ++i) {
    TGameObject& block = Blocks[i];
    block.Move(Rng);
    if (Counters[1] == 0) block.Damp();
    block.Draw(Camera, fb, Angles);
    block.Collide(Target);
    if (Car.Ram(block, Rng)) Events |= GameEvent::Ram;
    for (size_t j = 1; j < i; ++j) block.Collide(Blocks[j]);
  }

  if (Car.Touches(Target)) {
    Events |= GameEvent::Catch;
    Counters[0] = WrapAdd(Counters[0], BonusSeconds(Score));
    Score = WrapAdd(Score, 1);
    TRandom& places = ChallengeDay == NoChallenge ? Rng : TargetRng;
    Target.X = places.Random(6000) - 3000;
    Target.Z = places.Random(6000) - 3000;
    Target.VY = 0;
  }

  if (Counters[2] == 0) Target.Damp();
  Target.Move(Rng);
  Target.Draw(Camera, fb, Angles);

  if (Target.X != Car.X) {
    const Extended dz = static_cast<Extended>(static_cast<int64_t>(Target.Z) - Car.Z);
    const Extended dx = static_cast<Extended>(static_cast<int64_t>(Target.X) - Car.X);
    Arrow.Heading = ArcTan2(dz, dx) + Pi + HalfPi;
  }
  if (Arrow.Heading > TwoPi) Arrow.Heading -= TwoPi;
  Arrow.X = Car.X;
  Arrow.Z = Car.Z;
  Arrow.Move(Rng);
  Arrow.Draw(Camera, fb, Angles);
}

// The ghost is drawn after the world, over all of it, through the camera the
// world's last objects saw; it reads nothing of the world.
void TForm1::GhostFrame() {
  if (Ghost_) {
    Ghost_->Step(WorldFrame_);
    if (FrameBuffer) Ghost_->Draw(Camera, *FrameBuffer);
  }
  if (Watcher) Watcher->FrameDone(*this, WorldFrame_);
  if (WorldFrame_ < UINT32_MAX) ++WorldFrame_;
}

// Under the player's score, in the ghost's colour.
void TForm1::DrawGhostLine() {
  if (!Ghost_ || !FrameBuffer) return;
  char* p = std::copy_n("Ghost ", 6, GhostText_.begin());
  p = std::to_chars(p, GhostText_.data() + GhostText_.size() - 2, Ghost_->Score()).ptr;
  *p++ = ' ';
  *p++ = ' ';
  FrameBuffer->SetFontColor(GhostColour);
  FrameBuffer->TextOut(490, 12 + HudFontHeight,
                       {GhostText_.data(), static_cast<size_t>(p - GhostText_.data())});
}

// --------------------------------------------------------------- the controls

void TForm1::ApplyControls() {
  if (KeyDown(vk::Numpad0 + 7)) Camera.Turn = Camera.Turn + 0.01L;
  if (KeyDown(vk::Numpad0 + 8)) Camera.Turn = Camera.Turn - 0.01L;
  if (KeyDown(vk::Numpad0 + 1)) Camera.Tilt = Camera.Tilt + 0.01L;
  if (KeyDown(vk::Numpad0 + 4)) Camera.Tilt = Camera.Tilt - 0.01L;
  if (KeyDown(vk::Numpad0 + 2)) Camera.Distance = WrapSub(Camera.Distance, 1);
  if (KeyDown(vk::Numpad0 + 5)) Camera.Distance = WrapAdd(Camera.Distance, 1);
  if (KeyDown(vk::Numpad0 + 3) && Camera.Reduction > 1) Camera.Reduction -= 1;
  if (KeyDown(vk::Numpad0 + 6) && Camera.Reduction < 10) Camera.Reduction += 1;
  // Steering swaps sides while reversing.
  if (KeyDown(vk::Right)) {
    if (Car.Speed >= 0 && Car.HeadingRate < 90) Car.HeadingRate += 5;
    if (Car.Speed < 0 && Car.HeadingRate > -90) Car.HeadingRate -= 5;
  }
  if (KeyDown(vk::Left)) {
    if (Car.Speed >= 0 && Car.HeadingRate > -90) Car.HeadingRate -= 5;
    if (Car.Speed < 0 && Car.HeadingRate < 90) Car.HeadingRate += 5;
  }
  if (KeyDown(vk::Up) && Car.Speed < 20) Car.Speed += 2;
  if (KeyDown(vk::Down) && Car.Speed > -20) Car.Speed -= 2;
  // Fires in every frame the key is down while the speed allows, not once a press.
  if (KeyDown(vk::Control) && Car.Speed <= 20 && Nitros > 0) {
    Car.Speed += 20;
    Nitros -= 1;
    Events |= GameEvent::Nitro;
  }
}

// ----------------------------------------------------------------- frame loop

void TForm1::RunGame() {
  ++Loops_;
  Running = true;
  QuitRequested = false;
  Counters[0] = 10;
  uint32_t start = 0;
  uint32_t previous = 0;
  int32_t frames = 0;
  int32_t rate = 0;

  while (true) {
    previous = start;
    start = Platform_.FrameStart();
    Events = 0;
    if (NewSecond(previous, start)) {
      Counters[0] = WrapSub(Counters[0], 1);
      if (Counters[0] >= 0 && Counters[0] < 5) Events |= GameEvent::Tick;
      rate = frames;
      frames = 0;
    }
    if (Counters[0] < 0) Running = false;
    for (int32_t i = 1; i <= 20; ++i) Counters[i] = (Counters[i] + 1) % i;

    // Menu commands, dialogs and the close handler run in here, inside the frame.
    do {
      Platform_.ProcessMessages();
      Platform_.GetKeyboardState(KeyState);
      if (KeyDown(vk::P)) Paused = true;
      if (KeyDown(vk::Return) || KeyDown(vk::Space)) Paused = false;
      // Nothing the snapshot holds changes until the next event.
      if (Paused) Platform_.WaitForEvent();
    } while (Paused);

    ApplyControls();
    UpdateWorld();
    GhostFrame();
    if (Events != 0) Platform_.PlaySounds(Events);
    if (FrameBuffer) {
      DrawHud(*FrameBuffer, Score, Counters[0], Nitros, rate);
      if (ChallengeDay != NoChallenge) FrameBuffer->TextOut(250, 400, {ChallengeText_.data(), 20});
      DrawGhostLine();
      // Elapsed ticks are taken modulo 2^32, so the wrap of the counter is
      // harmless. Only the picture depends on this reading, never the world.
      if (!DeviceIndependentSpeed || Platform_.GetTickCount() - start < FrameTicks)
        Platform_.PresentFrame(*FrameBuffer);
      FrameBuffer->Fill(0);
    }
    frames = WrapAdd(frames, 1);
    Platform_.WaitFrameEnd(start);

    if (QuitRequested || !Running || PendingChallenge_ != NoChallenge) break;
  }

  Running = false;
  Platform_.PlaySounds(GameEvent::GameOver);
  Platform_.DrawWindowText(300, 200, "GAME OVER");
  Platform_.Sleep(1000);
  Platform_.Invalidate();
  // A game broken off by a challenge asks no name, as one broken off by New
  // Game never does; one whose time was out by then does.
  if (PendingChallenge_ == NoChallenge || Counters[0] < 0) CheckHiScore();
  --Loops_;
  if (QuitRequested) Platform_.CloseWindow();
}

void TForm1::CheckHiScore() {
  // The table is the classic game's: a challenge's end is the front-end's to
  // show, once its replay is written.
  if (ChallengeDay != NoChallenge) return;
  // An equal score does not qualify.
  if (HiScores[10] >= Score) return;
  Platform_.ShowHiScoreEntry(Score);
}

// ------------------------------------------------------------- menu commands

void TForm1::NewGame1Click() {
  BuildWorld(TBuild::NewGame);
  if (!Running) RunGame();
}

void TForm1::Preset(int32_t distance, Extended tilt, int32_t reduction) {
  Camera.Init(0, 0, 0, distance, tilt, Pi, 0);
  Camera.Reduction = reduction;
}

void TForm1::N11Click() { Preset(500, 2 * Pi / 5, 1); }
void TForm1::N21Click() { Preset(1000, 2 * Pi / 7, 2); }
void TForm1::N31Click() { Preset(10000, 0, 10); }
void TForm1::N41Click() { Preset(500, HalfPi, 2); }

void TForm1::Deviceindependentspeed1Click() {
  DeviceIndependentSpeed = !DeviceIndependentSpeed;
  Platform_.SetSpeedCheck(DeviceIndependentSpeed);
}

void TForm1::HiScores1Click() { Platform_.ShowHiScoreView(); }

void TForm1::About1Click() { Platform_.ShowAbout(); }

void TForm1::DailyChallengeClick() {
  std::shared_ptr<const TGhostTrack> ghost = std::move(NextGhost);
  NextGhost.reset();
  const int32_t day = Platform_.ChallengeDay();
  if (!IsChallengeDay(day)) return;
  if (ghost && ghost->Day != day) ghost.reset();
  if (Loops_ > 0) {
    PendingChallenge_ = day;
    PendingGhost_ = std::move(ghost);
    return;
  }
  StartChallenge(day, std::move(ghost));
}

void TForm1::RunPendingChallenge() {
  const int32_t day = PendingChallenge_;
  std::shared_ptr<const TGhostTrack> ghost = std::move(PendingGhost_);
  PendingChallenge_ = NoChallenge;
  PendingGhost_.reset();
  if (day == NoChallenge || Loops_ > 0 || QuitRequested) return;
  StartChallenge(day, std::move(ghost));
}

void TForm1::BuildChallenge(int32_t day, std::shared_ptr<const TGhostTrack> ghost) {
  BuildWorld(TBuild::Challenge, day);
  Ghost_ = ghost ? std::make_unique<TGhost>(std::move(ghost)) : nullptr;
}

void TForm1::StartChallenge(int32_t day, std::shared_ptr<const TGhostTrack> ghost) {
  BuildChallenge(day, std::move(ghost));
  RunGame();
}

void TForm1::Command(TMenuCommand command) {
  switch (command) {
    case TMenuCommand::NewGame: return NewGame1Click();
    case TMenuCommand::Quit: return Quit1Click();
    case TMenuCommand::Camera1: return N11Click();
    case TMenuCommand::Camera2: return N21Click();
    case TMenuCommand::Camera3: return N31Click();
    case TMenuCommand::Camera4: return N41Click();
    case TMenuCommand::DeviceIndependentSpeed: return Deviceindependentspeed1Click();
    case TMenuCommand::HiScores: return HiScores1Click();
    case TMenuCommand::About: return About1Click();
    case TMenuCommand::DailyChallenge: return DailyChallengeClick();
  }
}

}  // namespace kestrix
