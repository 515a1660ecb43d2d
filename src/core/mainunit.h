// The main window's game: the world, the frame loop with its countdown and
// pause, the player's keys and the menu commands. It runs against TPlatform,
// so a whole game can be played without a window.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "challenge.h"
#include "gameobjects.h"
#include "ghost.h"
#include "hiscoreunit.h"
#include "keycodes.h"
#include "onebased.h"
#include "platform.h"
#include "random.h"

namespace kestrix {

// The version of the game's rules: raised whenever a change to the game would
// play an old game differently. The old behaviour then stays, chosen by
// TForm1::Rules, so that every replay ever recorded plays by the rules it was
// recorded with.
inline constexpr uint16_t RulesVersion = 1;

// The menu's commands, whatever a front-end's menu looks like: both front-ends
// map their items and short-cuts to these, and the page's script gets the
// same numbers, generated from this list.
enum class TMenuCommand : int32_t {
  NewGame = 1,
  Quit,
  Camera1,
  Camera2,
  Camera3,
  Camera4,
  DeviceIndependentSpeed,
  HiScores,
  About,
  DailyChallenge,
};

// What happened in a frame, marked for the sounds. The world never reads the
// marks back.
namespace GameEvent {
inline constexpr uint32_t Catch = 1;
inline constexpr uint32_t Ram = 2;
inline constexpr uint32_t Nitro = 4;
inline constexpr uint32_t Tick = 8;  // a second of the last five gone
inline constexpr uint32_t GameOver = 16;
}  // namespace GameEvent

class TForm1 {
 public:
  // What a front-end gives the game, in one place: its platform and the
  // store that keeps the high-score table's file.
  TForm1(TPlatform& platform, THiScoreStore& store) : Platform_(platform), Store_(store) {}

  TPlatform& Platform() const { return Platform_; }
  THiScoreStore& Store() const { return Store_; }

  // Window handlers.
  void FormCreate();
  void FormActivate();
  void FormClose();

  // Menu handlers.
  void NewGame1Click();
  void Quit1Click();
  void N11Click();
  void N21Click();
  void N31Click();
  void N41Click();
  void Deviceindependentspeed1Click();
  void HiScores1Click();
  void About1Click();
  // File "Daily Challenge": the day's world, the platform's day. A
  // challenge is a game of its own from its first frame: chosen inside a
  // game, it ends that game with its frame and waits for the caller to run
  // it (RunPendingChallenge) once that game's end is done.
  void DailyChallengeClick();
  int32_t PendingChallenge() const { return PendingChallenge_; }
  void RunPendingChallenge();
  // The ghost the next Daily Challenge races, if it is of that challenge's
  // day (File "Race Ghost..."): taken by it, raced from its first frame.
  // The command, its day and the game are those of a challenge without one,
  // so that the recorder keeps the same replay.
  std::shared_ptr<const TGhostTrack> NextGhost;
  // The ghost of the challenge being played, or null.
  const TGhost* Ghost() const { return Ghost_.get(); }
  // Sees every frame of the game (a ghost's track is taken so); null for none.
  TFrameWatcher* Watcher = nullptr;
  // The one way in for a front-end's menu: runs the command's handler.
  void Command(TMenuCommand command);

  void RunGame();
  void CheckHiScore();

  // The rules this game plays by: the current ones, or an old replay's.
  uint16_t Rules = RulesVersion;

  // The game's state, held by value for the window's whole life.
  bool Running = false;
  bool QuitRequested = false;
  bool DeviceIndependentSpeed = false;
  bool Paused = false;
  std::array<int32_t, 21> Counters{};  // [0] seconds left, [1..20] frame dividers
  TKeyboardState KeyState{};
  TOneBased<TGameObject, 50> Blocks;
  TGameObject Target;
  TGameObject Car;
  TCamera Camera;
  int32_t Score = 0;
  int32_t Nitros = 0;
  TGameObject Arrow;
  TOneBased<TOneBased<TGameObject, 10>, 10> Grid;
  // The day of the challenge being played, or NoChallenge in the classic game.
  int32_t ChallengeDay = NoChallenge;
  // This frame's GameEvent marks, handed to the platform at its end.
  uint32_t Events = 0;
  // The current table: the scores the game-over check reads, as the last
  // high-score dialog left them.
  THiScores HiScores{};

  // The game's own picture and generator, made and freed with it: games side
  // by side, on one thread or many, share nothing. No frame buffer while a
  // replay is checked without a window.
  std::unique_ptr<TFrameBuffer> FrameBuffer;
  TSinCosCache Angles;
  TRandom Rng;
  // A challenge's targets draw from their own generator, so that the rams
  // and bounces before a catch cannot move the next target.
  TRandom TargetRng;

  // One frame of the world, after the controls; public so that benchmarks and
  // tests can drive frames without the loop's clock.
  void ApplyControls();
  void UpdateWorld();
  // The ghost's part of a frame: its car (and the watcher's look) after the
  // world, its line after the HUD.
  void GhostFrame();
  void DrawGhostLine();
  // The day's world with its ghost (null for none), ready for its first frame.
  void BuildChallenge(int32_t day, std::shared_ptr<const TGhostTrack> ghost);

 private:
  enum class TBuild { Creation, NewGame, Challenge };
  void BuildWorld(TBuild form, int32_t day = NoChallenge);
  void StartChallenge(int32_t day, std::shared_ptr<const TGhostTrack> ghost);
  void Preset(int32_t distance, Extended tilt, int32_t reduction);
  bool KeyDown(int key) const { return KeyState[static_cast<size_t>(key)] > 1; }

  TPlatform& Platform_;
  THiScoreStore& Store_;
  // "Challenge YYYY-MM-DD" for the HUD, made when the day's world is built.
  std::array<char, 20> ChallengeText_{};
  int32_t PendingChallenge_ = NoChallenge;
  std::shared_ptr<const TGhostTrack> PendingGhost_;
  std::unique_ptr<TGhost> Ghost_;
  // Frames played since the world was last built: the ghost's frame.
  uint32_t WorldFrame_ = 0;
  // "Ghost N" for the HUD, made each frame in place.
  std::array<char, 20> GhostText_{};
  int Loops_ = 0;  // frame loops running, one inside another's last frame
};

}  // namespace kestrix
