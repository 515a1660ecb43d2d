/*
 * Checks the table that turns the player's keys into the game's own: its defaults, its refusal of
 * clashes, the translation of a held keyboard, and the names of keys. The replay part then drives
 * one scripted game twice on a fake platform, once with the default keys and once with moved ones.
 * The bindings are applied where the platform hands over the keyboard, so both recordings must
 * come out byte for byte the same. A replay player that is given no bindings must then reach the
 * recorded score.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "keybindings.h"
#include "mainunit.h"
#include "recorded_game.h"
#include "replay.h"
#include "replayplayer.h"

using namespace kestrix;
using kestrix::testing::TFakePlatform;
using kestrix::testing::TRecordedGame;

namespace {

// Builds a whole keyboard with only the top bit of each listed key set. All other bytes are zero,
// so two states can be compared as a whole.
TKeyboardState Held(std::initializer_list<int> keys) {
  TKeyboardState s{};
  for (const int k : keys) s[static_cast<size_t>(k)] = 0x80;
  return s;
}

TEST(KeyBindingsTest, DefaultsKeepEveryOldKeyAndGiveTheCameraLetters) {
  const TKeyBindings keys;
  // Today's keys, each still the first key of its control.
  const std::vector<std::pair<TControl, int>> old = {
      {TControl::Throttle, vk::Up},           {TControl::Reverse, vk::Down},
      {TControl::SteerLeft, vk::Left},        {TControl::SteerRight, vk::Right},
      {TControl::Nitro, vk::Control},         {TControl::Pause, vk::P},
      {TControl::Resume, vk::Return},         {TControl::TurnLeft, vk::Numpad0 + 7},
      {TControl::TurnRight, vk::Numpad0 + 8}, {TControl::TiltUp, vk::Numpad0 + 1},
      {TControl::TiltDown, vk::Numpad0 + 4},  {TControl::Nearer, vk::Numpad0 + 2},
      {TControl::Farther, vk::Numpad0 + 5},   {TControl::ZoomIn, vk::Numpad0 + 3},
      {TControl::ZoomOut, vk::Numpad0 + 6},   {TControl::Camera1, vk::F1},
      {TControl::Camera2, vk::F1 + 1},        {TControl::Camera3, vk::F1 + 2},
      {TControl::Camera4, vk::F1 + 3},        {TControl::Sound, 'M'},
  };
  for (const auto& [control, key] : old) EXPECT_EQ(keys.Key(control, 0), key) << InfoOf(control).Name;
  EXPECT_EQ(keys.Key(TControl::Resume, 1), vk::Space);
  // Every camera control has a second key off the keypad and the F keys.
  for (const TControlInfo& c : Controls) {
    // Relies on the order of TControl: whatever stands between TurnLeft and Camera4 is taken for a
    // camera control and must have a second key.
    if (c.Control < TControl::TurnLeft || c.Control > TControl::Camera4) continue;
    const int second = keys.Key(c.Control, 1);
    EXPECT_TRUE(Bindable(second)) << c.Name;
    EXPECT_FALSE(second >= vk::Numpad0 && second <= vk::Numpad0 + 9) << c.Name;
    EXPECT_FALSE(second >= vk::F1 && second <= vk::F1 + 11) << c.Name;
  }
  // The defaults are a valid table: no key twice.
  TKeyBindings copy;
  EXPECT_TRUE(TKeyBindings::FromKeys(keys.Table(), copy));
}

TEST(KeyBindingsTest, AClashIsRefusedAndNamesTheControlThatHasTheKey) {
  TKeyBindings keys;
  const TKeyBindings before = keys;
  TControl holder{};
  // The control and slot passed in are the ones asking for the key. Their own hold does not count
  // as a clash, which is why the last check of this test finds no holder for J.
  ASSERT_TRUE(keys.Holder('J', TControl::Nitro, 0, holder));
  EXPECT_EQ(holder, TControl::TurnLeft);
  EXPECT_FALSE(keys.Set(TControl::Nitro, 0, 'J'));
  EXPECT_EQ(keys.ClashMessage('J', holder), "J is already the key of Camera turn left.");
  EXPECT_FALSE(keys.Set(TControl::Nitro, 1, vk::Space)) << "Resume's second key";
  EXPECT_FALSE(keys.Set(TControl::Nitro, 0, vk::Escape)) << "Escape is the dialogs'";
  EXPECT_EQ(keys, before);

  // A control may take its own key again, into the same slot.
  EXPECT_TRUE(keys.Set(TControl::TurnLeft, 1, 'J'));
  // Freed, the key may go elsewhere.
  EXPECT_TRUE(keys.Set(TControl::TurnLeft, 1, 0));
  // Works only because the line before emptied the slot: key 0 means no key, and J then belongs to
  // nobody.
  EXPECT_TRUE(keys.Set(TControl::Nitro, 1, 'J'));
  EXPECT_EQ(keys.Key(TControl::Nitro, 1), 'J');
  EXPECT_FALSE(keys.Holder('J', TControl::Nitro, 1, holder));
}

TEST(KeyBindingsTest, TheGameSeesItsOwnKeysWhateverThePlayerHolds) {
  TKeyBindings keys;
  ASSERT_TRUE(keys.Set(TControl::Throttle, 0, 'W'));  // Up is now free
  // Must follow the move of Throttle to W. While Throttle still had Up, this would be refused as a
  // clash.
  ASSERT_TRUE(keys.Set(TControl::Nitro, 1, vk::Up));
  const struct {
    TKeyboardState Physical;
    TKeyboardState Game;
  } cases[] = {
      {Held({'W'}), Held({vk::Up})},
      {Held({vk::Up}), Held({vk::Control})},
      {Held({'J', vk::Equals, '1', 'M'}), Held({vk::Numpad0 + 7, vk::Numpad0 + 3})},
      {Held({vk::Numpad0 + 7, 'J'}), Held({vk::Numpad0 + 7})},
      {Held({vk::Space}), Held({vk::Return})},
      {Held({'X', vk::Escape, vk::Down}), Held({vk::Down})},
  };
  // Up now fires the nitro, so holding it gives the game Ctrl. In the third case J and Equals
  // become the keypad's 7 and 3, while 1 and M give nothing because their controls are not held
  // ones. Two keys of one control give a single game key.
  for (const auto& c : cases) {
    TKeyboardState game;
    // Junk in every byte shows that Apply writes the whole state, not just the keys that are down.
    game.fill(0x55);
    keys.Apply(c.Physical, game);
    EXPECT_EQ(game, c.Game);
  }

  TControl control{};
  EXPECT_TRUE(keys.PressedControl('2', control));
  EXPECT_EQ(InfoOf(control).Command, TMenuCommand::Camera2);
  EXPECT_TRUE(keys.PressedControl('M', control));
  EXPECT_EQ(InfoOf(control).Kind, TControlKind::SoundSwitch);
  EXPECT_FALSE(keys.PressedControl('W', control)) << "a held control runs nothing";
  EXPECT_FALSE(keys.PressedControl('X', control));
}

TEST(KeyBindingsTest, EveryNamedKeyReadsBackByItsName) {
  std::set<std::string_view> names;
  int named = 0;
  for (int key = 0; key < 256; ++key) {
    const std::string_view name = KeyName(key);
    if (name.empty()) continue;
    ++named;
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_EQ(KeyOfName(name), key) << name;
  }
  // The sum is 90. Giving a name to one more key, or taking one away, has to change this number
  // too.
  EXPECT_EQ(named, 10 + 26 + 10 + 12 + 32);
  // An empty or unknown name gives 0, the same value that stands for an empty slot.
  EXPECT_EQ(KeyOfName(""), 0);
  EXPECT_EQ(KeyOfName("Num 77"), 0);
}

// ----------------------------------------------------------------- replays

// A front-end's keyboard: the physical keys the script holds, through the
// player's bindings.
class TBoundKeys : public TFakePlatform {
 public:
  TKeyBindings Bindings;
  // Translates at each read and leaves Keys physical, so the script can go on pressing the
  // player's keys.
  void GetKeyboardState(TKeyboardState& keys) override { Bindings.Apply(Keys, keys); }
};

// The same drive, held on whichever keys the bindings give each control.
std::vector<uint8_t> RecordDrive(const TKeyBindings& bindings) {
  TBoundKeys p;
  p.Bindings = bindings;
  // Seed and clock start are the same for every drive, leaving the bindings as the only difference
  // between two runs.
  p.Seed = 99;
  p.Micros = 5'000'000;
  TRecordedGame game(p);
  p.OnPump = [&](TFakePlatform& fp) {
    fp.Keys.fill(0);
    const auto hold = [&](TControl c) { fp.Press(bindings.Key(c, 0)); };
    hold(TControl::Throttle);
    // In each 90 pumps, the first 40 steer left and the other 50 right.
    hold(fp.Pumps % 90 < 40 ? TControl::SteerLeft : TControl::SteerRight);
    if (fp.Pumps % 200 == 0) hold(TControl::Nitro);
    // Steps through eight controls in enum order from TurnLeft. At pump 300 the remainder is 4, so
    // the fifth of them is held.
    if (fp.Pumps % 300 < 30) hold(static_cast<TControl>(static_cast<int>(TControl::TurnLeft) + fp.Pumps % 8));
    if (fp.Pumps == 500) hold(TControl::Pause);
    // Drops the driving keys during the pause, so nothing is held until Resume at pump 520.
    if (fp.Pumps > 500 && fp.Pumps < 520) fp.Keys.fill(0);
    if (fp.Pumps == 520) hold(TControl::Resume);
    if (fp.Pumps == 1500) game.Recorder.Command(TMenuCommand::Quit);
  };
  game.Play();
  return game.Recorder.LastReplay();
}

TEST(KeyBindingsTest, AReplayRecordedWithOtherKeysPlaysTheSame) {
  TKeyBindings other;
  // Every held control moved off its old keys, some onto another's old key.
  const std::vector<std::pair<TControl, int>> moves = {
      {TControl::Throttle, 'W'},  {TControl::Reverse, 'S'},     {TControl::SteerLeft, 'A'},
      {TControl::SteerRight, 'D'}, {TControl::Pause, 'Q'},       {TControl::Resume, 'E'},
      {TControl::Nitro, 'Z'},      {TControl::TurnLeft, vk::Up}, {TControl::TurnRight, vk::Down},
      {TControl::TiltUp, 'R'},     {TControl::TiltDown, 'F'},    {TControl::Nearer, 'T'},
      {TControl::Farther, 'G'},    {TControl::ZoomIn, 'Y'},      {TControl::ZoomOut, 'H'},
  };
  // The order matters: Throttle and Reverse give up Up and Down before TurnLeft and TurnRight take
  // them.
  for (const auto& [control, key] : moves) ASSERT_TRUE(other.Set(control, 0, key)) << InfoOf(control).Name;

  const std::vector<uint8_t> usual = RecordDrive(TKeyBindings{});
  const std::vector<uint8_t> rebound = RecordDrive(other);
  // Two empty recordings would also be equal, so the comparison needs this first.
  ASSERT_FALSE(usual.empty());
  EXPECT_EQ(rebound, usual) << "the replay holds the game's keys, not the player's";

  TReplayFile file;
  // ReadReplay answers with a message, and an empty one means the file was read.
  ASSERT_EQ(ReadReplay(rebound, file), "");
  TReplayPlayer player(file);
  const TReplayResult r = player.Run();
  EXPECT_TRUE(r.Matched) << r.Message;
  EXPECT_EQ(r.Score, file.Header.Score);
}

}  // namespace
