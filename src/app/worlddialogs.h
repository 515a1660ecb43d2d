// The world table in the window: its box (the best runs: rank, name, score,
// date, the player's own marked; Watch and Download; each day's challenge
// beside them, with Race), a run sent after a game, asking the name, and the
// player's key exported and imported.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <cstdint>
#include <functional>

class QWidget;

namespace kestrix {

class TWorldClient;

// File "World Table...": the best 100 of the classic game, and beside them
// the daily challenge's tables, a day at a time (today's first, then the
// days the table holds runs of). Once the box has closed, `watch` plays the
// chosen run's replay in the window, and `race` starts its day's challenge
// with that replay as the ghost.
void ShowWorldTable(QWidget* parent, TWorldClient& world,
                    const std::function<void(const QByteArray&)>& watch,
                    const std::function<void(const QByteArray& replay, int32_t day)>& race);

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
