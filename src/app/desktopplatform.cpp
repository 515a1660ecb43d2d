#include "desktopplatform.h"

#include <QCoreApplication>
#include <QThread>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#ifdef __linux__
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "errorbox.h"
#include "qtrender.h"

namespace kestrix {

namespace {

// A frame works a fraction of a millisecond and sleeps to its tick; woken
// there, it must run within that millisecond or the frame lasts 12 ms. Linux
// (6.6 on) lets a thread that wakes while the processors are busy (a
// compositor drawing in software, a build) wait for the running thread's
// slice to end, 1.4 ms on two cores. Since 6.12 a thread may ask for a
// shorter slice, which puts it first when it wakes; asking takes no
// privilege, and older kernels take the request and ignore it.
void AskForAShortSlice() {
#if defined(__linux__) && defined(SYS_sched_setattr)
  // The calling thread's policy kept: a game started under another is left so.
  if (sched_getscheduler(0) != SCHED_OTHER) return;
  struct TSchedAttr {  // the kernel's struct sched_attr, its first size
    uint32_t Size, Policy;
    uint64_t Flags;
    int32_t Nice;
    uint32_t Priority;
    uint64_t Runtime, Deadline, Period;
    uint32_t UtilMin, UtilMax;
  };
  static_assert(sizeof(TSchedAttr) == 56);
  TSchedAttr attr{};
  attr.Size = sizeof attr;
  attr.Policy = SCHED_OTHER;
  errno = 0;
  attr.Nice = getpriority(PRIO_PROCESS, 0);  // this thread's, kept as it is
  if (errno != 0) return;
  attr.Runtime = 300'000;  // ns: a frame's work, with room
  syscall(SYS_sched_setattr, 0, &attr, 0);
#endif
}

}  // namespace

// Built on the thread the game's frames run on.
TDesktopPlatform::TDesktopPlatform(QWidget& window)
    : View(new TGameView(&window)),
      Window_(window),
      Trace_(std::getenv("KESTRIX_TRACE") != nullptr) {
  AskForAShortSlice();
}

// ------------------------------------------------------------- clock, waits

uint32_t TDesktopPlatform::GetTickCount() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void TDesktopPlatform::Sleep(uint32_t ms) { QThread::msleep(ms); }

// The counter is the steady clock's milliseconds: sleep until the millisecond
// that brings `tick` and let the loop's own read find it. A timed sleep wakes
// tens to a couple of hundred microseconds late, well inside that
// millisecond, as long as the thread gets a processor when it wakes (see
// AskForAShortSlice); waking early instead would only spin through the
// difference.
void TDesktopPlatform::WaitUntil(uint32_t tick) {
  using namespace std::chrono;
  const auto nowMs = duration_cast<milliseconds>(steady_clock::now().time_since_epoch());
  const uint32_t ahead = tick - static_cast<uint32_t>(nowMs.count());
  if (ahead == 0 || ahead > 1000) return;  // due already
  std::this_thread::sleep_until(steady_clock::time_point(nowMs + milliseconds(ahead)));
}

uint64_t TDesktopPlatform::ClockSeed() {
  return static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
         static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

// ------------------------------------------------------------------- events

void TDesktopPlatform::ProcessMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Keys, menus, dialogs and the close all arrive as events; the pads' thread
// posts one when what they hold changes. No sound comes before one does.
void TDesktopPlatform::WaitForEvent() {
  Sound.Hush();
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// ------------------------------------------------------------ keys and pads

void TDesktopPlatform::GetKeyboardState(TKeyboardState& keys) {
  if (Watching()) keys = Keys_.State();
  else Bindings.Apply(Keys_.State(), keys);
  // A pad drives only the window that has the focus, as the keyboard does.
  if (Window_.isActiveWindow()) PadKeys_.Merge(Pads_.Held(), GamePaused(), keys);
  else PadKeys_.Suspend(Pads_.Held());
  // Closed while paused, the window can no longer be given the Enter that
  // ends the pause: report it held, or the game would wait for ever.
  if (ApplicationEnding()) {
    keys.fill(0);
    keys[vk::Return] = 0x80;
  }
}

void TDesktopPlatform::KeyEvent(const QKeyEvent& e) {
  if (e.type() != QEvent::KeyPress) return Keys_.Release(e);
  TControl control{};
  if (Bindings.PressedControl(Keys_.Press(e), control) && !Watching()) ControlPressed(control);
}

void TDesktopPlatform::ClearKeys() {
  Keys_.Clear();
  PadKeys_.Suspend(Pads_.Held());
}

void TDesktopPlatform::SetActive(bool active) {
  if (!active) ClearKeys();
  Pads_.SetActive(active);
}

// ------------------------------------------------------------- presentation

void TDesktopPlatform::PresentFrame(const TFrameBuffer& frame) {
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
    Sound.Start();
    Pads_.SetActive(Window_.isActiveWindow());
    Pads_.Start(
        [this] {
          QMetaObject::invokeMethod(
              &Window_, [] {}, Qt::QueuedConnection);
        },
        Trace_ ? [](const char* why) { std::fprintf(stderr, "%s\n", why); }
               : std::function<void(const char*)>());
  }
  if (Trace_) FrameTrace_.Frame(arrived, GetTickCount(), View->FramePainted);
}

void TDesktopPlatform::DrawWindowText(int x, int y, std::string_view text) {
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
void TDesktopPlatform::FlushDisplay() {
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TDesktopPlatform::Invalidate() {
  View->ShowFrame = false;
  View->Text.clear();
  View->update();
}

}  // namespace kestrix
