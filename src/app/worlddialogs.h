// The world table in the window: its box (the best runs: rank, name, score,
// date, the player's own marked; Watch and Download), a run sent after a
// game, asking the name, and the player's key exported and imported.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <functional>

class QWidget;

namespace kestrix {

class TWorldClient;

// File "World Table...": the best 100. `watch` plays a run's replay in the
// window once the box has closed.
void ShowWorldTable(QWidget* parent, TWorldClient& world,
                    const std::function<void(const QByteArray&)>& watch);

// File "Send to World Table...": shows the run (its score, its day) and
// asks the name: the names the player's key holds, the one sent last first,
// or `firstName` for a key that holds none. `name` keeps the name sent.
// Signs the run, sends it and says how it went: its rank, the server's
// reason, or that it waits to go when the server answers again.
void SendToWorldTable(QWidget* parent, TWorldClient& world, const QByteArray& replay, int score,
                      const QDate& day, QString& name, const QString& firstName);

// File "Export Player Key..." and "Import Player Key...": the key at
// `keyPath` to a file of the player's choice, and one from such a file in
// its place, asked first when it replaces another (saying which names that
// one holds on `world`, when there is a world table).
void ExportPlayerKey(QWidget* parent, const QString& keyPath);
void ImportPlayerKey(QWidget* parent, const QString& keyPath, TWorldClient* world);

}  // namespace kestrix
