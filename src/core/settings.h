// What the game remembers between starts: the speed switch, the keys, the
// sound switch and the last name typed for the high-score table. Each
// front-end keeps the entries where its platform keeps such things (the
// desktop in an INI file, the browser in its storage); what a value may be
// is decided here, once, so that a damaged store gives the defaults and
// never stops the game.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "keybindings.h"

namespace kestrix {

struct TSettings {
  bool DeviceIndependentSpeed = false;
  bool Sound = true;
  std::string LastName;  // UTF-8
  TKeyBindings Keys;

  friend bool operator==(const TSettings&, const TSettings&) = default;
};

// The longest name kept, in bytes of UTF-8.
inline constexpr size_t SettingsMaxName = 255;

// The entries' keys. The bindings' are "keys/<control's Id>" for the first
// key and "keys/<control's Id>_alt" for the second, each a KeyName or empty.
inline constexpr std::string_view SpeedSetting = "device_independent_speed";
inline constexpr std::string_view SoundSetting = "sound";
inline constexpr std::string_view NameSetting = "last_name";
std::string KeySetting(TControl control, size_t slot);

using TSettingEntries = std::vector<std::pair<std::string, std::string>>;

// Every entry, as it is to be kept.
TSettingEntries SettingEntries(const TSettings& settings);
// Settings from what was kept: an entry missing, unknown or out of its range
// leaves that setting as a first start has it; keys that clash leave every
// key as a first start has them.
TSettings ReadSettings(const TSettingEntries& entries);

// The same entries as lines of "key=value", for a store that keeps one text.
std::string SettingsText(const TSettings& settings);
TSettings ParseSettingsText(std::string_view text);

}  // namespace kestrix
