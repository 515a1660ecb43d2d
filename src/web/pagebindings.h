// What the page and the game's C++ say to each other in numbers, defined
// once here (and in the core's TMenuCommand, TStoreError and vk): the build
// writes them into the page's numbers.js (numbers.mjs), so that the page
// names them and a renumbering cannot leave it behind. Only plain decimal
// values, or none, so that the generator reads them as C++ does.
#pragma once

#include "mainunit.h"

namespace kestrix {

// Commands the page sends: the game's menu commands (TMenuCommand, the same
// numbers), and after them the browser's own additions.
enum class TWebCommand : int {
  DownloadHiScores = 11,  // the table as a file, both ways
  LoadHiScores,           // the file's bytes are waiting in the page
  SaveReplay,             // replays (webreplay.cpp)
  ShareReplay,
  ChooseReplay,
  WatchReplay,  // the replay's bytes are waiting in the page
  WorldTable,   // the world table (webreplay.cpp), where the page's site is one
  SendToWorld,
  Keys,             // Options "Keys..." (websettings.cpp)
  Sound,            // Options "Sound": on or off
  ExportPlayerKey,  // the player's key as a file, both ways (webreplay.cpp)
  ImportPlayerKey,  // the picked file waits in the page
  ChooseGhost,      // File "Race Ghost..." (webchallenge.cpp)
  RaceGhost,        // a ghost's replay waits (kx_race_ghost)
};
static_assert(static_cast<int>(TWebCommand::DownloadHiScores) ==
                  static_cast<int>(TMenuCommand::DailyChallenge) + 1,
              "the browser's commands follow the menu's");

// What the player did in the Keys box, as the page hands it over: a button,
// a key for the waiting slot (waiting in the page's KX.keysEvent, or none for
// Clear), or a slot's button (KeysSlot + 2 * control + slot).
enum class TKeysAction : int {
  Ok = 1,
  Cancel,
  Defaults,
  Key,
  KeysSlot = 100,
};

// What the player did in HI SCORES, as the page hands it over.
enum class THiScoreAction : int {
  Ok = 1,  // or Enter in the name box
  Close,
  Reset,
};

// The counters kx_stat reads, for bench/perf.sh and the tests.
enum class TStat : int {
  Frames,     // frames run
  Presented,  // frames shown
  WorkMs,     // the work of the frames run, in ms
  CarSpeed,   // the car's speed: what the tests drive
  LastScore,  // the score of the last game recorded
  Racing,     // 1 while a challenge is raced beside a ghost
};

}  // namespace kestrix
