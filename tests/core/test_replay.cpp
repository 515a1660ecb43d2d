/*
 * Scripted games are recorded on a fake platform, and the resulting bytes are read back, played
 * again and compared with the original in score, frames, seconds and checksums. Record turns a
 * script into bytes, ReadReplay turns these into a TReplayFile, and TReplayPlayer runs that file
 * with or without a viewer's platform. Decode, Encode and Make take a file apart and build changed
 * ones, so the tests can say which second must be blamed. Watch runs the player on a fake watcher
 * whose clock measures pace, pauses, speeds and jumps. The payloads of a read file are views into
 * its bytes, so the bytes must outlive it. Tests pick scripts from Games by position, so a new
 * entry belongs at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "autopilot.h"
#include "fake_platform.h"
#include "fake_watcher.h"
#include "hiscore_files.h"
#include "hiscoreunit.h"
#include "mainunit.h"
#include "replay.h"
#include "replayplayer.h"
#include "recorded_game.h"
#include "replayrecorder.h"

using namespace kestrix;
using kestrix::testing::Autopilot;
using kestrix::testing::TFakePlatform;
using kestrix::testing::TFakeWatcher;
using kestrix::testing::TRecordedGame;

namespace {

using TScript = std::function<void(TFakePlatform&, TReplayRecorder&, TForm1&)>;

// What is left of a game once its platform and form are gone: the replay itself, and the facts
// taken from the form and the platform directly, against which the replay is checked.
struct TRecorded {
  std::vector<uint8_t> Bytes;
  int32_t Score = 0;
  int Frames = 0;
  // Counts the calls of OnGameEnd. It is expected to be 1 for each script in Games, also for those
  // that start a second game with New Game.
  int Games = 0;
  std::vector<std::string> Log;
};

// One game played on the fake platform through the recorder, started as the
// desktop starts it: the window's creation, its activation.
TRecorded Record(const TScript& script, uint64_t seed = 77, uint32_t startMs = 123456,
                 uint16_t rules = RulesVersion) {
  TFakePlatform p;
  p.Seed = seed;
  // The fake clock counts microseconds. The widening comes before the multiplication, since a
  // startMs above 4294967 times 1000 no longer fits 32 bits.
  p.Micros = uint64_t{startMs} * 1000;
  TRecordedGame game(p);
  // Set before Play, so that the game runs under these rules from its first frame.
  game.Form.Rules = rules;
  TRecorded out;
  game.Recorder.OnGameEnd = [&] { ++out.Games; };
  p.OnPump = [&](TFakePlatform& fp) {
    // The script runs first in each pump, so at pump 2500 its keys and commands come before the
    // Quit. A script that has ended its game earlier is not affected by the Quit.
    script(fp, game.Recorder, game.Form);
    // Half a minute of play says all a replay must say.
    if (fp.Pumps == 2500) game.Recorder.Command(TMenuCommand::Quit);
  };
  game.Play();
  // Taken after Play has returned, when the game is over, and copied into out because game and
  // platform end with this function.
  out.Bytes = game.Recorder.LastReplay();
  out.Score = game.Form.Score;
  out.Frames = p.Frames;
  out.Log = p.Log;
  return out;
}

// Reads and runs a replay without a viewer. A refusal by the reader is handed back as a result
// whose Message is the reader's error, so a caller can check one message whether the reader or the
// player found the damage.
TReplayResult Play(const std::vector<uint8_t>& bytes, std::string* readError = nullptr) {
  TReplayFile file;
  const std::string error = ReadReplay(bytes, file);
  if (readError) *readError = error;
  if (!error.empty()) {
    TReplayResult refused;
    refused.Message = error;
    return refused;
  }
  TReplayPlayer player(file);
  TReplayResult result = player.Run();
  return result;
}

// A damage caught in its second: by the reader, where the ticks no longer
// give the file's seconds, or by the second's checksum.
bool CaughtAt(const std::string& message, size_t second) {
  // Seconds are counted from 1, one more than the chunk's index. The whole message is compared, so
  // second 2 is not mistaken for second 21.
  const std::string n = std::to_string(second);
  return message == "The replay differs from this game at second " + n ||
         message == "The replay is damaged at second " + n;
}

// The autopilot, with the keys that matter held in turn.
void Drive(TFakePlatform& p, const TForm1& f) {
  Autopilot(p, f, {.NitroEvery = 150, .Cameras = true});
}

// The games the replays must carry: every reading the game takes, and every
// way a game begins, breaks off and ends.
const std::pair<const char*, TScript> Games[] = {
    {"idle", [](TFakePlatform&, TReplayRecorder&, TForm1&) {}},
    {"driving", [](TFakePlatform& p, TReplayRecorder&, TForm1& f) { Drive(p, f); }},
    {"pause and presets",
     [](TFakePlatform& p, TReplayRecorder& r, TForm1& f) {
       // The autopilot sets its keys first and the steps below overwrite them; in the other order
       // it would undo the pause's key presses.
       Drive(p, f);
       if (p.Pumps >= 300 && p.Pumps < 360) {
         p.Keys.fill(0);
         // P is held for pumps 300 and 301, then Left until pump 359, so a key is down during the
         // pause as well.
         p.Press(p.Pumps < 302 ? vk::P : vk::Left);
         if (p.Pumps == 330) r.Command(TMenuCommand::Camera3);
         // A command that comes while the paused game waits for events.
         if (p.Pumps == 340)
           p.OnWait = [&r](TFakePlatform& q) {
             r.Command(TMenuCommand::Camera4);
             q.OnWait = nullptr;
           };
         // Each of these 60 pumps costs 50 ms more, which adds three seconds to the clock between
         // pump 300 and pump 359.
         p.Advance(50);
       }
       // Space lets the game go on. It is pressed on top of the autopilot's keys, which are no
       // longer cleared from this pump on.
       if (p.Pumps == 360) p.Press(vk::Space);
       if (p.Pumps == 500) r.Command(TMenuCommand::Camera2);
       if (p.Pumps == 520) r.Command(TMenuCommand::DeviceIndependentSpeed);
       // No other script sends HiScores, which is why the test that looks for the table in the
       // player's log plays this one.
       if (p.Pumps == 530) r.Command(TMenuCommand::HiScores);
       if (p.Pumps == 700) r.Command(TMenuCommand::Camera4);
     }},
    {"new game in the middle",
     [](TFakePlatform& p, TReplayRecorder& r, TForm1& f) {
       Drive(p, f);
       if (p.Pumps == 400) {
         // The seed is changed before the command, so the second game starts from another seed
         // than the 77 of the first. A player that reused the first seed would go astray here.
         p.Seed = 991;
         r.Command(TMenuCommand::NewGame);
       }
     }},
    {"new game in the last frame",
     [](TFakePlatform& p, TReplayRecorder& r, TForm1& f) {
       // No catches: both games end on their own within the half minute.
       p.Keys.fill(0);
       // Left for 250 pumps, then Down for 250, and so on: a fixed pattern that does not look at
       // the game.
       p.Press(p.Pumps % 500 < 250 ? vk::Left : vk::Down);
       // The script is shared by several tests and the static outlives each recording. It is
       // therefore set back at pump 1; otherwise a second recording would find it used up and
       // start no second game.
       static int games = 0;
       if (p.Pumps == 1) games = 0;
       // The counter is raised only on pumps that find the game not running, so the commands go
       // out on the first such pump and the end of the second game starts no third.
       if (!f.Running && games++ == 0) {
         p.Seed = 4242;
         r.Command(TMenuCommand::NewGame);
         // Two commands in one pump: the replay must keep both, and their order.
         r.Command(TMenuCommand::Camera2);
       }
     }},
    {"quit",
     [](TFakePlatform& p, TReplayRecorder& r, TForm1& f) {
       Drive(p, f);
       if (p.Pumps == 600) r.Command(TMenuCommand::Quit);
     }},
    {"window closed",
     [](TFakePlatform& p, TReplayRecorder& r, TForm1& f) {
       Drive(p, f);
       if (p.Pumps == 650) r.FormClose();
     }},
    {"window closed between frames",
     [](TFakePlatform& p, TReplayRecorder& r, TForm1& f) {
       Drive(p, f);
       // The close comes while the frame's end is waited for, after the pump.
       if (p.Pumps == 650)
         p.OnWaitUntil = [&r](TFakePlatform& q) {
           q.OnWaitUntil = nullptr;
           r.FormClose();
         };
     }},
    {"window closed in the game-over pause",
     [](TFakePlatform& p, TReplayRecorder& r, TForm1&) {
       // With no keys pressed the countdown runs out, so this game counts as finished even though
       // the window is closed during the pause after it.
       p.OnSleep = [&r](TFakePlatform& q) {
         q.OnSleep = nullptr;
         r.FormClose();
       };
     }},
    {"slow frames",
     [](TFakePlatform& p, TReplayRecorder&, TForm1& f) {
       Drive(p, f);
       // Pumps 7 and 14 add 1 ms, pump 21 adds 2500 ms, and so on in turns of 21. The long step
       // crosses at least two whole seconds between two frames.
       if (p.Pumps % 7 == 0) p.Advance(p.Pumps % 3 ? 1 : 2500);
     }},
};

TEST(ReplayTest, EveryGamePlaysBackToItsScoreAndChecksums) {
  for (const auto& [name, script] : Games) {
    const TRecorded rec = Record(script);
    // The ASSERT lines end the whole test at the first bad script, since nothing after them makes
    // sense without a readable file; the EXPECT lines let the other scripts run on.
    ASSERT_FALSE(rec.Bytes.empty()) << name;
    EXPECT_EQ(rec.Games, 1) << name;
    TReplayFile file;
    // An empty string from ReadReplay means the file was accepted.
    ASSERT_EQ(ReadReplay(rec.Bytes, file), "") << name;
    EXPECT_EQ(file.Header.Score, rec.Score) << name;
    EXPECT_EQ(file.Header.Seconds, file.Chunks.size()) << name;
    const TReplayResult r = Play(rec.Bytes);
    EXPECT_TRUE(r.Matched) << name << ": " << r.Message;
    // Only a countdown run out finishes a game; a Quit, a close or a New Game
    // in its middle breaks it off.
    const std::string n = name;
    // The autopilot's other games are still running when a command, a close or pump 2500 ends
    // them. In "slow frames" the added jumps of 2.5 seconds use up the countdown before that.
    EXPECT_EQ(r.Finished, n == "idle" || n == "new game in the last frame" || n == "slow frames" ||
                              n == "window closed in the game-over pause")
        << name;
    EXPECT_EQ(r.Score, rec.Score) << name;
    EXPECT_EQ(r.Frames, file.Header.Frames) << name;
    EXPECT_EQ(r.Seconds, file.Header.Seconds) << name;
  }
}

TEST(ReplayTest, TheScriptsReachWhatTheyAreFor) {
  // Catches and a long enough game, so the checksums have a world to watch.
  const TRecorded driving = Record(Games[1].second);
  EXPECT_GE(driving.Score, 3) << driving.Frames;
  // Entry 4 must end two games by itself. If the first did not run out, no New Game would be sent
  // and the text would not be logged twice.
  const TRecorded nested = Record(Games[4].second);
  EXPECT_EQ(std::count(nested.Log.begin(), nested.Log.end(), "text 300,200 GAME OVER"), 2);
}

TEST(ReplayTest, ThePlayerNeverOpensADialogNorTouchesTheTable) {
  const TRecorded rec = Record(Games[2].second);
  TReplayFile file;
  ASSERT_EQ(ReadReplay(rec.Bytes, file), "");
  TFakePlatform out;
  // The viewer's clock starts at 5 seconds while the game was recorded from 123456 ms, so a player
  // that took ticks from the viewer's clock would not match.
  out.Micros = 5'000'000;
  // The viewer's clock runs as the fake's does: the watching keeps the pace.
  TReplayPlayer player(file, &out);
  const TReplayResult r = player.Run();
  EXPECT_TRUE(r.Matched) << r.Message;
  for (const std::string& entry : out.Log) EXPECT_EQ(entry.find("hiscore"), std::string::npos);
  EXPECT_EQ(out.Frames, static_cast<int>(file.Header.Frames));
  // Microseconds since the start, turned into milliseconds. The usual frame is 11 ms long, so 2000
  // frames must take at least 22000 ms.
  const uint64_t played = (out.Micros - 5'000'000) / 1000;
  EXPECT_GE(played, uint64_t{file.Header.Frames} * 11) << "shown at the game's own pace";
}

TEST(ReplayTest, AViewerPausesAndOnlyEscEnds) {
  const TRecorded rec = Record(Games[1].second);
  TReplayFile file;
  ASSERT_EQ(ReadReplay(rec.Bytes, file), "");
  TFakeWatcher out;
  TReplayPlayer player(file, &out);
  int pausedPumps = 0;
  out.OnPump = [&](TFakeWatcher& o) {
    // Keys are released at the start of each pump, so each press below lasts for one pump.
    o.Keys.fill(0);
    // The frame count stands still during a pause and is still 100 just after it. The test for
    // pausedPumps == 0 keeps P from being pressed again then.
    if (o.Frames == 100 && !player.Paused() && pausedPumps == 0) o.Press(vk::P);
    // The counter is raised only while the player is paused, because the right side of the && is
    // not reached otherwise. Enter comes on the 50th paused pump.
    if (player.Paused() && ++pausedPumps == 50) o.Press(vk::Return);
    // Keys that are no watching key do nothing; Esc ends.
    for (const auto& [frame, key] : {std::pair{200, 16},  // Shift
                                     {220, 18},           // Alt, as in Alt-Tab
                                     {240, 112},          // F1
                                     {260, 'X'},
                                     {280, 9},  // Tab
                                     {400, 27}})
      if (o.Frames == frame) o.Press(key);
  };
  const uint64_t waitsBefore = out.Waits;
  const TReplayResult r = player.Run();
  EXPECT_TRUE(r.Stopped);
  // A watching that was stopped does not count as matched, even though no difference was found up
  // to that point.
  EXPECT_FALSE(r.Matched);
  EXPECT_GE(pausedPumps, 50) << "paused on P until Enter";
  EXPECT_GT(out.Waits, waitsBefore);
  EXPECT_GE(out.Frames, 400) << "no key before Esc ended it";
  // Esc is pressed when 400 frames have been shown, and at most two more may follow it.
  EXPECT_LE(out.Frames, 402);
  EXPECT_TRUE(std::find(out.Texts.begin(), out.Texts.end(), "GAME OVER") == out.Texts.end());
}

// -------------------------------------------------------------- damage

// The codes of each chunk, and the file rebuilt from them.
std::vector<std::vector<TReplayCode>> Decode(const TReplayFile& file) {
  std::vector<std::vector<TReplayCode>> chunks;
  for (const TReplayChunk& c : file.Chunks) {
    TBitReader in(c.Payload);
    chunks.emplace_back();
    TReplayCode code;
    uint32_t frames = 0;
    // Reading goes on after the chunk's last frame while bits are left, so codes that follow that
    // frame are kept too. A code that cannot be read ends the chunk quietly, which the comparison
    // of the rebuilt file with the recorded bytes would show.
    while ((frames < c.Frames || !in.AtEnd()) && ReadCode(in, code)) {
      // The comparison adds 1 for a frame and 0 for any other code.
      frames += code.Kind == TReplayCode::TKind::Frame;
      chunks.back().push_back(code);
    }
  }
  return chunks;
}

// Writes the codes back with the header, frame counts and checksums of the given file. A code
// changed in between thus meets the checksum of the unchanged game, which is what the damage tests
// build on. There may be no more lists than the file has chunks.
std::vector<uint8_t> Encode(const TReplayFile& file,
                            const std::vector<std::vector<TReplayCode>>& chunks) {
  std::vector<uint8_t> body;
  for (size_t i = 0; i < chunks.size(); ++i) {
    std::vector<uint8_t> payload;
    TBitWriter out(payload);
    for (const TReplayCode& c : chunks[i]) WriteCode(out, c);
    AppendChunk(body, file.Chunks[i].Frames, file.Chunks[i].Checksum, payload);
  }
  return WriteReplay(file.Header, body);
}

TEST(ReplayTest, ACodeChangedIsCaughtInItsSecond) {
  const TRecorded rec = Record(Games[2].second);
  TReplayFile file;
  ASSERT_EQ(ReadReplay(rec.Bytes, file), "");
  const auto chunks = Decode(file);
  // Without this, a case below could fail because of the rebuilding and not because of its change.
  EXPECT_EQ(Encode(file, chunks), rec.Bytes) << "decoding and encoding give the same file";
  using TKind = TReplayCode::TKind;
  // In each case the first code of its kind from the chunk given on is changed.
  struct TCase {
    const char* What;
    // Index of a chunk, counted from 0: 3 means the search starts in the fourth second.
    size_t From;
    TKind Kind;
    std::function<void(TReplayCode&)> Change;
  } cases[] = {
      {"a key let go later", 3, TKind::Keys, [](TReplayCode& c) { c.Keys ^= 1u << 4; }},
      {"a camera key", 5, TKind::Keys, [](TReplayCode& c) { c.Keys ^= 1u << 10; }},
      {"Enter held (changes nothing of the world)", 2, TKind::Keys,
       [](TReplayCode& c) { c.Keys ^= 1u; }},
      {"a tick", 4, TKind::Frame, [](TReplayCode& c) { c.Delta += 1; }},
      {"a tick at a second's turn", 6, TKind::Frame, [](TReplayCode& c) { c.Delta += 600; }},
      {"a command", 1, TKind::Command, [](TReplayCode& c) { c.Command = 4; }},
  };
  for (const TCase& k : cases) {
    auto damaged = chunks;
    // 0 while nothing has been changed, afterwards the damaged second counted from 1.
    size_t at = 0;
    // The break below leaves only the inner loop; the test of at ends this one, so a single code
    // is changed.
    for (size_t i = k.From; i < damaged.size() && !at; ++i)
      for (TReplayCode& c : damaged[i])
        if (c.Kind == k.Kind) {
          k.Change(c);
          // A change in chunk 4 must be reported for second 5.
          at = i + 1;
          break;
        }
    // A recording without such a code would leave the file undamaged, so the case stops here
    // instead of being judged on a replay that matches.
    ASSERT_NE(at, 0u) << k.What;
    const TReplayResult r = Play(Encode(file, damaged));
    EXPECT_FALSE(r.Matched) << k.What;
    EXPECT_TRUE(CaughtAt(r.Message, at)) << k.What << ": " << r.Message;
  }
}

TEST(ReplayTest, AnyByteOfASecondChangedIsCaughtThere) {
  const TRecorded rec = Record(Games[3].second);
  TReplayFile file;
  ASSERT_EQ(ReadReplay(rec.Bytes, file), "");
  // Every byte of two early seconds; the first, a middle and the last byte of
  // the game's last second.
  ASSERT_GE(file.Chunks.size(), 6u);
  for (const size_t second : {size_t{2}, size_t{5}, file.Chunks.size()}) {
    const TReplayChunk& chunk = file.Chunks[second - 1];
    // Payload points into rec.Bytes, so the difference of the two pointers is the payload's offset
    // in the file.
    const size_t first = static_cast<size_t>(chunk.Payload.data() - rec.Bytes.data());
    const size_t last = first + chunk.Payload.size() - 1;
    // The last second is sampled and the two others are tried byte by byte. A payload of 9 bytes
    // gives a step of 4 and the offsets 0, 4 and 8; the lower bound of 1 keeps the loop moving for
    // a payload of one byte.
    const size_t step = second == file.Chunks.size() ? std::max<size_t>(1, (last - first) / 2) : 1;
    for (size_t at = first; at <= last; at += step) {
      auto damaged = rec.Bytes;
      // Flipping one bit changes the byte whatever its value; writing a fixed value might leave it
      // as it was.
      damaged[at] ^= 0x10;
      const TReplayResult r = Play(damaged);
      EXPECT_TRUE(CaughtAt(r.Message, second)) << at << ": " << r.Message;
    }
  }
}

TEST(ReplayTest, AnotherStartIsAnotherGame) {
  const TRecorded rec = Record(Games[1].second);
  TReplayFile file;
  ASSERT_EQ(ReadReplay(rec.Bytes, file), "");
  const std::pair<const char*, std::function<void(TReplayHeader&)>> cases[] = {
      {"seed", [](TReplayHeader& h) { h.Seed ^= 1; }},
      {"dividers", [](TReplayHeader& h) { h.Dividers[3] = (h.Dividers[3] + 1) % 3; }},
      {"camera", [](TReplayHeader& h) { h.Camera = 3; }},
      {"first tick", [](TReplayHeader& h) { h.FirstTick += 500; }},
  };
  // Just the header is changed while codes and checksums stay. The game starts from another state,
  // and the first second whose world differs must be refused. Which second that is depends on the
  // change, so the message is compared up to its number.
  for (const auto& [what, change] : cases) {
    TReplayFile other = file;
    change(other.Header);
    const TReplayResult r = Play(Encode(other, Decode(file)));
    EXPECT_FALSE(r.Matched) << what;
    EXPECT_TRUE(r.Message.starts_with("The replay differs from this game at second ") ||
                r.Message.starts_with("The replay is damaged at second "))
        << what << ": " << r.Message;
  }
  TReplayFile scored = file;
  // The score in the header takes no part in the play, so each second still matches and the
  // difference shows when the final scores are compared.
  scored.Header.Score += 1;
  EXPECT_EQ(Play(Encode(scored, Decode(file))).Message,
            "The replay differs from this game at its end");
}

TEST(ReplayTest, TheReaderRefusesDamagedFiles) {
  const TRecorded rec = Record(Games[1].second);
  // Cut anywhere: refused, whatever is left.
  for (size_t n = 0; n < rec.Bytes.size(); n += (n < 200 ? 1 : 97)) {
    TReplayFile file;
    const std::vector<uint8_t> cut(rec.Bytes.begin(), rec.Bytes.begin() + static_cast<long>(n));
    EXPECT_NE(ReadReplay(cut, file), "") << n;
  }
  // Replaces one byte in a fresh copy of the recording and gives the reader's answer, so the
  // checks below do not build on each other.
  const auto at = [&](size_t offset, uint8_t value) {
    auto b = rec.Bytes;
    b[offset] = value;
    TReplayFile file;
    return ReadReplay(b, file);
  };
  EXPECT_EQ(at(0, 'Q'), "This is not a Kestrix replay");
  EXPECT_EQ(at(4, 9), "This replay was made by a newer version of Kestrix") << "format";
  // A version above the known one is called newer, while 0 is no version at all and counts as
  // damage. The same holds for the rules at offset 6.
  EXPECT_EQ(at(4, 0), "The replay is damaged or cut short") << "format 0";
  EXPECT_EQ(at(6, 2), "This replay was made by a newer version of Kestrix") << "rules";
  EXPECT_EQ(at(6, 0), "The replay is damaged or cut short") << "rules 0";
  EXPECT_EQ(at(15, 0x7F), "The replay is damaged or cut short") << "frames beyond the limit";
  EXPECT_EQ(at(19, 0x7F), "The replay is damaged or cut short") << "seconds beyond the file";
  auto longer = rec.Bytes;
  // The file must end exactly where its last chunk ends; a single extra byte is refused.
  longer.push_back(0);
  TReplayFile file;
  EXPECT_EQ(ReadReplay(longer, file), "The replay is damaged or cut short");
  // One byte over the limit and filled with zeros, which is no valid header either. The message
  // shows that the size is tested before the contents.
  std::vector<uint8_t> huge(ReplayMaxBytes + 1, 0);
  EXPECT_EQ(ReadReplay(huge, file), "The replay is too large");
}

TEST(ReplayTest, CodesReadBackAsWritten) {
  using TKind = TReplayCode::TKind;
  std::vector<TReplayCode> codes;
  // Values on both sides of the usual 11, then large ones up to the greatest a 32-bit delta can
  // hold.
  for (const uint32_t d : {0u, 1u, 10u, 11u, 12u, 13u, 1000u, 65535u, 0xFFFFFFFFu})
    codes.push_back({TKind::Frame, d});
  // No key, the lowest, the lowest and the highest together, and all 16.
  for (const uint16_t k : {uint16_t{0}, uint16_t{1}, uint16_t{0x8001}, uint16_t{0xFFFF}}) {
    TReplayCode c;
    c.Kind = TKind::Keys;
    c.Keys = k;
    codes.push_back(c);
  }
  for (int32_t m = 1; m <= 7; ++m) {
    TReplayCode c;
    c.Kind = TKind::Command;
    c.Command = m;
    codes.push_back(c);
  }
  TReplayCode seed;
  seed.Kind = TKind::Seed;
  seed.Seed = 0xFEDCBA9876543210ull;
  codes.push_back(seed);
  codes.push_back({TKind::Close});
  codes.push_back({TKind::GameOver});
  std::vector<uint8_t> bytes;
  TBitWriter out(bytes);
  for (const TReplayCode& c : codes) WriteCode(out, c);
  TBitReader in(bytes);
  for (const TReplayCode& c : codes) {
    // A new code for each turn: the fields its kind does not use are compared as well, so
    // leftovers of the previous code would not hide a mistake.
    TReplayCode back;
    ASSERT_TRUE(ReadCode(in, back));
    EXPECT_EQ(static_cast<int>(back.Kind), static_cast<int>(c.Kind));
    EXPECT_EQ(back.Delta, c.Delta);
    EXPECT_EQ(back.Keys, c.Keys);
    EXPECT_EQ(back.Command, c.Command);
    EXPECT_EQ(back.Seed, c.Seed);
  }
  EXPECT_TRUE(in.AtEnd());
  // The usual frame costs one bit.
  std::vector<uint8_t> one;
  TBitWriter w(one);
  for (int i = 0; i < 800; ++i) WriteCode(w, {TKind::Frame, 11});
  // 800 frames of one bit fill 100 bytes exactly, with no byte added at the end.
  EXPECT_EQ(one.size(), 100u);
}

TEST(ReplayTest, RecordingAllocatesNothingInSteadyPlay) {
  TFakePlatform p;
  // The fake's log would grow during play and its allocations would be counted with the
  // recorder's.
  p.Logging = false;
  TRecordedGame game(p);
  size_t before = 0, after = 0;
  // The count is taken at pumps 200 and 2200, so allocations made while the game starts or when
  // the replay is finished stay outside the measured stretch.
  p.OnPump = [&](TFakePlatform& fp) {
    Drive(fp, game.Form);
    if (fp.Pumps == 200) before = kestrix::testing::AllocationCount();
    if (fp.Pumps == 2200) after = kestrix::testing::AllocationCount();
    // A long game: the countdown is held up.
    if (fp.Pumps < 2300) game.Form.Counters[0] = 10;
  };
  // No Quit is sent here. Play returns because the countdown is no longer topped up from pump 2300
  // on and the game ends by itself.
  game.Play();
  EXPECT_EQ(after, before);
  EXPECT_FALSE(game.Recorder.LastReplay().empty());
}

// The name Save Replay offers: one the replay dialogs list (*.kxr), a plain
// file name for any score, a name of its own for each score and day, so no
// save is offered another game's file, and a score's days in order when
// sorted by name.
TEST(ReplayTest, FileNameIsAReplayNameOfItsOwnThatSortsByDay) {
  // The dates cross a month's and a year's end and go from one digit to two. Without leading
  // zeros, 2026-10-2 would sort after 2026-10-10.
  const std::array<std::array<int, 3>, 5> days = {
      {{2026, 9, 30}, {2026, 10, 2}, {2026, 10, 10}, {2026, 12, 1}, {2027, 1, 2}}};
  // Shared by all scores, so that a name for one score and day must also differ from the names for
  // the others.
  std::set<std::string> all;
  for (const int32_t score : {0, 12, 120, -1, -12, INT32_MIN, INT32_MAX}) {
    std::vector<std::string> names;
    for (const auto& [year, month, day] : days) {
      const std::string name = ReplayFileName(score, year, month, day);
      EXPECT_TRUE(name.ends_with(".kxr")) << name;
      EXPECT_EQ(name.find_first_of("/\\: "), std::string::npos) << name;
      EXPECT_TRUE(all.insert(name).second) << name << " offered twice";
      names.push_back(name);
    }
    // Finds the first name that is not strictly smaller than its successor; end() therefore means
    // the names rise from day to day without repeats.
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end(), std::greater_equal<>()), names.end())
        << "score " << score << ": " << ::testing::PrintToString(names);
  }
  EXPECT_EQ(ReplayFileName(120, 2026, 10, 2), "kestrix-120-2026-10-02.kxr");
  // The lowest score keeps its own minus after the separator, hence the two dashes. Its positive
  // counterpart does not fit 32 bits, so the name cannot be made by negating it.
  EXPECT_EQ(ReplayFileName(INT32_MIN, 2027, 1, 31), "kestrix--2147483648-2027-01-31.kxr");
}

// The viewer's line, whole and cut short to its buffer, always ended.
TEST(ReplayWatchTest, TheStatusLineSaysWhereTheWatcherIsAndFitsItsBuffer) {
  TReplayStatus s;
  s.Score = -12;
  // The largest values of the final score and of the seconds give these numbers their greatest
  // width of ten digits.
  s.FinalScore = INT32_MAX;
  s.Second = 12;
  s.Seconds = UINT32_MAX;
  s.Speed = TReplaySpeed::Double;
  // Longer than the 64 characters of a name that the line shows, as the third case expects.
  const std::string longName(70, 'n');
  const struct {
    std::string_view Name;
    bool Paused;
    std::string Line;
  } cases[] = {
      {"", false, "score -12 of 2147483647   second 12 of 4294967295   2x"},
      {"Ann Lee", true, "Ann Lee   score -12 of 2147483647   second 12 of 4294967295   2x   paused"},
      {longName, false, std::string(64, 'n') + "   score -12 of 2147483647   second 12 of 4294967295   2x"},
  };
  for (const auto& c : cases) {
    s.Name = c.Name;
    s.Paused = c.Paused;
    // The longest line is 64 characters of name and 57 of the rest, 121 in all, so it fits here
    // uncut.
    char line[160];
    ASSERT_EQ(WatchingStatusLine(s, line, sizeof line), c.Line.size());
    EXPECT_EQ(std::string(line), c.Line);
    // Room for the ending zero alone, a cut in the middle, a buffer one too small for the text
    // with its zero, and one that fits exactly.
    for (const size_t size : {size_t{1}, size_t{9}, c.Line.size(), c.Line.size() + 1}) {
      // One character longer than the size handed over; the last # stands behind the buffer and
      // must survive.
      std::string cut(size + 1, '#');
      const size_t n = WatchingStatusLine(s, cut.data(), size);
      EXPECT_EQ(n, std::min(size - 1, c.Line.size())) << size;
      // Compares the text, the ending zero and the # after it. With size 9 that is 8 characters of
      // text, the zero and one untouched character.
      EXPECT_EQ(cut.substr(0, n + 2), c.Line.substr(0, n) + '\0' + '#') << size;
    }
  }
  // A buffer of size 0 has no room even for the ending zero, so nothing may be written.
  char untouched = '#';
  EXPECT_EQ(WatchingStatusLine(s, &untouched, 0), 0u);
  EXPECT_EQ(untouched, '#');
}

// ----------------------------------------------------------- never written

// A replay of the codes given, one list a second, with no checksums.
std::vector<uint8_t> Make(TReplayHeader h, const std::vector<std::vector<TReplayCode>>& chunks) {
  std::vector<uint8_t> body;
  // Frames and Seconds are counted anew from the codes. The header then agrees with the chunks,
  // and a file is refused for the fault its case puts in and not for a wrong total.
  h.Frames = 0;
  h.Seconds = static_cast<uint32_t>(chunks.size());
  for (const auto& codes : chunks) {
    std::vector<uint8_t> payload;
    TBitWriter out(payload);
    uint32_t frames = 0;
    for (const TReplayCode& c : codes) {
      WriteCode(out, c);
      frames += c.Kind == TReplayCode::TKind::Frame;
    }
    AppendChunk(body, frames, 0, payload);
    h.Frames += frames;
  }
  return WriteReplay(h, body);
}

TEST(ReplayTest, TheReaderRefusesWhatNoGameWrites) {
  using TKind = TReplayCode::TKind;
  const TRecorded rec = Record(Games[1].second);
  TReplayFile file;
  ASSERT_EQ(ReadReplay(rec.Bytes, file), "");
  const auto chunks = Decode(file);
  ASSERT_GE(chunks.size(), 4u);
  // Returns a reference into the list, so a case can change the frame in place. The list must hold
  // at least one frame.
  const auto firstFrame = [](std::vector<TReplayCode>& codes) -> TReplayCode& {
    return *std::find_if(codes.begin(), codes.end(),
                         [](const TReplayCode& c) { return c.Kind == TKind::Frame; });
  };
  const TReplayCode usual{TKind::Frame, 11};
  struct TCase {
    const char* What;
    // Called in the loop below. Each case changes its own copy of the chunks or the header, so
    // they can run in any order.
    std::function<std::vector<uint8_t>()> Bytes;
    std::string Message;
  } cases[] = {
      {"the game's first frame later than its start",
       [&] {
         auto c = chunks;
         firstFrame(c[0]).Delta = 5;
         return Make(file.Header, c);
       },
       "The replay is damaged at second 1"},
      {"a second that ends before the game's own test says",
       [&] {
         auto c = chunks;
         // The last code of second 1 becomes the first of second 2. The codes and their order stay
         // the same and just the border moves, so the reader has to compare the border with the
         // ticks.
         c[1].insert(c[1].begin(), c[0].back());
         c[0].pop_back();
         return Make(file.Header, c);
       },
       "The replay is damaged at second 1"},
      {"a second's turn inside a second",
       [&] {
         auto c = chunks;
         // The codes of second 2 are joined to second 1 and the emptied place is removed, so the
         // first chunk runs past its end in time.
         c[0].insert(c[0].end(), c[1].begin(), c[1].end());
         c.erase(c.begin() + 1);
         return Make(file.Header, c);
       },
       "The replay is damaged at second 1"},
      {"more frames in a second than 1000 ms hold",
       [&] {
         // With a delta of 0 no time passes at all, so the limit on frames is what must refuse
         // this second.
         std::vector<TReplayCode> second(ReplayMaxChunkFrames + 1, TReplayCode{TKind::Frame, 0});
         return Make(file.Header, {second});
       },
       "The replay is damaged at second 1"},
      {"a frame 2^31 ms after the one before",
       [&] {
         // 2^31 + 352 is 2147484000 ms, a whole number of seconds, so the frames after it keep
         // their place within the second.
         auto c = chunks;
         // Lands on the same remainder of a second: only its length gives it away.
         c[2].insert(c[2].begin() + 1, TReplayCode{TKind::Frame, 0x80000000u + 352u});
         return Make(file.Header, c);
       },
       "The replay is damaged at second 3"},
      {"a name with a control byte",
       [&] {
         TReplayHeader h = file.Header;
         h.Name = "a\tb";
         return Make(h, chunks);
       },
       "The replay is damaged or cut short"},
      {"a score below nothing",
       [&] {
         TReplayHeader h = file.Header;
         h.Score = -1;
         return Make(h, chunks);
       },
       "The replay is damaged or cut short"},
      {"more catches than frames",
       [&] {
         TReplayHeader h = file.Header;
         h.Score = 3;
         // At most one catch a frame is possible, so a score of 3 cannot come from two frames.
         return Make(h, {{TReplayCode{TKind::Frame, 0}, usual}});
       },
       "The replay is damaged or cut short"},
  };
  // The checksums have a fixed width, so writing 0 in their place changes the bytes but not the
  // length.
  EXPECT_EQ(Make(file.Header, chunks).size(), rec.Bytes.size()) << "the cases start from the game";
  for (const TCase& k : cases) {
    TReplayFile f;
    EXPECT_EQ(ReadReplay(k.Bytes(), f), k.Message) << k.What;
  }
  // A frame sooner than the usual one is written short; the long way is no
  // game's.
  std::vector<uint8_t> bits;
  TBitWriter out(bits);
  // Put together by hand, because WriteCode picks the short form for such a frame. Were both forms
  // read, two different files could stand for the same game.
  out.Put(0b101, 3);
  out.PutGamma(FrameTicks + 1);
  TBitReader in(bits);
  TReplayCode code;
  EXPECT_FALSE(ReadCode(in, code));
}

// ---------------------------------------------------------------- versions

TEST(ReplayTest, TheRulesVersionChoosesTheRulesAndANewerOneIsSaidSo) {
  // A build with a second version of the rules records its games under it.
  const TRecorded rec = Record(Games[1].second, 77, 123456, 2);
  TReplayFile file;
  // Without a third argument the reader accepts rules up to those of this build.
  EXPECT_EQ(ReadReplay(rec.Bytes, file), "This replay was made by a newer version of Kestrix");
  // A build that knows both plays each replay by its own version.
  ASSERT_EQ(ReadReplay(rec.Bytes, file, 2), "");
  EXPECT_EQ(file.Header.Rules, 2);
  TReplayPlayer second(file);
  EXPECT_TRUE(second.Run().Matched);
  // The form takes its rules from the replay's header, not from the build.
  EXPECT_EQ(second.Form().Rules, 2);
  const TRecorded now = Record(Games[1].second);
  ASSERT_EQ(ReadReplay(now.Bytes, file, 2), "");
  TReplayPlayer first(file);
  EXPECT_TRUE(first.Run().Matched);
  EXPECT_EQ(first.Form().Rules, RulesVersion);
}

// ------------------------------------------------------------------ names

TEST(ReplayTest, ANameTooLongIsShortenedAlikeInTheTableAndTheReplay) {
  std::string typed(ReplayMaxName + 40, 'n');
  typed[3] = '\t';  // dropped by both, before the shortening
  // The tab in front is dropped, so this Z moves from index ReplayMaxName to the last place that
  // is kept. If the name were shortened first, the Z would be cut off and the name would end up
  // one character too short.
  typed[ReplayMaxName] = 'Z';
  const TRecorded rec = Record([&](TFakePlatform& p, TReplayRecorder& r, TForm1& f) {
    Drive(p, f);
    if (p.Pumps == 10) r.NameEntered(typed);
  });
  TReplayFile file;
  ASSERT_EQ(ReadReplay(rec.Bytes, file), "");
  THiScoreTable table;
  ASSERT_TRUE(table.InsertScore(rec.Score + 1, typed));
  EXPECT_EQ(table.Names()[1], file.Header.Name) << "the kept replay finds its entry";
  EXPECT_EQ(file.Header.Name.size(), ReplayMaxName);
  EXPECT_EQ(file.Header.Name.back(), 'Z');
}

// --------------------------------------------------------------- watching

// Watches a replay on the fake watcher; a watcher that spins runs out of
// its budget of clock reads and waits and is stopped, so the test fails
// instead of hanging.
struct TWatched {
  TReplayResult Result;
  uint64_t Ms = 0;  // the viewer's time the watching took
  TFakeWatcher Out;
  std::vector<std::pair<uint32_t, uint64_t>> Shown;  // (frame, picture's hash)
  // Off unless a test compares pictures; the hash in Shown is then the same start value for each
  // frame.
  bool HashPictures = false;
};

// Runs the whole replay and leaves the outcome in w. The hooks set on w.Out refer to the player,
// which ends with this function, so w.Out must not be driven afterwards. The hand is called on
// each pump and plays the viewer's part.
void Watch(TWatched& w, const TReplayFile& file,
           const std::function<void(TFakeWatcher&, TReplayPlayer&)>& hand = {},
           uint64_t budget = 4000 * 40'000) {
  TReplayPlayer player(file, &w.Out);
  w.Out.OnCall = [&](TFakeWatcher& o) {
    // Reads and waits are counted together, since a spinning loop may do either. The stop shows as
    // Result.Stopped, which the tests take as the sign of a spin.
    if (o.Reads + o.Waits > budget) player.Stop();
  };
  if (hand) w.Out.OnPump = [&](TFakeWatcher& o) { hand(o, player); };
  w.Out.OnPresent = [&](const TFrameBuffer& frame) {
    uint64_t h = HashStart;
    if (w.HashPictures) {
      const uint16_t* px = frame.Data();
      // Four pixels of 16 bits make one 64-bit word. The number of pixels must be a multiple of 4,
      // or the last copy would read past the picture.
      for (size_t i = 0; i < size_t{FrameWidth} * FrameHeight; i += 4) {
        uint64_t word;
        // Copied and not read through a cast pointer, because the pixels need not be aligned for a
        // 64-bit read.
        std::memcpy(&word, px + i, sizeof word);
        h = (h ^ word) * 1099511628211ull;
      }
    }
    w.Shown.emplace_back(player.Status().Frame, h);
  };
  const uint64_t start = w.Out.Micros;
  w.Result = player.Run();
  w.Ms = (w.Out.Micros - start) / 1000;
}

// The time a watching at 1x takes: each frame's wait, a gap at most a second,
// and the game-over second of each game.
uint64_t WatchingMs(const TReplayFile& file, int games) {
  // A game's deltas of 0, 11 and 6000 ms give 11 + 1000 for the frames and 1000 for the end, 2011
  // ms in all.
  uint64_t ms = 1000u * static_cast<unsigned>(games);
  bool first = true;
  for (const auto& codes : Decode(file))
    for (const TReplayCode& c : codes)
      if (c.Kind == TReplayCode::TKind::Frame) {
        // The first frame of the replay is shown at once. The flag is kept across chunks, because
        // the first frame of a later second does have a wait.
        if (!first) ms += std::min<uint32_t>(c.Delta, 1000);
        first = false;
      }
  return ms;
}

TEST(ReplayWatchTest, AFrameAnAgeLateIsRefusedAndWatchedAsAShortStillness) {
  // 70 bytes: a game of two frames, the second 2^32-1 ms after the first.
  TReplayHeader h;
  h.Frames = 2;
  h.Seconds = 1;
  std::vector<uint8_t> payload;
  TBitWriter bits(payload);
  WriteCode(bits, {TReplayCode::TKind::Frame, 0});
  WriteCode(bits, {TReplayCode::TKind::Frame, 0xFFFFFFFFu});
  std::vector<uint8_t> body;
  AppendChunk(body, 2, 0, payload);
  const std::vector<uint8_t> bytes = WriteReplay(h, body);
  ASSERT_EQ(bytes.size(), 70u);
  TReplayFile file;
  EXPECT_EQ(ReadReplay(bytes, file), "The replay is damaged at second 1");
  // Handed to the player all the same, it may not hold the viewer.
  file.Header = h;
  // The payload is the last thing in the file, so its view is taken from the end of bytes. This
  // goes around the reader, which has just refused the same data.
  file.Chunks = {{2, 0, std::span<const uint8_t>(bytes).last(payload.size())}};
  TWatched w;
  // Two frames need few reads and waits, so a small budget finds a spin quickly.
  Watch(w, file, {}, 20'000);
  EXPECT_FALSE(w.Result.Stopped) << "spun: " << w.Out.Reads << " reads, " << w.Out.Waits << " waits";
  EXPECT_EQ(w.Result.Message, "The replay differs from this game at second 1");
  // 1000 ms for the shortened gap and 1000 ms for the end, with 100 ms of leeway.
  EXPECT_LE(w.Ms, 2100u) << "a second still, and the game-over second";
  EXPECT_LE(w.Out.LongestWait, FrameTicks);
  // Counted in microseconds: one frame's wait and one millisecond more may pass between two rounds
  // of events.
  EXPECT_LE(w.Out.LongestUnpumped, (FrameTicks + 1) * 1000u) << "events handled all along";
}

TEST(ReplayWatchTest, APauseInTheGamePlaysAsASecondsStillnessWithEventsHandled) {
  bool paused = false;
  const TRecorded rec = Record([&](TFakePlatform& p, TReplayRecorder&, TForm1& f) {
    Drive(p, f);
    if (p.Pumps >= 300 && p.Pumps < 303) {
      p.Keys.fill(0);
      p.Press(vk::P);
    }
    // Six seconds with the game paused, then Space.
    if (f.Paused && !paused && p.Pumps > 303) {
      // Set before the clock is moved, so the six seconds are added once even if the game is still
      // paused at the next pump.
      paused = true;
      p.Advance(6000);
      p.Keys.fill(0);
      p.Press(vk::Space);
    }
  });
  // If the pause never came about, the rest would pass without testing anything.
  ASSERT_TRUE(paused);
  TReplayFile file;
  ASSERT_EQ(ReadReplay(rec.Bytes, file), "");
  TWatched w;
  Watch(w, file);
  EXPECT_TRUE(w.Result.Matched) << w.Result.Message;
  EXPECT_FALSE(w.Result.Stopped) << "spun";
  // The gap of more than 6000 ms counts as 1000 here, so a player that waited it out in full would
  // miss the expected time by about five seconds.
  const uint64_t expected = WatchingMs(file, 1);
  EXPECT_NEAR(static_cast<double>(w.Ms), static_cast<double>(expected), 200.0);
  EXPECT_LE(w.Out.LongestWait, FrameTicks);
  EXPECT_LE(w.Out.LongestUnpumped, (FrameTicks + 1) * 1000u);
  EXPECT_EQ(w.Out.Frames, static_cast<int>(file.Header.Frames));
  // No more than a handful of reads and waits a frame.
  EXPECT_LT(w.Out.Reads + w.Out.Waits, uint64_t{file.Header.Frames} * 8 + 2 * 300);
}

TEST(ReplayWatchTest, AWaitThatHandsBackItsLastMillisecondCostsNoSecondRoundOfEvents) {
  // The browser's wait ends a millisecond early wherever its timer might
  // overshoot: the watcher reads the counter through that millisecond, as
  // the frame loop does, instead of turning the viewer's events until the
  // tick comes (on this clock, until the test's budget ran out).
  const TRecorded rec = Record(Games[1].second);
  TReplayFile file;
  ASSERT_EQ(ReadReplay(rec.Bytes, file), "");
  TWatched w;
  w.Out.WakeEarlyMs = 1;
  Watch(w, file);
  EXPECT_TRUE(w.Result.Matched) << w.Result.Message;
  EXPECT_NEAR(static_cast<double>(w.Ms), static_cast<double>(WatchingMs(file, 1)), 200.0);
  // Two rounds a frame (the game's own and the wait's), and those of the
  // game-over second's steps.
  EXPECT_LE(w.Out.Pumps, uint64_t{file.Header.Frames} * 2 + 200);
}

TEST(ReplayWatchTest, SpeedsByKeyAndByCall) {
  const TRecorded rec = Record(Games[1].second);
  TReplayFile file;
  ASSERT_EQ(ReadReplay(rec.Bytes, file), "");
  const uint64_t normal = WatchingMs(file, 1);
  struct TCase {
    int Key;
    TReplaySpeed Speed;
    double Factor;
  } cases[] = {
      {'1', TReplaySpeed::Half, 2.0},     {'2', TReplaySpeed::Normal, 1.0},
      {'3', TReplaySpeed::Double, 0.5},   {'4', TReplaySpeed::Quadruple, 0.25},
      {'5', TReplaySpeed::Octuple, 0.125},
  };
  for (const TCase& k : cases) {
    for (const bool byKey : {true, false}) {
      TWatched w;
      Watch(w, file, [&](TFakeWatcher& o, TReplayPlayer& player) {
        // The speed is chosen on the first pump, so that nearly the whole replay runs at it.
        if (o.Pumps != 1) return;
        if (byKey) o.Press(k.Key);
        else player.SetSpeed(k.Speed);
      });
      EXPECT_TRUE(w.Result.Matched) << k.Key;
      // The leeway is 2 percent and 50 ms, for the part before the change and for rounding. If
      // normal were 30000 ms, eight times the speed should take 3750 ms, give or take 650.
      EXPECT_NEAR(static_cast<double>(w.Ms), static_cast<double>(normal) * k.Factor,
                  normal * 0.02 + 50)
          << "speed " << TReplayPlayer::SpeedText(k.Speed) << (byKey ? " by key" : " by call");
    }
  }
}

TEST(ReplayWatchTest, JumpsShowTheFramesAnUnbrokenWatchingShows) {
  const TRecorded rec = Record(Games[1].second);
  TReplayFile file;
  ASSERT_EQ(ReadReplay(rec.Bytes, file), "");
  // The jumps below reach second 21 and need some play after it.
  ASSERT_GE(file.Chunks.size(), 24u);
  TWatched whole;
  whole.HashPictures = true;
  // Watched at the highest speed to save time; the speed alters the waits, not the pictures.
  Watch(whole, file, [](TFakeWatcher& o, TReplayPlayer&) {
    if (o.Pumps == 1) o.Press('5');
  });
  ASSERT_TRUE(whole.Result.Matched);
  // Frames are numbered from 1, so the frame number serves as the index and place 0 stays empty.
  std::vector<uint64_t> pictures(file.Header.Frames + 1);
  for (const auto& [frame, hash] : whole.Shown) pictures[frame] = hash;
  // Each frame is shown once, so no place in pictures is left without a hash.
  ASSERT_EQ(whole.Shown.size(), file.Header.Frames);

  // The first frame of a second.
  std::vector<uint32_t> starts{1};
  // starts[i] is the first frame of second i + 1. Chunks of 90 and 91 frames give 1, 91 and 182.
  for (const TReplayChunk& c : file.Chunks) starts.push_back(starts.back() + c.Frames);
  // On 10 seconds from the second, back 10 from the 17th, to the start, and
  // twice on from there within one wait.
  TWatched jumped;
  jumped.HashPictures = true;
  int step = 0;
  TReplayStatus status;
  Watch(jumped, file, [&](TFakeWatcher& o, TReplayPlayer& player) {
    o.Keys.fill(0);
    const TReplayStatus s = player.Status();
    // Each branch raises step, so it acts once, and the chain allows one branch a pump. The second
    // is waited for, so each jump starts from a known place.
    if (step == 0 && s.Second == 2) o.Press(vk::Right), ++step;
    else if (step == 1 && s.Second == 17) o.Press(vk::Left), ++step, status = s;
    else if (step == 2 && s.Second == 9) o.Press('0'), ++step;
    else if (step == 3 && s.Second == 1 && s.Frame > 5) player.Jump(10), player.Jump(10), ++step;
    else if (step == 4 && s.Second == 21 && s.Frame == starts[20] + 3) player.JumpToStart(), ++step;
  });
  EXPECT_EQ(step, 5);
  EXPECT_TRUE(jumped.Result.Matched) << jumped.Result.Message;
  EXPECT_EQ(jumped.Result.Seconds, file.Header.Seconds) << "every second checked";
  // Every frame shown is the frame shown without jumps, and each jump lands on
  // its second's first frame.
  std::vector<uint32_t> landed;
  for (size_t i = 0; i < jumped.Shown.size(); ++i) {
    const auto [frame, hash] = jumped.Shown[i];
    ASSERT_LE(frame, file.Header.Frames);
    EXPECT_EQ(hash, pictures[frame]) << "frame " << frame;
    // A frame that does not follow the one shown before it is where a jump landed.
    if (i > 0 && frame != jumped.Shown[i - 1].first + 1) landed.push_back(frame);
  }
  // From second 2 on to 12, from 17 back to 7, to the start, from 1 twice on to 21, and to the
  // start again. Had the two jumps in one wait not added up, the fourth landing would be second
  // 11.
  EXPECT_EQ(landed, (std::vector<uint32_t>{starts[11], starts[6], 1, starts[20], 1}));
  // The status was copied at the second jump, so these fields are checked as they stood in the
  // middle of the watching.
  EXPECT_EQ(status.Name, file.Header.Name);
  EXPECT_EQ(status.FinalScore, file.Header.Score);
  EXPECT_EQ(status.Seconds, file.Header.Seconds);
  EXPECT_GE(status.SecondsLeft, 0);
  EXPECT_NE(TReplayPlayer::WatchingHint().find("Esc"), std::string_view::npos);
}

TEST(ReplayWatchTest, TheViewersPauseWaitsForEventsAndTheGameOverSecondPumpsThem) {
  // The idle game ends with its countdown, so its replay includes the game-over second; a game
  // broken off by Quit would not show it.
  const TRecorded rec = Record(Games[0].second);
  TReplayFile file;
  ASSERT_EQ(ReadReplay(rec.Bytes, file), "");
  TWatched w;
  uint64_t pausedWaits = 0;
  Watch(w, file, [&](TFakeWatcher& o, TReplayPlayer& player) {
    o.Keys.fill(0);
    if (o.Pumps == 50) o.Press(vk::P);
    // The player must go on handling events while paused, or this hook would not be called again
    // and the pause would last until the budget ran out.
    if (player.Paused() && ++pausedWaits == 30) player.SetPaused(false);
  });
  EXPECT_TRUE(w.Result.Matched);
  EXPECT_GE(pausedWaits, 30u);
  EXPECT_LE(w.Out.LongestUnpumped, (FrameTicks + 1) * 1000u) << "the game-over second too";
  EXPECT_EQ(std::count(w.Out.Texts.begin(), w.Out.Texts.end(), "GAME OVER"), 1);
}

}  // namespace
