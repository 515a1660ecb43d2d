/*
 * Runs the game's form on a fake platform with its own clock, keyboard and log. Some tests play
 * whole games: FormActivate or NewGame1Click returns only when the game is over, so OnPump acts
 * from inside the loop, pressing keys, moving the clock or calling the form's handlers. Others set
 * fields and call ApplyControls and UpdateWorld themselves, in that order, to check one frame's
 * arithmetic. The log shows the order in which a game ends, and a hash over the frames shows that
 * equal seeds and keys give equal games.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "fake_platform.h"
#include "hud_texts.h"
#include "mainunit.h"

using namespace kestrix;
using kestrix::testing::ShowsText;
using kestrix::testing::TFakePlatform;

namespace {

// The current table's tenth score, which a game must beat to be entered.
void SetTenthScore(TForm1& form, int32_t tenth) {
  form.HiScores[10] = tenth;
}

class GameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A game without points does not beat a tenth score of 0, so no score entry opens. Tests that
    // want the entry at zero points set -1 instead.
    SetTenthScore(Form, 0);
    P.Form = &Form;
    P.Micros = 123456789;
    Form.FormCreate();
  }

  size_t Count(const std::string& entry) const { return std::count(P.Log.begin(), P.Log.end(), entry); }

  // The form is built from the platform and the store, so both must be declared before it. They
  // then also outlive it.
  TFakePlatform P;
  TNoStore Store;
  TForm1 Form{P, Store};
};

TEST_F(GameTest, IdleGameEndsAtTheEleventhBoundary) {
  // The last two starts lie 3 s and 10.5 s before 2^32 ms, so a 32-bit millisecond count returns
  // to 0 early in one game and in the last second of the other.
  for (const uint64_t startMs : {123456789ull, 999ull, 4294967296ull - 3000, 4294967296ull - 10500}) {
    P.Log.clear();
    P.Micros = startMs * 1000;
    P.Frames = 0;
    SetTenthScore(Form, -1);
    int lastFrameCountdown = 99;
    P.OnPump = [&](TFakePlatform&) { lastFrameCountdown = Form.Counters[0]; };
    // The countdown's last text is a red "Time 0"; the frame after it shows
    // none, not "Time -1".
    constexpr TColor red{255, 0, 0};
    bool someFrameHadZero = false;
    bool lastFrameHadTime = true;
    P.OnPresent = [&](const TFrameBuffer& frame) {
      // The first flag collects over all frames. The second is overwritten by each frame, so after
      // the game it speaks for the last one alone.
      const bool zero = ShowsText(frame, {580, 10, "Time 0  ", red});
      someFrameHadZero |= zero;
      lastFrameHadTime = zero || ShowsText(frame, {580, 10, "Time -1  ", red});
    };
    const uint64_t begin = P.Micros;
    if (startMs == 123456789ull) Form.FormActivate(); else Form.NewGame1Click();
    P.OnPresent = nullptr;
    // Sleep(1000) follows the last frame; take it off.
    const double seconds = (P.Micros - begin) / 1e6 - 1.0;
    // From 10 to -1 the countdown takes eleven steps. The first may come at any point within a
    // second and the other ten follow a second apart, so a game lasts 10 to 11 s, with 20 ms of
    // slack for the last frame.
    EXPECT_GE(seconds, 10.0) << startMs;
    EXPECT_LE(seconds, 11.02) << startMs;
    EXPECT_NEAR(seconds * 1000 / P.Frames, 11.0, 0.05) << "frames of 11 ms from " << startMs;
    EXPECT_EQ(lastFrameCountdown, -1);
    EXPECT_EQ(Form.Counters[0], -1);
    EXPECT_TRUE(someFrameHadZero);
    EXPECT_FALSE(lastFrameHadTime) << "the last frame hands -1 to the HUD";
    EXPECT_FALSE(Form.Running);
    const std::vector<std::string> expected = {"text 300,200 GAME OVER", "sleep 1000", "invalidate",
                                               "hiscore entry 0"};
    EXPECT_EQ(P.Log, expected) << startMs;
  }
}

TEST_F(GameTest, FinalScoreMustBeatTheTenth) {
  for (const auto& [tenth, opens] : {std::pair{7, false}, {6, true}, {8, false}}) {
    P.Log.clear();
    SetTenthScore(Form, tenth);
    // Sets the score again at every pump, so a chance catch cannot change the final 7. An equal
    // tenth score of 7 is not beaten; 6 is.
    P.OnPump = [&](TFakePlatform&) { Form.Score = 7; };
    Form.NewGame1Click();
    EXPECT_EQ(Count("hiscore entry 7"), opens ? 1u : 0u) << tenth;
  }
}

TEST_F(GameTest, CatchAddsSecondsByTheScoreBefore) {
  const std::pair<int32_t, int32_t> cases[] = {{0, 5},  {9, 5},  {10, 4}, {19, 4}, {20, 3},
                                               {29, 3}, {30, 2}, {39, 2}, {40, 1}, {100, 1}};
  // The bonus is 5 less one for each full ten points, and never under 1: a score of 29 gives 3,
  // and 100 still gives 1. It is taken from the score before the catch adds its point.
  for (const auto& [score, bonus] : cases) {
    Form.Score = score;
    Form.Counters[0] = 7;
    Form.Target.X = Form.Car.X;
    Form.Target.Z = Form.Car.Z;
    Form.Target.Y = -40;
    Form.Target.VY = 9;
    Form.Target.VX = 3;
    Form.UpdateWorld();
    EXPECT_EQ(Form.Counters[0], 7 + bonus) << score;
    EXPECT_EQ(Form.Score, score + 1);
    // Moved from its new place in the same frame: X by VX, Y by the cleared VY.
    EXPECT_GE(Form.Target.X, -3000 + 3);
    EXPECT_LE(Form.Target.X, 2999 + 3);
    EXPECT_GE(Form.Target.Z, -3000);
    EXPECT_LE(Form.Target.Z, 2999);
    // Had the old VY of 9 been kept, Y would now be -31. The cleared speed leaves room for a
    // change of 1 at most.
    EXPECT_LE(Form.Target.Y, -40 + 1) << "kept its height";
  }
}

TEST_F(GameTest, DrivingReachesTheTarget) {
  // Holds Up and never steers, so a point needs the controls, the movement and the catch to work
  // together in the real loop.
  P.OnPump = [](TFakePlatform& p) { p.Press(vk::Up); };
  Form.FormActivate();
  EXPECT_GE(Form.Score, 1);
}

TEST_F(GameTest, CatchInTheLastFrameScoresButEnds) {
  P.OnPump = [&](TFakePlatform&) {
    // Running is already false when the last frame pumps, but that frame still updates the world.
    // The catch there takes the countdown from -1 to 4, and the added seconds do not start the
    // game again.
    if (!Form.Running) {
      Form.Target.X = Form.Car.X;
      Form.Target.Z = Form.Car.Z;
    }
  };
  Form.FormActivate();
  EXPECT_EQ(Form.Score, 1);
  EXPECT_EQ(Form.Counters[0], 4);
  EXPECT_EQ(Count("text 300,200 GAME OVER"), 1u);
}

TEST_F(GameTest, HoldsCostAtMostOneSecond) {
  // Five seconds held: paused by P and resumed by Enter, or inside one pump
  // as a modal dialog or a held menu holds the loop.
  const std::pair<const char*, std::function<void(TFakePlatform&)>> holds[] = {
      {"pause",
       [](TFakePlatform& p) {
         if (p.Pumps == 100) p.Press(vk::P);
         if (p.Pumps == 101) p.Release(vk::P);
         // Pumps 101 to 149 pass 100 ms each, 4.9 s in all, the same as the single jump of the
         // dialog case.
         if (p.Pumps > 100 && p.Pumps < 150) p.Advance(100);
         if (p.Pumps == 150) p.Press(vk::Return);
         if (p.Pumps == 151) p.Release(vk::Return);
       }},
      {"dialog",
       [](TFakePlatform& p) {
         if (p.Pumps == 100) p.Advance(4900);
       }},
  };
  for (const auto& [name, hold] : holds) {
    // The scripts go by the pump number, so each game has to start counting from zero.
    P.Pumps = 0;
    P.OnPump = hold;
    const uint64_t begin = P.Micros;
    Form.NewGame1Click();
    const double seconds = (P.Micros - begin) / 1e6 - 1.0;
    // A game without a hold lasts 10 to 11 s. If the 4.9 s were charged to the countdown, the
    // total would stay near 11 s and miss this bound.
    EXPECT_GE(seconds, 14.0) << name;
    EXPECT_LE(seconds, 16.1) << name;
  }
}

// The processor is given back: each frame sleeps towards its eleventh tick,
// and a pause waits for the next event after every look at the keys.
TEST_F(GameTest, FramesSleepAndPausesWaitForEvents) {
  uint32_t furthest = 0;
  P.OnPump = [&](TFakePlatform& p) {
    if (p.Pumps == 100) p.Press(vk::P);
    if (p.Pumps == 101) p.Release(vk::P);
    if (p.Pumps == 150) p.Press(vk::Return);
    if (p.Pumps == 151) p.Release(vk::Return);
    if (p.Pumps > 1) furthest = std::max(furthest, p.WaitAhead);
  };
  Form.FormActivate();
  EXPECT_EQ(P.Waits, P.Frames) << "one sleep a frame";
  EXPECT_GE(furthest, 10u);
  EXPECT_LE(furthest, 11u) << "never past the frame's eleventh tick";
  EXPECT_EQ(P.EventWaits, 50) << "paused from pump 100 to 149, a wait after each";
}

TEST_F(GameTest, PHeldWithEnterDoesNotPause) {
  P.OnPump = [&](TFakePlatform& p) {
    p.Press(vk::P);
    // The new key goes down before the other is released, so one of the two resume keys is down at
    // every pump.
    p.Press(p.Pumps % 2 ? vk::Return : vk::Space);
    p.Release(p.Pumps % 2 ? vk::Space : vk::Return);
  };
  Form.FormActivate();
  // A paused loop goes on pumping without presenting frames, so any pause would make the two
  // counts differ.
  EXPECT_EQ(P.Pumps, P.Frames) << "one pump a frame: never held";
}

TEST_F(GameTest, SpeedSwitchSkipsTheFrameAPauseEnded) {
  for (const bool skip : {false, true}) {
    // The click flips the switch, so it is called only when the setting is not yet the wanted one.
    if (Form.DeviceIndependentSpeed != skip) Form.Deviceindependentspeed1Click();
    EXPECT_EQ(P.LastSpeedCheck, skip);
    int framesAtResume = -1, framesAfter = -1;
    P.OnPump = [&](TFakePlatform& p) {
      if (p.Pumps == 20) p.Press(vk::P);
      if (p.Pumps == 21) p.Release(vk::P);
      if (p.Pumps == 25) {
        p.Advance(50);
        p.Press(vk::Space);
        // Frames are counted at the pump that ends the pause and again at the next. One is drawn
        // in between with the switch off, none with it on.
        framesAtResume = p.Frames;
      }
      if (p.Pumps == 26) {
        p.Release(vk::Space);
        framesAfter = p.Frames;
        Form.Quit1Click();
      }
    };
    P.Pumps = 0;
    P.Frames = 0;
    Form.NewGame1Click();
    EXPECT_EQ(framesAfter - framesAtResume, skip ? 0 : 1);
  }
}

TEST_F(GameTest, NewGameDuringAGameKeepsOneLoopAndThePause) {
  P.OnPump = [&](TFakePlatform& p) {
    if (p.Pumps == 200) {
      // Score, nitros and camera are all moved off their starting values, so the checks two pumps
      // later can see that New Game resets them.
      Form.Score = 3;
      Form.Nitros = 2;
      Form.N31Click();
      p.Press(vk::P);
    }
    if (p.Pumps == 202) {
      // Called from inside the running loop, so it must reset the game and return. A second loop
      // would keep the checks below waiting for its end and log GAME OVER twice.
      Form.NewGame1Click();
      EXPECT_TRUE(Form.Paused);
      EXPECT_EQ(Form.Counters[0], 10);
      EXPECT_EQ(Form.Score, 0);
      EXPECT_EQ(Form.Nitros, 10);
      EXPECT_EQ(Form.Camera.Distance, 500);
      EXPECT_EQ(Form.Camera.Reduction, 1);
      EXPECT_EQ(Form.Camera.Tilt, 2 * Pi / 5);
      p.Release(vk::P);
    }
    if (p.Pumps == 205) p.Press(vk::Return);
  };
  const uint64_t begin = P.Micros;
  Form.FormActivate();
  EXPECT_EQ(Count("text 300,200 GAME OVER"), 1u);
  // The 200 frames before the restart take about 2.2 s. With at least 10 s of new countdown and
  // the closing sleep of one second, the total is about 13.2 s.
  EXPECT_GT((P.Micros - begin) / 1e6, 12.0) << "the countdown started again";

  // After a game, New Game starts a loop of its own.
  P.OnPump = nullptr;
  Form.NewGame1Click();
  EXPECT_EQ(Count("text 300,200 GAME OVER"), 2u);
}

TEST_F(GameTest, QuitWithNoGameClosesAtOnce) {
  Form.Quit1Click();
  EXPECT_EQ(Form.FrameBuffer, nullptr);
  // With no loop running there is no GAME OVER and no score entry, just the close.
  EXPECT_EQ(P.Log, (std::vector<std::string>{"close"}));
}

TEST_F(GameTest, QuitOrCloseDuringAGameRunsGameOverFirst) {
  SetTenthScore(Form, -1);
  for (const bool byClose : {false, true}) {
    P.Log.clear();
    P.Pumps = 0;
    P.OnPump = [&](TFakePlatform& p) {
      // During a game both handlers only ask the loop to stop. The window closes after the score
      // entry, as the order of the log shows.
      if (p.Pumps == 30) byClose ? Form.FormClose() : Form.Quit1Click();
    };
    Form.NewGame1Click();
    EXPECT_EQ(P.Pumps, 30) << "the frame ran to its end, and no other";
    const std::vector<std::string> expected = {"text 300,200 GAME OVER", "sleep 1000", "invalidate",
                                               "hiscore entry 0", "close"};
    EXPECT_EQ(P.Log, expected);
    EXPECT_NE(Form.FrameBuffer, nullptr) << "freed only by a quit with no game";
  }
}

TEST_F(GameTest, QuitDuringAPauseWaitsForEnter) {
  P.OnPump = [&](TFakePlatform& p) {
    if (p.Pumps == 10) p.Press(vk::P);
    if (p.Pumps == 11) p.Release(vk::P);
    if (p.Pumps == 20) Form.Quit1Click();
    if (p.Pumps == 60) p.Press(vk::Return);
  };
  Form.FormActivate();
  // Quit at pump 20 does not break the pause. The loop pumps on until Enter at pump 60, finishes
  // that frame and ends without another pump.
  EXPECT_EQ(P.Pumps, 60);
  EXPECT_EQ(P.Log.back(), "close");
}

// One row gives the state before and the state wanted after a single ApplyControls.
struct ControlCase {
  const char* name;
  std::vector<int> keys;
  int32_t speed, rate, nitros;
  int32_t wantSpeed, wantRate, wantNitros;
};

TEST_F(GameTest, ControlsTable) {
  const ControlCase cases[] = {
      {"right forward", {vk::Right}, 0, 0, 10, 0, 5, 10},
      {"right reversing swaps", {vk::Right}, -2, 0, 10, -2, -5, 10},
      {"left forward", {vk::Left}, 4, 0, 10, 4, -5, 10},
      {"left reversing swaps", {vk::Left}, -2, 0, 10, -2, 5, 10},
      {"right stops at 90", {vk::Right}, 0, 90, 10, 0, 90, 10},
      {"left stops at -90", {vk::Left}, 0, -90, 10, 0, -90, 10},
      {"off the steps of 5", {vk::Right}, 0, 88, 10, 0, 93, 10},
      {"both steering keys", {vk::Right, vk::Left}, 0, 0, 10, 0, 0, 10},
      {"up is a test, not a clamp", {vk::Up}, 19, 0, 10, 21, 0, 10},
      {"up at 20", {vk::Up}, 20, 0, 10, 20, 0, 10},
      {"down to -21", {vk::Down}, -19, 0, 10, -21, 0, 10},
      {"down at -20", {vk::Down}, -20, 0, 10, -20, 0, 10},
      {"up and nitro at 18", {vk::Up, vk::Control}, 18, 0, 10, 40, 0, 9},
      {"nitro too fast", {vk::Control}, 21, 0, 10, 21, 0, 10},
      {"no nitros left", {vk::Control}, 0, 0, 0, 0, 0, 0},
  };
  // Each key tests its limit and then adds a full step, so values can pass the limit: 88 becomes
  // 93, and a speed of 19 becomes 21. Up acts before the nitro: 18 goes to 20, still slow enough,
  // and the nitro adds 20 to make 40. The other way round it would end at 38.
  for (const ControlCase& c : cases) {
    Form.KeyState = {};
    for (int k : c.keys) Form.KeyState[k] = 0x81;
    Form.Car.Speed = c.speed;
    Form.Car.HeadingRate = c.rate;
    Form.Nitros = c.nitros;
    Form.ApplyControls();
    EXPECT_EQ(Form.Car.Speed, c.wantSpeed) << c.name;
    EXPECT_EQ(Form.Car.HeadingRate, c.wantRate) << c.name;
    EXPECT_EQ(Form.Nitros, c.wantNitros) << c.name;
  }
  // Only the top bit counts: a toggled key is not down.
  Form.KeyState = {};
  Form.KeyState[vk::Up] = 1;
  Form.Car.Speed = 0;
  Form.ApplyControls();
  EXPECT_EQ(Form.Car.Speed, 0);
}

TEST_F(GameTest, CameraKeys) {
  Form.N21Click();
  const TCamera before = Form.Camera;
  Form.KeyState = {};
  // These are keypad 1, 2 and 7: tilt up, nearer and turn left. The next group, keypad 4, 5 and 8,
  // undoes them.
  for (int k : {97, 98, 103}) Form.KeyState[k] = 0x80;
  Form.ApplyControls();
  EXPECT_EQ(Form.Camera.Tilt, before.Tilt + 0.01L);
  EXPECT_EQ(Form.Camera.Turn, before.Turn + 0.01L);
  EXPECT_EQ(Form.Camera.Distance, 999);
  Form.KeyState = {};
  for (int k : {100, 101, 104}) Form.KeyState[k] = 0x80;
  Form.ApplyControls();
  EXPECT_EQ(Form.Camera.Distance, 1000);
  Form.KeyState = {};
  Form.KeyState[99] = 0x80;
  // Starts from the preset's 2 and stops at 1, however long the key is held. The fifteen calls
  // below stop at 10 in the same way.
  for (int i = 0; i < 5; ++i) Form.ApplyControls();
  EXPECT_EQ(Form.Camera.Reduction, 1);
  Form.KeyState = {};
  Form.KeyState[102] = 0x80;
  for (int i = 0; i < 15; ++i) Form.ApplyControls();
  EXPECT_EQ(Form.Camera.Reduction, 10);
  Form.N21Click();
  EXPECT_EQ(Form.Camera.Distance, before.Distance);
  EXPECT_EQ(Form.Camera.Tilt, before.Tilt);
  EXPECT_EQ(Form.Camera.Turn, before.Turn);
  EXPECT_EQ(Form.Camera.Reduction, 2);
}

TEST_F(GameTest, NitroFiresInTwoFramesFromAStandstill) {
  Form.KeyState = {};
  Form.KeyState[vk::Control] = 0x80;
  // The key stays down for four frames but only two nitros go. The first lifts the speed to about
  // 20, still slow enough for the second, and at about 40 the next two frames are refused.
  for (int frame = 0; frame < 4; ++frame) {
    Form.ApplyControls();
    Form.UpdateWorld();
  }
  EXPECT_EQ(Form.Nitros, 8);
  EXPECT_GT(Form.Car.Speed, 30) << "about 40, less friction";
}

TEST_F(GameTest, PresetsTable) {
  struct Row {
    void (TForm1::*click)();
    int32_t distance;
    Extended tilt;
    int32_t reduction;
  };
  const Row rows[] = {{&TForm1::N11Click, 500, 2 * Pi / 5, 1},
                      {&TForm1::N21Click, 1000, 2 * Pi / 7, 2},
                      {&TForm1::N31Click, 10000, 0, 10},
                      {&TForm1::N41Click, 500, HalfPi, 2}};
  for (const Row& r : rows) {
    // Without a frame first, the camera might still stand where a preset puts it, and the checks
    // of position and heading would prove little.
    Form.ApplyControls();
    Form.UpdateWorld();  // the camera now follows the car
    (Form.*r.click)();
    // A copy is needed because the next UpdateWorld moves the form's camera on to follow the car.
    TCamera preset = Form.Camera;
    EXPECT_EQ(preset.Distance, r.distance);
    EXPECT_EQ(preset.Tilt, r.tilt);
    EXPECT_EQ(preset.Turn, 0);
    EXPECT_EQ(preset.Heading, Pi);
    EXPECT_EQ(preset.Reduction, r.reduction);
    EXPECT_EQ((TPoint3D{preset.X, preset.Y, preset.Z}), (TPoint3D{}));
    Form.UpdateWorld();
    // The grid and the car were drawn from the preset; the blocks from the
    // camera that follows the car.
    for (TGameObject o : {Form.Grid[1][1], Form.Grid[7][3], Form.Car}) {
      const auto screen = o.Screen;
      // Projects a copy again with the preset. The same screen points as before mean that
      // UpdateWorld used this camera for the object.
      o.Project(preset);
      EXPECT_EQ(o.Screen, screen);
    }
    TGameObject block = Form.Blocks[1];
    const auto screen = block.Screen;
    block.Project(Form.Camera);
    EXPECT_EQ(block.Screen, screen);
  }
}

TEST_F(GameTest, ArrowHeadingRule) {
  Form.Target.Init(0, 0, 1000, 0, 0, 0, mkTarget);
  Form.Arrow.Heading = 1.5L;
  Form.UpdateWorld();
  EXPECT_EQ(Form.Arrow.Heading, 1.5L) << "equal X keeps the heading";
  Form.Arrow.Heading = 13;
  Form.UpdateWorld();
  // 13 less 2 pi is about 6.72, still over 2 pi, and the limit then sets it to 0 instead of taking
  // off another turn.
  EXPECT_EQ(Form.Arrow.Heading, 0) << "one 2 pi off, then the limit of Move";
  for (const int32_t x : {500, -500}) {
    Form.Target.Init(x, 0, 1000, 0, 0, 0, mkTarget);
    Form.UpdateWorld();
    // The angle from the car to the target, turned by 3 pi / 2 and brought back by one full turn
    // if it passes 2 pi. With the car at the origin, x = 500 gives about 5.82 and stays, while x =
    // -500 gives about 6.75 and becomes 0.46.
    Extended expected =
        ArcTan2(1000.0L - Form.Car.Z, static_cast<Extended>(x) - Form.Car.X) + Pi + HalfPi;
    if (expected > TwoPi) expected -= TwoPi;
    EXPECT_EQ(Form.Arrow.Heading, expected) << x;
    EXPECT_EQ(Form.Arrow.X, Form.Car.X);
    EXPECT_EQ(Form.Arrow.Y, -200);
  }
}

// The same seed and keys give the same game, frame for frame.
uint64_t PlayScripted(uint64_t seed, uint32_t keySeed) {
  TFakePlatform p;
  TNoStore store;
  TForm1 form(p, store);
  SetTenthScore(form, 0);
  p.Form = &form;
  p.Seed = seed;
  p.HashFrames = true;
  form.FormCreate();
  // The standard lays down the numbers of mt19937 for a given seed. Plain remainders keep the key
  // choice the same everywhere, which the library's distributions do not promise.
  std::mt19937 rng(keySeed);
  // Up stands three times among the seven, so the car is driven forward more often than anything
  // else.
  const int keys[] = {vk::Up, vk::Up, vk::Up, vk::Left, vk::Right, vk::Down, vk::Control};
  p.OnPump = [&](TFakePlatform& q) {
    q.Keys = {};
    q.Press(keys[rng() % 7]);
    if (rng() % 3 == 0) q.Press(keys[rng() % 7]);
  };
  form.FormActivate();
  uint64_t h = p.FrameHash;
  // Mixes some of the final state into the frame hash, so a difference that never reached the
  // screen counts as well. The order of the values matters to the result.
  for (const int32_t v : {form.Score, form.Car.X, form.Car.Z, form.Target.X, form.Blocks[17].Y})
    h = (h ^ static_cast<uint32_t>(v)) * 1099511628211ull;
  return h;
}

TEST(Determinism, SameSeedAndScriptSameGame) {
  const uint64_t a = PlayScripted(77, 5);
  EXPECT_EQ(a, PlayScripted(77, 5));
  // A hash that never changed would pass the check above, so another seed has to give another
  // value.
  EXPECT_NE(a, PlayScripted(78, 5));
}

}  // namespace
