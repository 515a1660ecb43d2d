// The Keys dialog's rules without a window: what a waiting slot does with
// each key, the words the player reads, and what Clear, Defaults and OK do.
#include <gtest/gtest.h>

#include <string>

#include "keybindings.h"
#include "keychooser.h"

using namespace kestrix;

namespace {

TEST(KeyChooserTest, AWaitingSlotTakesAFreeKeyAndRefusesTheRest) {
  const std::string prompt = "Press the key for Nitro, or Escape to leave it.";
  const struct {
    int Key;
    int Kept;             // Nitro's first key afterwards
    std::string Refusal;  // empty: the slot is done with
  } cases[] = {
      {'B', 'B', ""},
      {vk::Control, vk::Control, ""},  // its own key again
      {vk::Escape, vk::Control, ""},   // leaves the slot as it was
      {'J', vk::Control, "J is already the key of Camera turn left. Press another, or Escape."},
      {vk::Space, vk::Control, "Space is already the key of Resume. Press another, or Escape."},
      {vk::Alt, vk::Control, "That key cannot be used. Press another, or Escape."},
      {0, vk::Control, "That key cannot be used. Press another, or Escape."},
      {300, vk::Control, "That key cannot be used. Press another, or Escape."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Key);
    TKeyChooser chooser{TKeyBindings{}};
    chooser.Wait(TControl::Nitro, 0);
    EXPECT_EQ(chooser.SlotText(TControl::Nitro, 0), "Press a key...");
    EXPECT_EQ(chooser.Message(), prompt);

    EXPECT_TRUE(chooser.TakeKey(c.Key));
    EXPECT_EQ(chooser.Bindings.Key(TControl::Nitro, 0), c.Kept);
    EXPECT_EQ(chooser.Refusal(), c.Refusal);
    const bool refused = !c.Refusal.empty();
    EXPECT_EQ(chooser.Waiting().has_value(), refused);
    EXPECT_EQ(chooser.Message(), refused ? c.Refusal : "");
    EXPECT_EQ(chooser.SlotText(TControl::Nitro, 0), refused ? "Press a key..." : KeyName(c.Kept));
    if (!refused) continue;
    // Refused, the slot still waits: Escape leaves it, the refusal with it.
    EXPECT_TRUE(chooser.TakeKey(vk::Escape));
    EXPECT_FALSE(chooser.Waiting());
    EXPECT_EQ(chooser.Message(), "");
    EXPECT_EQ(chooser.Bindings, TKeyBindings{});
  }
}

TEST(KeyChooserTest, WithNoSlotWaitingKeysAreTheDialogsOwn) {
  TKeyChooser chooser{TKeyBindings{}};
  EXPECT_FALSE(chooser.TakeKey(vk::Escape)) << "Escape closes the dialog";
  EXPECT_FALSE(chooser.TakeKey('B'));
  chooser.Clear();
  EXPECT_EQ(chooser.Bindings, TKeyBindings{}) << "Clear empties only a waiting slot";
  EXPECT_EQ(chooser.Message(), "");
  EXPECT_EQ(chooser.SlotText(TControl::Sound, 1), "(none)");
  EXPECT_EQ(chooser.SlotText(TControl::TurnLeft, 1), "J");
}

TEST(KeyChooserTest, ClearDefaultsAndAnotherSlotEachEndTheWait) {
  TKeyChooser chooser{TKeyBindings{}};
  // Another slot's button: the first slot shows its key again, its refusal
  // goes, and only the new one waits.
  chooser.Wait(TControl::Nitro, 0);
  chooser.TakeKey('J');
  chooser.Wait(TControl::TurnLeft, 1);
  EXPECT_EQ(chooser.SlotText(TControl::Nitro, 0), "Ctrl");
  EXPECT_EQ(chooser.Message(), "Press the key for Camera turn left, or Escape to leave it.");
  chooser.Clear();
  EXPECT_EQ(chooser.Bindings.Key(TControl::TurnLeft, 1), 0);
  EXPECT_EQ(chooser.SlotText(TControl::TurnLeft, 1), "(none)");
  EXPECT_FALSE(chooser.Waiting());
  // Freed, J may go to Nitro now.
  chooser.Wait(TControl::Nitro, 1);
  EXPECT_TRUE(chooser.TakeKey('J'));
  EXPECT_EQ(chooser.Bindings.Key(TControl::Nitro, 1), 'J');

  chooser.Wait(TControl::Throttle, 0);
  chooser.TakeKey(vk::Alt);
  chooser.Defaults();
  EXPECT_EQ(chooser.Bindings, TKeyBindings{});
  EXPECT_FALSE(chooser.Waiting());
  EXPECT_EQ(chooser.Message(), "");
}

TEST(KeyChooserTest, OkKeepsTheKeysAndSaysWhetherTheyChanged) {
  const TKeyBindings before;
  TKeyBindings kept = before;
  TKeyChooser chooser(kept);
  EXPECT_FALSE(chooser.Keep(kept)) << "nothing changed, nothing to save";

  chooser.Wait(TControl::Throttle, 0);
  chooser.TakeKey('W');
  EXPECT_EQ(kept, before) << "only OK hands the keys over";
  EXPECT_TRUE(chooser.Keep(kept));
  EXPECT_EQ(kept.Key(TControl::Throttle, 0), 'W');
  EXPECT_FALSE(chooser.Keep(kept));

  // Keys changed and changed back are no change.
  chooser.Wait(TControl::Throttle, 0);
  chooser.TakeKey(vk::Up);
  chooser.Wait(TControl::Throttle, 0);
  chooser.TakeKey('W');
  EXPECT_FALSE(chooser.Keep(kept));
}

}  // namespace
