// The replays' rules as both front-ends show them, without a window: what a
// game's end keeps, the chooser's rows and what a row leads to, and the
// watching with its status line and its messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fake_platform.h"
#include "fake_store.h"
#include "fake_watcher.h"
#include "mainunit.h"
#include "recorded_game.h"
#include "replay.h"
#include "replayfrontend.h"
#include "replayrecorder.h"

namespace kestrix {
namespace {

using testing::TFakePlatform;
using testing::TFakeStore;
using testing::TFakeWatcher;

// Kept replays in memory, with the count of those ever put; reads fail
// while Unreadable.
class TMemoryShelf : public TReplayShelf {
 public:
  std::map<uint64_t, std::pair<TItem, std::vector<uint8_t>>> Items;
  uint64_t Puts = 0;
  bool Unreadable = false;

  std::string Put(std::span<const uint8_t> replay, const std::string& name,
                  int32_t score) override {
    ++Puts;
    Items[Puts] = {{Puts, name, score}, {replay.begin(), replay.end()}};
    return {};
  }
  bool List(std::vector<TItem>& items) override {
    items.clear();
    for (const auto& [key, item] : Items) items.push_back(item.first);
    return true;
  }
  bool Get(uint64_t key, std::vector<uint8_t>& replay) override {
    if (Unreadable || !Items.contains(key)) return false;
    replay = Items[key].second;
    return true;
  }
  void Remove(uint64_t key) override { Items.erase(key); }
};

// All the front-end was told to show, in order.
class TScreenLog : public TReplayScreen {
 public:
  std::vector<std::string> Log;
  void ShowWatching(bool on) override { Log.push_back(on ? "watching" : "watched"); }
  void ShowWatchingStatus(std::string_view line, const TReplayStatus&) override {
    Log.push_back("status " + std::string(line));
  }
  void ShowReplayMessage(const std::string& message) override {
    Log.push_back("message " + message);
  }
  void Watched(const TReplayResult& r) override {
    Log.push_back(r.Matched ? "matched" : r.Stopped ? "stopped" : "differs");
  }
  bool Closing() const override { return false; }
};

class ReplayFrontEndTest : public ::testing::Test {
 protected:
  ReplayFrontEndTest() {
    Recorder.OnGameEnd = [this] {
      ++Ended;
      EXPECT_EQ(Front.GameEnded(), "");
    };
    Form.FormCreate();
    // A watcher that spins is stopped, so that the test fails, not hangs.
    Out.OnCall = [this](TFakeWatcher& o) {
      if (o.Reads + o.Waits > 4'000'000 && Front.Player()) Front.Player()->Stop();
    };
  }

  // The table the kept replays follow, its other ranks empty.
  void SetTable(const std::vector<std::string>& names) {
    std::string file;
    for (const std::string& name : names) file += name + "\r\n0\r\n";
    for (size_t i = names.size(); i < 10; ++i) file += "............\r\n0\r\n";
    Table.File = file;
  }
  // A game of a second, quit before it scores; the names given to its entry
  // (none: it took no entry).
  void Play(std::vector<std::string> names) {
    Game.Pumps = 0;
    Game.OnPump = [this, names](TFakePlatform& p) {
      if (p.Pumps == 10)
        for (const std::string& name : names) Recorder.NameEntered(name);
      if (p.Pumps == 100) Recorder.Command(TMenuCommand::Quit);
    };
    const int ended = Ended;
    Recorder.Command(TMenuCommand::NewGame);
    ASSERT_EQ(Ended, ended + 1) << "the game was not recorded";
    ASSERT_EQ(Recorder.LastScore(), 0);
  }
  std::vector<std::string> Rows() { return Front.ChooserRows(); }

  TFakePlatform Game;
  testing::TRecordedGame Recorded{Game};
  TReplayRecorder& Recorder = Recorded.Recorder;
  TForm1& Form = Recorded.Form;
  TFakeStore Table;
  TMemoryShelf Shelf;
  TFakeWatcher Out;
  TScreenLog Screen;
  TReplayFrontEnd Front{Recorder, Shelf, Table, Out, Screen};
  int Ended = 0;  // games the recorder kept
};

const std::string FileRow(TReplayFrontEnd::FileRow);

// Kept under the first name its entry was given, only if it took one, and
// let go as soon as its entry is not in the table.
TEST_F(ReplayFrontEndTest, AGamesEndKeepsTheReplayOfAnEntryAndLetsGoOfEntriesGone) {
  SetTable({"Ann", "Bob"});
  EXPECT_EQ(Rows(), std::vector<std::string>{FileRow});
  Play({"Ann", "Zed"});
  Play({});
  EXPECT_EQ(Shelf.Puts, 1u) << "a game without an entry keeps nothing";
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1. Ann   0", FileRow}));
  Play({"Bob"});
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1. Ann   0", "2. Bob   0", FileRow}));
  Play({"Cid"});  // no entry of that name: gone at once
  EXPECT_EQ(Shelf.Puts, 3u);
  EXPECT_EQ(Shelf.Items.size(), 2u);

  SetTable({"Bob"});
  EXPECT_EQ(Shelf.Items.size(), 2u) << "let go only when told the table changed";
  Front.TableChanged();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1. Bob   0", FileRow}));
  EXPECT_EQ(Shelf.Items.size(), 1u);
  Table.File = "not a table";
  Front.TableChanged();
  EXPECT_EQ(Rows(), std::vector<std::string>{FileRow});
  EXPECT_EQ(Shelf.Items.size(), 1u) << "a table that does not read lets go of nothing";
}

// A kept game's row watches it, the last row asks for a file, and a kept
// replay that cannot be read says so.
TEST_F(ReplayFrontEndTest, TheRowChosenWatchesItsGameOrAsksForAFile) {
  SetTable({"Ann"});
  Play({"Ann"});
  ASSERT_EQ(Rows().size(), 2u);
  EXPECT_TRUE(Front.Choose(1));
  EXPECT_FALSE(Front.Choose(2));
  EXPECT_TRUE(Screen.Log.empty());

  EXPECT_FALSE(Front.Choose(0));
  ASSERT_GE(Screen.Log.size(), 4u);
  EXPECT_EQ(Screen.Log.front(), "watching");
  EXPECT_EQ(Screen.Log[1].rfind("status Ann   score 0 of 0   second 1 of ", 0), 0u)
      << Screen.Log[1];
  EXPECT_EQ(std::vector(Screen.Log.end() - 2, Screen.Log.end()),
            (std::vector<std::string>{"watched", "matched"}));
  EXPECT_FALSE(Front.Watching());

  Screen.Log.clear();
  Shelf.Unreadable = true;
  EXPECT_FALSE(Front.Choose(0));
  EXPECT_EQ(Screen.Log, std::vector<std::string>{"message The replay could not be read"});
}

// The status line goes out each time it changes and only then, however
// often it is looked at; a replay refused or differing says why, one the
// viewer stopped says nothing.
TEST_F(ReplayFrontEndTest, TheStatusLineGoesOutWhenItChangesAndOnlyAMismatchIsSaid) {
  Play({"Ann"});
  const std::vector<uint8_t> replay = Recorder.LastReplay();
  int pumps = 0;
  Out.OnPump = [&](TFakeWatcher&) {
    Front.RefreshStatus();
    if (++pumps == 20) Front.Player()->SetSpeed(TReplaySpeed::Double);
    if (pumps == 60) Front.Player()->Stop();
  };
  Front.Watch(replay);
  std::vector<std::string> lines;
  for (const std::string& entry : Screen.Log)
    if (entry.starts_with("status ")) lines.push_back(entry);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(std::adjacent_find(lines.begin(), lines.end()), lines.end())
      << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines.back().ends_with("   2x")) << lines.back();
  EXPECT_EQ(std::vector(Screen.Log.end() - 2, Screen.Log.end()),
            (std::vector<std::string>{"watched", "stopped"}));

  TReplayFile file;
  ASSERT_EQ(ReadReplay(replay, file), "");
  std::vector<uint8_t> chunks;
  for (const TReplayChunk& c : file.Chunks)
    AppendChunk(chunks, c.Frames, c.Checksum ^ (&c == &file.Chunks[0]), c.Payload);
  const struct {
    std::vector<uint8_t> Bytes;
    std::vector<std::string> Tail;
  } cases[] = {
      {WriteReplay(file.Header, chunks),
       {"watched", "differs", "message The replay differs from this game at second 1"}},
      {{'K', 'X'}, {"differs", "message This is not a Kestrix replay"}},
  };
  Out.OnPump = nullptr;
  for (const auto& c : cases) {
    Screen.Log.clear();
    Front.Watch(c.Bytes);
    ASSERT_GE(Screen.Log.size(), c.Tail.size());
    EXPECT_EQ(
        std::vector(Screen.Log.end() - static_cast<ptrdiff_t>(c.Tail.size()), Screen.Log.end()),
        c.Tail);
  }
}

}  // namespace
}  // namespace kestrix
