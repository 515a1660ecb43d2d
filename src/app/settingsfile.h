// The desktop's settings file: ${XDG_CONFIG_HOME:-~/.config}/kestrix/settings.ini,
// an INI file through QSettings. What its values may be is the core's to say
// (settings.h): a file missing, unreadable or damaged gives the settings of a
// first start, and a file that cannot be written loses only the change.
#pragma once

#include <QString>

#include "settings.h"

namespace kestrix {

QString SettingsPath();
TSettings LoadSettings();
// Quietly: the game goes on whether or not the disk took it.
void SaveSettings(const TSettings& settings);

}  // namespace kestrix
