#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "fake_platform.h"
#include "hiscore_files.h"
#include "hiscoreunit.h"
#include "mainunit.h"
#include "replay.h"
#include "replayplayer.h"
#include "replayrecorder.h"

using namespace kestrix;
using kestrix::testing::TFakePlatform;

namespace {

using TScript = std::function<void(TFakePlatform&, TReplayRecorder&, TForm1&)>;

struct TRecorded {
  std::vector<uint8_t> Bytes;
  int32_t Score = 0;
  int Frames = 0;
  int Games = 0;
  std::vector<std::string> Log;
};

// One game played on the fake platform through the recorder, started as the
// desktop starts it: the window's creation, its activation.
TRecorded Record(const TScript& script, uint64_t seed = 77, uint32_t startMs = 123456) {
  TFakePlatform p;
  p.Seed = seed;
  p.Micros = uint64_t{startMs} * 1000;
  TReplayRecorder recorder(p);
  TNoStore store;
  TForm1 form(recorder, store);
  recorder.Attach(form);
  p.Form = &form;
  TRecorded out;
  recorder.OnGameEnd = [&] { ++out.Games; };
  p.OnPump = [&](TFakePlatform& fp) {
    script(fp, recorder, form);
    // Half a minute of play says all a replay must say.
    if (fp.Pumps == 2500) recorder.Command(TMenuCommand::Quit);
  };
  form.FormCreate();
  recorder.FormActivate();
  out.Bytes = recorder.LastReplay();
  out.Score = form.Score;
  out.Frames = p.Frames;
  out.Log = p.Log;
  return out;
}

TReplayResult Play(const std::vector<uint8_t>& bytes, std::string* readError = nullptr) {
  TReplayFile file;
  const std::string error = ReadReplay(bytes, file);
  if (readError) *readError = error;
  if (!error.empty()) return {};
  TReplayPlayer player(file);
  TReplayResult result = player.Run();
  return result;
}

// An autopilot by the integers alone, with the keys that matter held in turn.
void Drive(TFakePlatform& p, const TForm1& f) {
  p.Keys.fill(0);
  const int64_t tx = int64_t{f.Target.X} - f.Car.X, tz = int64_t{f.Target.Z} - f.Car.Z;
  const int64_t cross = int64_t{-f.Car.VX} * tz - int64_t{-f.Car.VZ} * tx;
  p.Press(vk::Up);
  p.Press(cross > 0 ? vk::Left : vk::Right);
  if (p.Pumps % 150 == 0) p.Press(vk::Control);
  if (p.Pumps % 400 < 20) p.Press(vk::Numpad0 + 1 + p.Pumps % 8);
}

// The games the replays must carry: every reading the game takes, and every
// way a game begins, breaks off and ends.
const std::pair<const char*, TScript> Games[] = {
    {"idle", [](TFakePlatform&, TReplayRecorder&, TForm1&) {}},
    {"driving", [](TFakePlatform& p, TReplayRecorder&, TForm1& f) { Drive(p, f); }},
    {"pause and presets",
     [](TFakePlatform& p, TReplayRecorder& r, TForm1& f) {
       Drive(p, f);
       if (p.Pumps >= 300 && p.Pumps < 360) {
         p.Keys.fill(0);
         p.Press(p.Pumps < 302 ? vk::P : vk::Left);
         if (p.Pumps == 330) r.Command(TMenuCommand::Camera3);
         // A command that comes while the paused game waits for events.
         if (p.Pumps == 340)
           p.OnWait = [&r](TFakePlatform& q) {
             r.Command(TMenuCommand::Camera4);
             q.OnWait = nullptr;
           };
         p.Advance(50);
       }
       if (p.Pumps == 360) p.Press(vk::Space);
       if (p.Pumps == 500) r.Command(TMenuCommand::Camera2);
       if (p.Pumps == 520) r.Command(TMenuCommand::DeviceIndependentSpeed);
       if (p.Pumps == 530) r.Command(TMenuCommand::HiScores);
       if (p.Pumps == 700) r.Command(TMenuCommand::Camera4);
     }},
    {"new game in the middle",
     [](TFakePlatform& p, TReplayRecorder& r, TForm1& f) {
       Drive(p, f);
       if (p.Pumps == 400) {
         p.Seed = 991;
         r.Command(TMenuCommand::NewGame);
       }
     }},
    {"new game in the last frame",
     [](TFakePlatform& p, TReplayRecorder& r, TForm1& f) {
       // No catches: both games end on their own within the half minute.
       p.Keys.fill(0);
       p.Press(p.Pumps % 500 < 250 ? vk::Left : vk::Down);
       static int games = 0;
       if (p.Pumps == 1) games = 0;
       if (!f.Running && games++ == 0) {
         p.Seed = 4242;
         r.Command(TMenuCommand::NewGame);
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
    {"slow frames",
     [](TFakePlatform& p, TReplayRecorder&, TForm1& f) {
       Drive(p, f);
       if (p.Pumps % 7 == 0) p.Advance(p.Pumps % 3 ? 1 : 2500);
     }},
};

TEST(ReplayTest, EveryGamePlaysBackToItsScoreAndChecksums) {
  for (const auto& [name, script] : Games) {
    const TRecorded rec = Record(script);
    ASSERT_FALSE(rec.Bytes.empty()) << name;
    EXPECT_EQ(rec.Games, 1) << name;
    TReplayFile file;
    ASSERT_EQ(ReadReplay(rec.Bytes, file), "") << name;
    EXPECT_EQ(file.Header.Score, rec.Score) << name;
    EXPECT_EQ(file.Header.Seconds, file.Chunks.size()) << name;
    const TReplayResult r = Play(rec.Bytes);
    EXPECT_TRUE(r.Matched) << name << ": " << r.Message;
    EXPECT_EQ(r.Score, rec.Score) << name;
    EXPECT_EQ(r.Frames, file.Header.Frames) << name;
    EXPECT_EQ(r.Seconds, file.Header.Seconds) << name;
  }
}

TEST(ReplayTest, TheScriptsReachWhatTheyAreFor) {
  // Catches and a long enough game, so the checksums have a world to watch.
  const TRecorded driving = Record(Games[1].second);
  EXPECT_GE(driving.Score, 3) << driving.Frames;
  const TRecorded nested = Record(Games[4].second);
  EXPECT_EQ(std::count(nested.Log.begin(), nested.Log.end(), "text 300,200 GAME OVER"), 2);
}

TEST(ReplayTest, ThePlayerNeverOpensADialogNorTouchesTheTable) {
  const TRecorded rec = Record(Games[2].second);
  TReplayFile file;
  ASSERT_EQ(ReadReplay(rec.Bytes, file), "");
  TFakePlatform out;
  out.Micros = 5'000'000;
  // The viewer's clock runs as the fake's does: the watching keeps the pace.
  TReplayPlayer player(file, &out);
  const TReplayResult r = player.Run();
  EXPECT_TRUE(r.Matched) << r.Message;
  for (const std::string& entry : out.Log) EXPECT_EQ(entry.find("hiscore"), std::string::npos);
  EXPECT_EQ(out.Frames, static_cast<int>(file.Header.Frames));
  const uint64_t played = (out.Micros - 5'000'000) / 1000;
  EXPECT_GE(played, uint64_t{file.Header.Frames} * 11) << "shown at the game's own pace";
}

TEST(ReplayTest, AViewerPausesAndEnds) {
  const TRecorded rec = Record(Games[1].second);
  TReplayFile file;
  ASSERT_EQ(ReadReplay(rec.Bytes, file), "");
  TFakePlatform out;
  int pumps = 0;
  out.OnPump = [&](TFakePlatform& p) {
    ++pumps;
    p.Keys.fill(0);
    if (pumps == 100) p.Press(vk::P);
    if (pumps == 150) p.Press(vk::Return);
    if (pumps == 400) p.Press('X');
  };
  TReplayPlayer player(file, &out);
  const TReplayResult r = player.Run();
  EXPECT_TRUE(r.Stopped);
  EXPECT_FALSE(r.Matched);
  EXPECT_LT(out.Frames, 400);
  EXPECT_GT(out.EventWaits, 0) << "paused on P until Enter";
  EXPECT_TRUE(std::find(out.Log.begin(), out.Log.end(), "text 300,200 GAME OVER") == out.Log.end());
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
    while ((frames < c.Frames || !in.AtEnd()) && ReadCode(in, code)) {
      frames += code.Kind == TReplayCode::TKind::Frame;
      chunks.back().push_back(code);
    }
  }
  return chunks;
}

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
  EXPECT_EQ(Encode(file, chunks), rec.Bytes) << "decoding and encoding give the same file";
  using TKind = TReplayCode::TKind;
  // In each case the first code of its kind from the chunk given on is changed.
  struct TCase {
    const char* What;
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
    size_t at = 0;
    for (size_t i = k.From; i < damaged.size() && !at; ++i)
      for (TReplayCode& c : damaged[i])
        if (c.Kind == k.Kind) {
          k.Change(c);
          at = i + 1;
          break;
        }
    ASSERT_NE(at, 0u) << k.What;
    std::string error;
    const TReplayResult r = Play(Encode(file, damaged), &error);
    ASSERT_EQ(error, "") << k.What;
    EXPECT_FALSE(r.Matched) << k.What;
    EXPECT_EQ(r.Message, "The replay differs from this game at second " + std::to_string(at))
        << k.What;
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
    const size_t first = static_cast<size_t>(chunk.Payload.data() - rec.Bytes.data());
    const size_t last = first + chunk.Payload.size() - 1;
    const size_t step = second == file.Chunks.size() ? std::max<size_t>(1, (last - first) / 2) : 1;
    for (size_t at = first; at <= last; at += step) {
      auto damaged = rec.Bytes;
      damaged[at] ^= 0x10;
      std::string error;
      const TReplayResult r = Play(damaged, &error);
      const std::string n = std::to_string(second);
      if (error.empty())
        EXPECT_EQ(r.Message, "The replay differs from this game at second " + n) << at;
      else
        EXPECT_EQ(error, "The replay is damaged at second " + n) << at;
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
  for (const auto& [what, change] : cases) {
    TReplayFile other = file;
    change(other.Header);
    const TReplayResult r = Play(Encode(other, Decode(file)));
    EXPECT_FALSE(r.Matched) << what;
    EXPECT_EQ(r.Message.rfind("The replay differs from this game at second ", 0), 0u) << what;
  }
  TReplayFile scored = file;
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
  const auto at = [&](size_t offset, uint8_t value) {
    auto b = rec.Bytes;
    b[offset] = value;
    TReplayFile file;
    return ReadReplay(b, file);
  };
  EXPECT_EQ(at(0, 'Q'), "This is not a Kestrix replay");
  EXPECT_EQ(at(4, 9), "This replay was made by another version of Kestrix");
  EXPECT_EQ(at(15, 0x7F), "The replay is damaged or cut short") << "frames beyond the limit";
  EXPECT_EQ(at(19, 0x7F), "The replay is damaged or cut short") << "seconds beyond the file";
  auto longer = rec.Bytes;
  longer.push_back(0);
  TReplayFile file;
  EXPECT_EQ(ReadReplay(longer, file), "The replay is damaged or cut short");
  std::vector<uint8_t> huge(ReplayMaxBytes + 1, 0);
  EXPECT_EQ(ReadReplay(huge, file), "The replay is too large");
}

TEST(ReplayTest, CodesReadBackAsWritten) {
  using TKind = TReplayCode::TKind;
  std::vector<TReplayCode> codes;
  for (const uint32_t d : {0u, 1u, 10u, 11u, 12u, 13u, 1000u, 65535u, 0xFFFFFFFFu})
    codes.push_back({TKind::Frame, d});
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
  EXPECT_EQ(one.size(), 100u);
}

TEST(ReplayTest, RecordingAllocatesNothingInSteadyPlay) {
  TFakePlatform p;
  p.Logging = false;
  TReplayRecorder recorder(p);
  TNoStore store;
  TForm1 form(recorder, store);
  recorder.Attach(form);
  p.Form = &form;
  size_t before = 0, after = 0;
  p.OnPump = [&](TFakePlatform& fp) {
    Drive(fp, form);
    if (fp.Pumps == 200) before = kestrix::testing::AllocationCount();
    if (fp.Pumps == 2200) after = kestrix::testing::AllocationCount();
    // A long game: the countdown is held up.
    if (fp.Pumps < 2300) form.Counters[0] = 10;
  };
  form.FormCreate();
  recorder.FormActivate();
  EXPECT_EQ(after, before);
  EXPECT_FALSE(recorder.LastReplay().empty());
}

// The name Save Replay offers: one the replay dialogs list (*.kxr), a plain
// file name for any score, a name of its own for each score and day, so no
// save is offered another game's file, and a score's days in order when
// sorted by name.
TEST(ReplayTest, FileNameIsAReplayNameOfItsOwnThatSortsByDay) {
  const std::array<std::array<int, 3>, 5> days = {
      {{2026, 9, 30}, {2026, 10, 2}, {2026, 10, 10}, {2026, 12, 1}, {2027, 1, 2}}};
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
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end(), std::greater_equal<>()), names.end())
        << "score " << score << ": " << ::testing::PrintToString(names);
  }
}

}  // namespace
