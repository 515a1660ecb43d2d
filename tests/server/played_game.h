// Games played on the tests' fake platform through the recorder, as the
// server's tests send them: the car drives straight on, and the game is
// broken off as `how` says at its hundredth pump, or played until its
// countdown runs out. Each seed gives a game of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "../core/fake_platform.h"
#include "../core/recorded_game.h"

namespace kestrix::testing {

enum class TBreak { None, NewGame, Quit, Close };

inline std::vector<uint8_t> PlayStraightOn(TBreak how = TBreak::None,
                                           std::optional<uint64_t> seed = {}) {
  TFakePlatform p;
  p.Logging = false;
  if (seed) p.Seed = *seed;
  TRecordedGame game(p);
  bool done = false;
  p.OnPump = [&](TFakePlatform& fp) {
    fp.Keys.fill(0);
    fp.Press(vk::Up);
    if (fp.Pumps < 100 || done) return;
    done = true;
    if (how == TBreak::NewGame) game.Recorder.Command(TMenuCommand::NewGame);
    if (how == TBreak::Quit) game.Recorder.Command(TMenuCommand::Quit);
    if (how == TBreak::Close) game.Recorder.FormClose();
  };
  game.Play();
  return game.Recorder.LastReplay();
}

// Day `day`'s challenge started from the menu and driven as above, played
// until its time is out; with `thenNewGame` New Game is chosen in its last
// frame, and the classic game that starts there is the one that scores.
inline std::vector<uint8_t> PlayChallenge(int32_t day, bool thenNewGame = false) {
  struct TDayPlatform : TFakePlatform {
    int32_t Day = 0;
    int32_t ChallengeDay() override { return Day; }
  } p;
  p.Logging = false;
  p.Day = day;
  TRecordedGame game(p);
  bool done = false;
  p.OnPump = [&](TFakePlatform& fp) {
    fp.Keys.fill(0);
    fp.Press(vk::Up);
    if (!thenNewGame || done || game.Form.Running) return;
    done = true;
    game.Recorder.Command(TMenuCommand::NewGame);
  };
  game.Form.FormCreate();
  game.Recorder.Command(TMenuCommand::DailyChallenge);
  return game.Recorder.LastReplay();
}

}  // namespace kestrix::testing
