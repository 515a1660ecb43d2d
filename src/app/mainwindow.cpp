#include "mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "cp1252.h"
#include "errorbox.h"
#include "keysdialog.h"
#include "playerkey.h"
#include "replayfile.h"
#include "settingsfile.h"
#include "windowframe.h"
#include "worlddialogs.h"

namespace kestrix {

namespace {

int32_t UtcToday() {
  const QDate d = QDateTime::currentDateTimeUtc().date();
  return DayNumber({d.year(), d.month(), d.day()});
}

}  // namespace

TMainWindow::TMainWindow(THiScoreStore& store, bool autoStart)
    : TDesktopPlatform(static_cast<QMainWindow&>(*this)),
      Form1(Recorder, store),
      Menu(*menuBar(), Recorder,
           {.RaceGhost = [this] { ChooseGhost(); },
            .WatchReplay = [this] { Replays.Choose(); },
            .SaveReplay = [this] { Replays.Save(); },
            .WorldTable = [this] { ShowWorldTable(); },
            .SendToWorld = [this] { SendToWorld(); },
            .ExportKey = [this] { ExportKey(); },
            .ImportKey = [this] { ImportKey(); },
            .Keys = [this] { ChooseKeys(); },
            .Sound = [this] { ToggleSound(); },
            .Opened =
                [this] {
                  ClearKeys();
                  ShowKeyItems();
                }}),
      Dialogs(*this, *this, Form1),
      Replays(*this, *this, Recorder, store, Menu),
      AutoStart_(autoStart) {
  setWindowTitle(QStringLiteral("Kestrix"));
  setCentralWidget(View);
  move(192, 107);
  KeepOuterSize(this, QSize(648, 480));
  View->setFocus();
  qApp->installEventFilter(this);

  Recorder.Attach(Form1);
  Recorder.OnGameEnd = [this] {
    Menu.SaveReplay1->setEnabled(true);
    Menu.SendToWorld1->setEnabled(true);
    LastGameDay_ = QDate::currentDate();
    Replays.GameEnded();
    // After the command that played it has returned: "Race Again" then
    // starts a game of its own, not one inside this one's end.
    if (Recorder.LastChallenge() == NoChallenge) return;
    RacedGhost_ = Form1.Ghost() ? Form1.Ghost()->Track() : nullptr;
    if (const std::string error = DayBests_.Keep(Recorder.LastReplay(), UtcToday()); !error.empty())
      std::fprintf(stderr, "%s\n", error.c_str());
    QTimer::singleShot(0, this, [this] { ChallengeEnded(); });
  };
  Form1.FormCreate();
  Settings = LoadSettings();
  UseSettings();
  ShowKeyItems();
}

TMainWindow::~TMainWindow() {
  qApp->removeEventFilter(this);
}

// ------------------------------------------------------------ world table

void TMainWindow::SetWorld(const QUrl& url) {
  World_ = std::make_unique<TWorldClient>(url);
  Menu.WorldTable1->setVisible(true);
  Menu.SendToWorld1->setVisible(true);
  QTimer::singleShot(0, this, [this] { World_->SendWaiting(); });
}

void TMainWindow::ShowWorldTable() {
  if (!World_ || Replays.Watching()) return;
  ClearKeys();
  kestrix::ShowWorldTable(
      this, *World_,
      [this](const QByteArray& bytes) {
        Replays.Watch(std::vector<uint8_t>(bytes.begin(), bytes.end()));
      },
      [this](const QByteArray& bytes, int32_t day) {
        RaceGhost(std::vector<uint8_t>(bytes.begin(), bytes.end()), day);
      });
  ClearKeys();
}

// Only what the player sends goes: the last game's replay, under the name
// chosen, signed by the player's key.
void TMainWindow::SendToWorld() {
  const std::vector<uint8_t>& replay = Recorder.LastReplay();
  if (!World_ || replay.empty()) return;
  ClearKeys();
  kestrix::SendToWorldTable(this, *World_,
                            QByteArray(reinterpret_cast<const char*>(replay.data()),
                                       static_cast<qsizetype>(replay.size())),
                            Recorder.LastScore(),
                            LastGameDay_.isValid() ? LastGameDay_ : QDate::currentDate(),
                            WorldName_, QString::fromStdString(Settings.LastName));
  ShowKeyItems();
  ClearKeys();
}

// ------------------------------------------------------------ the challenge

int32_t TMainWindow::ChallengeDay() {
  const int32_t day = NextChallengeDay;
  NextChallengeDay = NoChallenge;
  return day != NoChallenge ? day : UtcToday();
}

// Never the HI SCORES box: that table is the classic game's.
void TMainWindow::ChallengeEnded() {
  if (Replays.Watching() || ApplicationEnding() || Form1.Running) return;
  const int32_t day = Recorder.LastChallenge();
  const std::shared_ptr<const TGhostTrack> ghost = RacedGhost_;
  const QString text = QString::fromStdString(
      ChallengeEndText(day, Recorder.LastScore(), DayBests_.Best(day), ghost.get()));
  ClearKeys();
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Daily Challenge"), text,
                  QMessageBox::NoButton, this);
  QPushButton* race = box.addButton(QStringLiteral("Race Again"), QMessageBox::AcceptRole);
  QPushButton* send =
      World_ ? box.addButton(QStringLiteral("Send to World Table..."), QMessageBox::ActionRole)
             : nullptr;
  box.addButton(QMessageBox::Close);
  box.setDefaultButton(race);
  box.exec();
  ClearKeys();
  if (box.clickedButton() == send) {
    SendToWorld();
  } else if (box.clickedButton() == race) {
    NextChallengeDay = day;
    Form1.NextGhost = ghost;
    Recorder.Command(TMenuCommand::DailyChallenge);
  }
}

bool TMainWindow::TryRaceGhost(const std::vector<uint8_t>& replay, int32_t day) {
  if (Replays.Watching() || ApplicationEnding() || !IsChallengeDay(day)) return false;
  std::shared_ptr<const TGhostTrack> ghost;
  if (const std::string error = ReadGhost(replay, day, ghost); !error.empty()) {
    ShowError(this, QString::fromStdString(error));
    return false;
  }
  NextChallengeDay = day;
  Form1.NextGhost = std::move(ghost);
  Recorder.Command(TMenuCommand::DailyChallenge);
  return true;
}

void TMainWindow::ChooseGhost() {
  if (Replays.Watching() || ApplicationEnding()) return;
  ClearKeys();
  const int32_t today = UtcToday();
  std::vector<uint8_t> best;
  // With no best of today kept there is only a file to choose.
  if (const std::optional<int32_t> score = DayBests_.Best(today);
      score && DayBests_.Read(today, best)) {
    const std::string_view file = TReplayFrontEnd::FileRow;
    const QStringList items = {
        QString::fromStdString(GhostBestRow(*score)),
        QString::fromLatin1(file.data(), static_cast<qsizetype>(file.size()))};
    bool ok = false;
    const QString item = QInputDialog::getItem(this, QStringLiteral("Race Ghost"),
                                               QStringLiteral("Race the ghost of"), items, 0,
                                               false, &ok);
    ClearKeys();
    if (!ok) return;
    if (item == items[0]) {
      RaceGhost(best, today);
      return;
    }
  }
  const QString path =
      QFileDialog::getOpenFileName(this, QStringLiteral("Race Ghost"), QString(),
                                   QStringLiteral("Kestrix replays (*.kxr);;All files (*)"));
  ClearKeys();
  if (path.isEmpty()) return;
  std::vector<uint8_t> bytes;
  if (const std::string error = ReadReplayFile(path.toStdString(), bytes); !error.empty())
    return ShowError(this, QString::fromStdString(error));
  RaceGhost(bytes, today);
}

// --ghost FILE: a run that cannot be raced is said so, and the day's
// challenge is played alone.
void TMainWindow::StartGhostRace() {
  const int32_t day = NextChallengeDay != NoChallenge ? NextChallengeDay : UtcToday();
  std::vector<uint8_t> bytes;
  if (const std::string error = ReadReplayFile(StartGhost.toStdString(), bytes); !error.empty())
    ShowError(this, QString::fromStdString(error));
  else if (TryRaceGhost(bytes, day))
    return;
  if (ApplicationEnding()) return;
  NextChallengeDay = day;
  Recorder.Command(TMenuCommand::DailyChallenge);
}

// -------------------------------------------------------------- player key

// Read at each look: another start of the game, or the player, may have
// made or removed it.
void TMainWindow::ShowKeyItems() {
  Menu.ExportKey1->setEnabled(QFileInfo::exists(PlayerKeyPath()));
}

void TMainWindow::ExportKey() {
  if (Replays.Watching()) return;
  ClearKeys();
  ExportPlayerKey(this, PlayerKeyPath());
  ClearKeys();
}

void TMainWindow::ImportKey() {
  if (Replays.Watching()) return;
  ClearKeys();
  ImportPlayerKey(this, PlayerKeyPath(), World_.get());
  ShowKeyItems();
  ClearKeys();
}

// ----------------------------------------------------------------- settings

void TMainWindow::UseSettings() {
  Bindings = Settings.Keys;
  Menu.ShowKeys(Bindings);
  // As if chosen from the menu before the first game, which is what a
  // replay's header then keeps.
  Form1.DeviceIndependentSpeed = Settings.DeviceIndependentSpeed;
  Menu.Deviceindependentspeed1->setChecked(Settings.DeviceIndependentSpeed);
  Sound.SetOn(Settings.Sound);
  Menu.Sound1->setChecked(Settings.Sound);
  Dialogs.DefaultName = QString::fromStdString(Settings.LastName);
}

void TMainWindow::ChooseKeys() {
  if (ApplicationEnding()) return;
  ClearKeys();
  TKeysDialog box(Settings.Keys, this);
  if (box.exec() == QDialog::Accepted && box.Chooser.Keep(Settings.Keys)) {
    Bindings = Settings.Keys;
    Menu.ShowKeys(Bindings);
    SaveSettings(Settings);
  }
  ClearKeys();
}

void TMainWindow::ToggleSound() {
  Settings.Sound = !Settings.Sound;
  Sound.SetOn(Settings.Sound);
  Menu.Sound1->setChecked(Settings.Sound);
  SaveSettings(Settings);
}

void TMainWindow::ControlPressed(TControl control) {
  const TControlInfo& info = InfoOf(control);
  if (info.Kind == TControlKind::Command) Recorder.Command(info.Command);
  else if (info.Kind == TControlKind::SoundSwitch) ToggleSound();
}

// ------------------------------------------------- the rest of the platform

void TMainWindow::CloseWindow() {
  close();
  QCoreApplication::quit();
}

void TMainWindow::SetSpeedCheck(bool checked) {
  Menu.Deviceindependentspeed1->setChecked(checked);
  if (Settings.DeviceIndependentSpeed == checked) return;
  Settings.DeviceIndependentSpeed = checked;
  SaveSettings(Settings);
}

void TMainWindow::ShowHiScoreEntry(int32_t newScore) {
  const std::optional<std::string> name = Dialogs.HiScoreEntry(newScore);
  if (!name) return;
  const QString typed = FromCp1252(*name);
  if (typed != Dialogs.DefaultName) {
    Dialogs.DefaultName = typed;
    Settings.LastName = typed.toStdString();
    SaveSettings(Settings);
  }
  Recorder.NameEntered(*name);
}

void TMainWindow::ShowHiScoreView() {
  Dialogs.HiScoreView();
  // "Reset Hi Scores" empties the table, and its replays go with it.
  Replays.TableChanged();
}

void TMainWindow::ShowAbout() { Dialogs.About(); }

// -------------------------------------------------------------------- events

void TMainWindow::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  if (Shown_) return;
  Shown_ = true;
  // Started from the first show, queued, so that it runs inside the event
  // loop; an activation may never be reported (offscreen, no window manager).
  if (AutoStart_)
    QTimer::singleShot(0, this, [this] {
      if (StartWithChallenge && !StartGhost.isEmpty())
        StartGhostRace();
      else if (StartWithChallenge)
        Recorder.Command(TMenuCommand::DailyChallenge);
      else
        Recorder.FormActivate();
    });
}

void TMainWindow::closeEvent(QCloseEvent* e) {
  Replays.Stop();
  Recorder.FormClose();
  e->accept();
  if (Form1.Running) {
    // The loop finishes its frame and its game-over sequence, then ends.
    SetApplicationEnding(true);
    ClearKeys();
  } else {
    QCoreApplication::quit();
  }
}

void TMainWindow::changeEvent(QEvent* e) {
  if (e->type() == QEvent::ActivationChange) SetActive(isActiveWindow());
  QMainWindow::changeEvent(e);
}

// Keys reach the game whichever of the window's widgets has the focus. An
// event that climbs from a child to the window is seen twice; that is harmless,
// since a press or release only sets the key's state.
bool TMainWindow::eventFilter(QObject* watched, QEvent* e) {
  if ((e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->window() == this) {
    KeyEvent(*static_cast<QKeyEvent*>(e));
    return false;
  }
  if (e->type() == QEvent::FocusOut && watched == View && !isActiveWindow()) ClearKeys();
  return QMainWindow::eventFilter(watched, e);
}

}  // namespace kestrix
