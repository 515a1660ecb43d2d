// The world table in the window: its box (the best runs: rank, name, score,
// date; Watch and Download) and a run sent after a game, asking the name.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

class QWidget;

namespace kestrix {

class TWorldClient;

// File "World Table...": the best 100. `watch` plays a run's replay in the
// window once the box has closed.
void ShowWorldTable(QWidget* parent, TWorldClient& world,
                    const std::function<void(const QByteArray&)>& watch);

// File "Send to World Table...": asks the name (`name` as its default, the
// name sent kept there), sends the run and says how it went: its rank, the
// server's reason, or that it waits to go when the server answers again.
void SendToWorldTable(QWidget* parent, TWorldClient& world, const QByteArray& replay, QString& name);

}  // namespace kestrix
