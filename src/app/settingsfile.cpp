#include "settingsfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace kestrix {

QString SettingsPath() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  // As the XDG rules say: a relative path is to be ignored.
  if (base.isEmpty() || QDir::isRelativePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
  return base + QStringLiteral("/kestrix/settings.ini");
}

TSettings LoadSettings() {
  const QString path = SettingsPath();
  if (!QFileInfo(path).isFile()) return {};
  QSettings file(path, QSettings::IniFormat);
  if (file.status() != QSettings::NoError) return {};
  TSettingEntries entries;
  for (const QString& key : file.allKeys()) {
    const QVariant value = file.value(key);
    // A value QSettings took for a list (a comma in it, typed by hand) is none
    // of the game's.
    if (value.typeId() != QMetaType::QString) continue;
    entries.emplace_back(key.toStdString(), value.toString().toStdString());
  }
  return ReadSettings(entries);
}

void SaveSettings(const TSettings& settings) {
  const QString path = SettingsPath();
  QDir().mkpath(QFileInfo(path).absolutePath());
  // QSettings keeps what it read of a file: a damaged one is started afresh,
  // its garbage is not carried on.
  if (QSettings(path, QSettings::IniFormat).status() != QSettings::NoError) QFile::remove(path);
  QSettings file(path, QSettings::IniFormat);
  file.clear();
  for (const auto& [key, value] : SettingEntries(settings))
    file.setValue(QString::fromStdString(key), QString::fromStdString(value));
  file.sync();
}

}  // namespace kestrix
