#include "mainwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDate>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMenuBar>
#include <QPainter>
#include <QSaveFile>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "aboutbox.h"
#include "cp1252.h"
#include "errorbox.h"
#include "firstframetrace.h"
#include "hiscorebox.h"
#include "replay.h"
#include "replayfile.h"
#include "windowframe.h"

namespace kestrix {

namespace {
// Set while the program's statics are initialised, before main(): the
// start-up trace counts from here.
const std::chrono::steady_clock::time_point ProgramStarted = std::chrono::steady_clock::now();
}  // namespace

TGameView::TGameView(QWidget* parent)
    : QWidget(parent), Frame(FrameWidth, FrameHeight, QImage::Format_RGB32) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  setFont(SansSerifPixels(19));
}

void TGameView::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  if (ShowFrame) {
    // Every frame: black only where the image does not reach, so that each
    // pixel is written once; of the image, only the rows asked for.
    const QRect rows = e->rect() & Frame.rect();
    p.drawImage(rows.topLeft(), Frame, rows);
    // The view may be smaller than the frame: no strip then, rather than a
    // rectangle of negative size.
    p.fillRect(QRect(Frame.width(), 0, std::max(0, width() - Frame.width()), height()), Qt::black);
    p.fillRect(QRect(0, Frame.height(), Frame.width(), std::max(0, height() - Frame.height())),
               Qt::black);
    FramePainted = true;
  } else {
    p.fillRect(rect(), Qt::black);
  }
  if (!Text.isEmpty()) {
    p.setBackgroundMode(Qt::OpaqueMode);
    p.setBackground(Qt::black);
    p.setPen(Qt::white);
    p.drawText(TextAt.x(), TextAt.y() + QFontMetrics(font()).ascent(), Text);
  }
}

TMainWindow::TMainWindow(THiScoreStore& store, bool autoStart)
    : Form1(Recorder, store), Kept_(Shelf_, store), AutoStart_(autoStart), Trace_(std::getenv("KESTRIX_TRACE") != nullptr) {
  setWindowTitle(QStringLiteral("Kestrix"));
  View = new TGameView(this);
  setCentralWidget(View);
  BuildMenu();
  move(192, 107);
  KeepOuterSize(this, QSize(648, 480));
  View->setFocus();
  qApp->installEventFilter(this);

  Recorder.Attach(Form1);
  Recorder.OnGameEnd = [this] { GameEnded(); };
  Form1.FormCreate();
}

TMainWindow::~TMainWindow() {
  qApp->removeEventFilter(this);
}

void TMainWindow::BuildMenu() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  // Each item only names its command; the game's handlers are the core's.
  const auto add = [this](QMenu* menu, const QString& text, TMenuCommand command) {
    return menu->addAction(text, this, [this, command] { Recorder.Command(command); });
  };
  NewGame1 = add(file, QStringLiteral("&New Game"), TMenuCommand::NewGame);
  WatchReplay1 =
      file->addAction(QStringLiteral("Watch Replay..."), this, [this] { ChooseReplay(); });
  SaveReplay1 = file->addAction(QStringLiteral("Save Replay..."), this, [this] { SaveReplay(); });
  SaveReplay1->setEnabled(false);  // until a game has ended
  file->addSeparator();
  Quit1 = add(file, QStringLiteral("&Quit"), TMenuCommand::Quit);

  QMenu* options = menuBar()->addMenu(QStringLiteral("&Options"));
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

  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  About1 = add(help, QStringLiteral("&About"), TMenuCommand::About);

  // A menu takes the keyboard: nothing may stay held behind it.
  for (QMenu* m : {file, options, camera, help})
    connect(m, &QMenu::aboutToShow, this, [this] { ClearKeys(); });
}

// ------------------------------------------------------------------ platform

uint32_t TMainWindow::GetTickCount() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void TMainWindow::Sleep(uint32_t ms) { QThread::msleep(ms); }

// The counter is the steady clock's milliseconds: sleep until the millisecond
// that brings `tick` and let the loop's own read find it. A timed sleep wakes
// tens to a couple of hundred microseconds late, well inside that
// millisecond; waking early instead would only spin through the difference.
void TMainWindow::WaitUntil(uint32_t tick) {
  using namespace std::chrono;
  const auto nowMs = duration_cast<milliseconds>(steady_clock::now().time_since_epoch());
  const uint32_t ahead = tick - static_cast<uint32_t>(nowMs.count());
  if (ahead == 0 || ahead > 1000) return;  // due already
  std::this_thread::sleep_until(steady_clock::time_point(nowMs + milliseconds(ahead)));
}

uint64_t TMainWindow::ClockSeed() {
  return static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
         static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

void TMainWindow::ProcessMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Keys, menus, dialogs and the close all arrive as events; the pads' thread
// posts one when what they hold changes.
void TMainWindow::WaitForEvent() {
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void TMainWindow::GetKeyboardState(TKeyboardState& keys) {
  keys = Keys_.State();
  // A pad drives only the window that has the focus, as the keyboard does.
  if (isActiveWindow()) PadKeys_.Merge(Pads_.Held(), Form1.Paused, keys);
  else PadKeys_.Suspend(Pads_.Held());
  // Closed while paused, the window can no longer be given the Enter that
  // ends the pause: report it held, or the game would wait for ever.
  if (ApplicationEnding()) {
    keys.fill(0);
    keys[vk::Return] = 0x80;
  }
}

void TMainWindow::PresentFrame(const TFrameBuffer& frame) {
  // The frames' cadence is taken as they arrive, before the display's share.
  const auto arrived = std::chrono::steady_clock::now();
  // After the black window of a game's end, the whole frame again.
  const TRows changed =
      ConvertChangedRows(frame, View->Shown, View->Frame, !View->ShowFrame || !View->FramePainted);
  View->ShowFrame = true;
  if (changed.Count > 0) View->repaint(0, changed.First, View->width(), changed.Count);
  // The pads are looked for once the game is on screen, on a thread of their
  // own: the first frame waits for nothing of theirs.
  if (!PadsStarted_ && View->FramePainted) {
    PadsStarted_ = true;
    Pads_.SetActive(isActiveWindow());
    Pads_.Start(
        [this] {
          QMetaObject::invokeMethod(
              this, [] {}, Qt::QueuedConnection);
        },
        Trace_ ? [](const char* why) { std::fprintf(stderr, "%s\n", why); }
               : std::function<void(const char*)>());
  }
  if (Trace_) TraceFrame(arrived);
}

// For bench/perf.sh: when the first frame reached the screen, how many were
// shown in each second of the counter, and the gaps between their arrivals.
void TMainWindow::TraceFrame(std::chrono::steady_clock::time_point arrived) {
  if (!FirstFrameTraced_ && View->FramePainted) {
    FirstFrameTraced_ = true;
    PrintFirstFrameTrace(ProgramStarted);
  }
  const int64_t us =
      std::chrono::duration_cast<std::chrono::microseconds>(arrived.time_since_epoch()).count();
  const uint32_t second = GetTickCount() / 1000;
  if (second != TraceSecond_) {
    if (TraceSecond_ != 0) {
      // One write a second: the trace must not cost what it measures.
      std::array<char, 1600> line;
      int used = std::snprintf(line.data(), line.size(),
                               "presented-per-second=%d\nframe-gaps-us=", TracePresented_);
      const int gaps = std::min<int>(TracePresented_, static_cast<int>(TraceGaps_.size()));
      for (int i = 0; i < gaps && used < static_cast<int>(line.size()) - 12; ++i)
        used += std::snprintf(line.data() + used, line.size() - static_cast<size_t>(used),
                              i ? ",%u" : "%u", TraceGaps_[static_cast<size_t>(i)]);
      std::fprintf(stderr, "%.*s\n", used, line.data());
    }
    TraceSecond_ = second;
    TracePresented_ = 0;
  }
  if (TraceLastFrameUs_ != 0 && TracePresented_ < static_cast<int>(TraceGaps_.size()))
    TraceGaps_[static_cast<size_t>(TracePresented_)] =
        static_cast<uint32_t>(us - TraceLastFrameUs_);
  TraceLastFrameUs_ = us;
  ++TracePresented_;
}

void TMainWindow::DrawWindowText(int x, int y, std::string_view text) {
  View->Text = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
  View->TextAt = {x, y};
  View->repaint();
  // The text must be on screen before the game sleeps without pumping.
  FlushDisplay();
  // The end-to-end runs hold the game here to look at the text at leisure.
  if (Trace_)
    std::fprintf(stderr, "window-text=%.*s\n", static_cast<int>(text.size()), text.data());
}

// Pending requests leave for the display server when the event loop wakes;
// the game then sleeps without pumping, so wake it once here. User input stays
// queued: a menu command must not run inside the game-over sequence.
void TMainWindow::FlushDisplay() {
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// Nothing stays held behind a menu, a dialog or another window: keys are let
// go, and pad controls must be let go and pressed anew.
void TMainWindow::ClearKeys() {
  Keys_.Clear();
  PadKeys_.Suspend(Pads_.Held());
}

void TMainWindow::Invalidate() {
  View->ShowFrame = false;
  View->Text.clear();
  View->update();
}

void TMainWindow::CloseWindow() {
  close();
  QCoreApplication::quit();
}

void TMainWindow::SetSpeedCheck(bool checked) { Deviceindependentspeed1->setChecked(checked); }

// A dialog created, prepared, shown modally and destroyed. It takes the
// keyboard, so no key stays held across it. Once the window has been closed
// during a game, a dialog ends at once as if cancelled: nothing is entered
// and nothing saved.
template <typename TDialog, typename TPrepare, typename TAfter, typename... TArgs>
void TMainWindow::ShowModal(TPrepare prepare, TAfter after, TArgs&&... args) {
  if (ApplicationEnding()) return;
  ClearKeys();
  // Transient for the game's window: kept above it, floated by tilers.
  TDialog box(std::forward<TArgs>(args)..., this);
  prepare(box);
  box.exec();
  after(box);
  ClearKeys();
}

void TMainWindow::ShowHiScoreEntry(int32_t newScore) {
  bool entered = false;
  std::string name;
  ShowModal<THiScoreBox>(
      [newScore](THiScoreBox& box) { box.SetEntryMode(newScore); },
      [&](THiScoreBox& box) {
        entered = box.Entered;
        name = box.EnteredName;
      },
      Form1.Store(), Form1.HiScores);
  if (!entered) return;
  // As the table stores it: control bytes never reach a name.
  std::erase_if(name, [](char c) { return static_cast<unsigned char>(c) < 32; });
  Recorder.NameEntered(name);
  EntryTaken_ = true;
}

void TMainWindow::ShowHiScoreView() {
  ShowModal<THiScoreBox>([](THiScoreBox& box) { box.SetViewingMode(); }, [](THiScoreBox&) {},
                         Form1.Store(), Form1.HiScores);
  // "Reset Hi Scores" empties the table, and its replays go with it.
  Kept_.Prune();
}

void TMainWindow::ShowAbout() {
  ShowModal<TAboutBox>([](TAboutBox&) {}, [](TAboutBox&) {});
}

// -------------------------------------------------------------------- events

void TMainWindow::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  if (Shown_) return;
  Shown_ = true;
  // Started from the first show, queued, so that it runs inside the event
  // loop; an activation may never be reported (offscreen, no window manager).
  if (AutoStart_) QTimer::singleShot(0, this, [this] { Recorder.FormActivate(); });
}

void TMainWindow::closeEvent(QCloseEvent* e) {
  if (Player_) Player_->Stop();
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
  if (e->type() == QEvent::ActivationChange) {
    if (!isActiveWindow()) ClearKeys();
    Pads_.SetActive(isActiveWindow());
  }
  QMainWindow::changeEvent(e);
}

// Keys reach the game whichever of the window's widgets has the focus. An
// event that climbs from a child to the window is seen twice; that is harmless,
// since a press or release only sets the key's state.
bool TMainWindow::eventFilter(QObject* watched, QEvent* e) {
  if ((e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->window() == this) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (e->type() == QEvent::KeyPress) Keys_.Press(*k); else Keys_.Release(*k);
    return false;
  }
  if (e->type() == QEvent::FocusOut && watched == View && !isActiveWindow()) ClearKeys();
  return QMainWindow::eventFilter(watched, e);
}

// ------------------------------------------------------------------- replays

namespace {

// Writes the whole file or leaves the one there as it was.
QString WriteWhole(const QString& path, const std::vector<uint8_t>& bytes) {
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly) ||
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) !=
          static_cast<qint64>(bytes.size()) ||
      !out.commit())
    return QStringLiteral("Cannot write %1: %2").arg(path, out.errorString());
  return {};
}

}  // namespace

void TMainWindow::GameEnded() {
  SaveReplay1->setEnabled(true);
  const std::vector<uint8_t>& replay = Recorder.LastReplay();
  if (!RecordPath.isEmpty()) {
    const QString error = WriteWhole(RecordPath, replay);
    if (!error.isEmpty()) std::fprintf(stderr, "%s\n", qPrintable(error));
  }
  if (EntryTaken_) {
    EntryTaken_ = false;
    const std::string error = Kept_.Keep(replay, Recorder.LastName(), Recorder.LastScore());
    if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
  }
  Kept_.Prune();
}

void TMainWindow::SaveReplay() {
  if (Recorder.LastReplay().empty()) return;
  ClearKeys();
  const QDate today = QDate::currentDate();
  const QString name = QString::fromStdString(
      ReplayFileName(Recorder.LastScore(), today.year(), today.month(), today.day()));
  const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save Replay"), name,
                                                    QStringLiteral("Kestrix replays (*.kxr)"));
  ClearKeys();
  if (path.isEmpty()) return;
  const QString error = WriteWhole(path, Recorder.LastReplay());
  if (!error.isEmpty()) ShowError(this, error);
}

// The kept replays of the table's games by rank and name, or a file.
void TMainWindow::ChooseReplay() {
  if (Player_) return;
  ClearKeys();
  const std::vector<TKeptReplays::TKept> kept = Kept_.List();
  QString path;
  const QString fromFile = QStringLiteral("A replay file...");
  if (!kept.empty()) {
    QStringList items;
    for (const TKeptReplays::TKept& k : kept)
      items << QStringLiteral("%1. %2   %3").arg(k.Rank).arg(FromCp1252(k.Name)).arg(k.Score);
    items << fromFile;
    bool ok = false;
    const QString item =
        QInputDialog::getItem(this, QStringLiteral("Watch Replay"),
                              QStringLiteral("Watch the game of"), items, 0, false, &ok);
    if (!ok) return ClearKeys();
    const auto at = items.indexOf(item);
    if (at >= 0 && at < static_cast<qsizetype>(kept.size())) {
      std::vector<uint8_t> bytes;
      ClearKeys();
      if (!Kept_.Read(kept[static_cast<size_t>(at)].Key, bytes))
        return ShowError(this, QStringLiteral("The replay could not be read"));
      return WatchReplay(bytes);
    }
  }
  if (path.isEmpty())
    path = QFileDialog::getOpenFileName(this, QStringLiteral("Watch Replay"), QString(),
                                        QStringLiteral("Kestrix replays (*.kxr);;All files (*)"));
  ClearKeys();
  if (!path.isEmpty()) WatchReplayFile(path);
}

void TMainWindow::WatchReplayFile(const QString& path) {
  std::vector<uint8_t> bytes;
  const std::string error = ReadReplayFile(path.toStdString(), bytes);
  if (!error.empty()) return ShowError(this, QString::fromStdString(error));
  WatchReplay(bytes);
}

void TMainWindow::WatchReplay(const std::vector<uint8_t>& replay) {
  if (Player_) return;
  TReplayFile file;
  const std::string error = ReadReplay(replay, file);
  if (!error.empty()) return ShowError(this, QString::fromStdString(error));
  const QString title = windowTitle();
  setWindowTitle(QStringLiteral("Kestrix - Replay"));
  menuBar()->setEnabled(false);
  ClearKeys();
  TReplayPlayer player(file, this);
  Player_ = &player;
  const TReplayResult result = player.Run();
  Player_ = nullptr;
  menuBar()->setEnabled(true);
  setWindowTitle(title);
  ClearKeys();
  Invalidate();
  if (!result.Matched && !result.Stopped && !ApplicationEnding())
    ShowError(this, QString::fromStdString(result.Message));
}

}  // namespace kestrix
