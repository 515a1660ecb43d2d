/*
 * Checks that settings survive being kept and read back, both as a list of entries and as text of
 * name=value lines, and that unusable values fall back to the defaults. The key table is judged as
 * a whole as well as slot by slot, since one key may serve only one control.
 */
#include <gtest/gtest.h>

#include <string>

#include "settings.h"

using namespace kestrix;

namespace {

TEST(SettingsTest, WhatIsKeptReadsBackTheSame) {
  TSettings s;
  s.DeviceIndependentSpeed = true;
  s.Sound = false;
  // An equals sign inside the value and a two-byte letter: reading must split a line without
  // cutting the name short.
  s.LastName = "Zoë = the best; 100%";
  ASSERT_TRUE(s.Keys.Set(TControl::Throttle, 0, 'W'));
  ASSERT_TRUE(s.Keys.Set(TControl::Nitro, 1, vk::Up));
  // Key 0 is an empty slot. It is written as a name with nothing after the equals sign, so that
  // emptiness is kept too.
  ASSERT_TRUE(s.Keys.Set(TControl::ZoomIn, 1, 0));
  ASSERT_TRUE(s.Keys.Set(TControl::Camera2, 1, KeyOfName(",")));
  EXPECT_EQ(ReadSettings(SettingEntries(s)), s);
  EXPECT_EQ(ParseSettingsText(SettingsText(s)), s);
  EXPECT_NE(SettingsText(s).find("keys/nitro_alt=Up\n"), std::string::npos);
  EXPECT_NE(SettingsText(s).find("keys/camera_zoom_in_alt=\n"), std::string::npos);
}

TEST(SettingsTest, DamagedSettingsGiveTheDefaults) {
  const TSettings defaults;
  std::string binary;
  // 7919 leaves 239 modulo 256, an odd step, so the 4096 bytes run through each byte value 16
  // times, zero and line feeds included.
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7919 + 13) % 256);
  const std::string cases[] = {
      "",
      binary,
      std::string(100000, '='),
      "device_independent_speed=yes\nsound=2\nlast_name=\x01\x02\n",
      "last_name=" + std::string(SettingsMaxName + 1, 'a') + "\n",
      "last_name=\xC3\n",          // cut short
      "last_name=\xC0\xAF\n",      // overlong
      "last_name=\xED\xA0\x80\n",  // a surrogate
      "keys/throttle=Escape\nkeys/steer_left=Up Up\nkeys/nitro=\n",
      // Two controls on one key: every key goes back.
      "keys/throttle=W\nkeys/reverse=W\n",
      "keys/throttle=Left\nkeys/steer_left=Left\n",
      "keys/throttle==\nkeys/camera_zoom_in_alt==\nkeys/camera_zoom_in=\n",
  };
  for (const std::string& text : cases) {
    const TSettings s = ParseSettingsText(text);
    EXPECT_EQ(s.DeviceIndependentSpeed, defaults.DeviceIndependentSpeed);
    EXPECT_EQ(s.Sound, defaults.Sound);
    EXPECT_EQ(s.LastName, "");
    if (text.rfind("keys/throttle=Escape", 0) == 0) {
      // Unknown names leave their slot alone; an empty slot is kept empty.
      EXPECT_EQ(s.Keys.Key(TControl::Throttle, 0), vk::Up);
      EXPECT_EQ(s.Keys.Key(TControl::SteerLeft, 0), vk::Left);
      EXPECT_EQ(s.Keys.Key(TControl::Nitro, 0), 0);
    } else {
      EXPECT_EQ(s.Keys, defaults.Keys) << text.substr(0, 80);
    }
  }
}

TEST(SettingsTest, AControlTheFileDoesNotKnowTakesItsDefaultUnlessTheKeyIsTaken) {
  // An older file: no entries for the camera's second keys, and J given to
  // the nitro.
  const TSettings s = ParseSettingsText("keys/nitro_alt=J\nsound=false\nlast_name=Ann\n");
  EXPECT_EQ(s.Keys.Key(TControl::Nitro, 1), 'J');
  // The second key's default went to the nitro, so this slot stays empty; the neighbour below
  // still gets its own default.
  EXPECT_EQ(s.Keys.Key(TControl::TurnLeft, 1), 0);
  EXPECT_EQ(s.Keys.Key(TControl::TurnRight, 1), 'L');
  EXPECT_FALSE(s.Sound);
  EXPECT_EQ(s.LastName, "Ann");
}

}  // namespace
