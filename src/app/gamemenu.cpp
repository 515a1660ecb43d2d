#include "gamemenu.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>

#include "keybindings.h"
#include "replayrecorder.h"

namespace kestrix {

TGameMenu::TGameMenu(QMenuBar& bar, TReplayRecorder& recorder, THooks hooks) {
  QMenu* file = bar.addMenu(QStringLiteral("&File"));
  // Each item only names its command; the game's handlers are the core's.
  const auto add = [&recorder](QMenu* menu, const QString& text, TMenuCommand command) {
    return menu->addAction(text, menu, [&recorder, command] { recorder.Command(command); });
  };
  NewGame1 = add(file, QStringLiteral("&New Game"), TMenuCommand::NewGame);
  DailyChallenge1 = add(file, QStringLiteral("Daily &Challenge"), TMenuCommand::DailyChallenge);
  RaceGhost1 = file->addAction(QStringLiteral("Race &Ghost..."), file, hooks.RaceGhost);
  WatchReplay1 = file->addAction(QStringLiteral("Watch Replay..."), file, hooks.WatchReplay);
  // The text after the tab shows as the item's key, without binding it: the
  // player reads the keys from the keyboard itself.
  StopReplay1 = file->addAction(QStringLiteral("Stop Replay\tEsc"));
  StopReplay1->setEnabled(false);  // until a replay is watched
  SaveReplay1 = file->addAction(QStringLiteral("Save Replay..."), file, hooks.SaveReplay);
  SaveReplay1->setEnabled(false);  // until a game has ended
  WorldTable1 = file->addAction(QStringLiteral("World Table..."), file, hooks.WorldTable);
  SendToWorld1 = file->addAction(QStringLiteral("Send to World Table..."), file, hooks.SendToWorld);
  WorldTable1->setVisible(false);
  SendToWorld1->setVisible(false);
  SendToWorld1->setEnabled(false);
  file->addSeparator();
  ExportKey1 = file->addAction(QStringLiteral("Export Player Key..."), file, hooks.ExportKey);
  ImportKey1 = file->addAction(QStringLiteral("Import Player Key..."), file, hooks.ImportKey);
  ExportKey1->setEnabled(false);  // until the player has a key
  file->addSeparator();
  Quit1 = add(file, QStringLiteral("&Quit"), TMenuCommand::Quit);

  QMenu* options = bar.addMenu(QStringLiteral("&Options"));
  QMenu* camera = options->addMenu(QStringLiteral("Camera"));
  N11 = add(camera, QStringLiteral("1"), TMenuCommand::Camera1);
  N21 = add(camera, QStringLiteral("2"), TMenuCommand::Camera2);
  N31 = add(camera, QStringLiteral("3"), TMenuCommand::Camera3);
  N41 = add(camera, QStringLiteral("4"), TMenuCommand::Camera4);
  // Their keys (F1 to F4 unless the player chose others) are the window's,
  // as every control's: see ShowKeys.
  Deviceindependentspeed1 = add(options, QStringLiteral("Device independent speed"),
                                TMenuCommand::DeviceIndependentSpeed);
  Deviceindependentspeed1->setCheckable(true);
  Deviceindependentspeed1->setChecked(false);
  Sound1 = options->addAction(QStringLiteral("Sound"), options, hooks.Sound);
  Sound1->setCheckable(true);
  Sound1->setChecked(true);
  Keys1 = options->addAction(QStringLiteral("Keys..."), options, hooks.Keys);
  // Last, where the keyboard finds it from the menu's top by Up.
  HiScores1 = add(options, QStringLiteral("Hi Scores"), TMenuCommand::HiScores);

  Replay = bar.addMenu(QStringLiteral("&Replay"));
  PauseReplay1 = Replay->addAction(QStringLiteral("Pause\tP"));
  ResumeReplay1 = Replay->addAction(QStringLiteral("Resume\tEnter"));
  Replay->addSeparator();
  auto* speeds = new QActionGroup(Replay);
  static constexpr const char* SpeedItems[] = {"1/2x\t1", "1x\t2", "2x\t3", "4x\t4", "8x\t5"};
  for (int i = 0; i < 5; ++i) {
    ReplaySpeeds[i] = Replay->addAction(QString::fromLatin1(SpeedItems[i]));
    ReplaySpeeds[i]->setCheckable(true);
    speeds->addAction(ReplaySpeeds[i]);
  }
  ReplaySpeeds[1]->setChecked(true);
  Replay->addSeparator();
  ReplayBack1 = Replay->addAction(QStringLiteral("10 s Back\tLeft"));
  ReplayOn1 = Replay->addAction(QStringLiteral("10 s On\tRight"));
  ReplayStart1 = Replay->addAction(QStringLiteral("From the Start\tHome"));
  for (QAction* a : Replay->actions()) a->setEnabled(false);  // until a replay is watched

  QMenu* help = bar.addMenu(QStringLiteral("&Help"));
  About1 = add(help, QStringLiteral("&About"), TMenuCommand::About);

  // A menu takes the keyboard: nothing may stay held behind it.
  for (QMenu* m : {file, options, camera, Replay, help})
    QObject::connect(m, &QMenu::aboutToShow, m, hooks.Opened);
}

void TGameMenu::ShowKeys(const TKeyBindings& bindings) {
  const TControl presets[] = {TControl::Camera1, TControl::Camera2, TControl::Camera3, TControl::Camera4};
  QAction* items[] = {N11, N21, N31, N41};
  for (size_t i = 0; i < 4; ++i) {
    // After a tab, a menu shows the text where a short-cut goes.
    QString text = QString::number(i + 1);
    const int key = bindings.Key(presets[i], 0) != 0 ? bindings.Key(presets[i], 0) : bindings.Key(presets[i], 1);
    if (key != 0) text += QLatin1Char('\t') + QString::fromUtf8(KeyName(key).data(), static_cast<qsizetype>(KeyName(key).size()));
    items[i]->setText(text);
  }
}

}  // namespace kestrix
