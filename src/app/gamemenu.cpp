#include "gamemenu.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "replayrecorder.h"

namespace kestrix {

TGameMenu::TGameMenu(QMenuBar& bar, TReplayRecorder& recorder, THooks hooks) {
  QMenu* file = bar.addMenu(QStringLiteral("&File"));
  // Each item only names its command; the game's handlers are the core's.
  const auto add = [&recorder](QMenu* menu, const QString& text, TMenuCommand command) {
    return menu->addAction(text, menu, [&recorder, command] { recorder.Command(command); });
  };
  NewGame1 = add(file, QStringLiteral("&New Game"), TMenuCommand::NewGame);
  WatchReplay1 = file->addAction(QStringLiteral("Watch Replay..."), file, hooks.WatchReplay);
  SaveReplay1 = file->addAction(QStringLiteral("Save Replay..."), file, hooks.SaveReplay);
  SaveReplay1->setEnabled(false);  // until a game has ended
  WorldTable1 = file->addAction(QStringLiteral("World Table..."), file, hooks.WorldTable);
  SendToWorld1 = file->addAction(QStringLiteral("Send to World Table..."), file, hooks.SendToWorld);
  WorldTable1->setVisible(false);
  SendToWorld1->setVisible(false);
  SendToWorld1->setEnabled(false);
  file->addSeparator();
  Quit1 = add(file, QStringLiteral("&Quit"), TMenuCommand::Quit);

  QMenu* options = bar.addMenu(QStringLiteral("&Options"));
  QMenu* camera = options->addMenu(QStringLiteral("Camera"));
  N11 = add(camera, QStringLiteral("1"), TMenuCommand::Camera1);
  N21 = add(camera, QStringLiteral("2"), TMenuCommand::Camera2);
  N31 = add(camera, QStringLiteral("3"), TMenuCommand::Camera3);
  N41 = add(camera, QStringLiteral("4"), TMenuCommand::Camera4);
  N11->setShortcut(Qt::Key_F1);
  N21->setShortcut(Qt::Key_F2);
  N31->setShortcut(Qt::Key_F3);
  N41->setShortcut(Qt::Key_F4);
  Deviceindependentspeed1 = add(options, QStringLiteral("Device independent speed"),
                                TMenuCommand::DeviceIndependentSpeed);
  Deviceindependentspeed1->setCheckable(true);
  Deviceindependentspeed1->setChecked(false);
  HiScores1 = add(options, QStringLiteral("Hi Scores"), TMenuCommand::HiScores);

  QMenu* help = bar.addMenu(QStringLiteral("&Help"));
  About1 = add(help, QStringLiteral("&About"), TMenuCommand::About);

  // A menu takes the keyboard: nothing may stay held behind it.
  for (QMenu* m : {file, options, camera, help})
    QObject::connect(m, &QMenu::aboutToShow, m, hooks.Opened);
}

}  // namespace kestrix
