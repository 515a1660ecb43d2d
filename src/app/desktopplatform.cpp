#include "desktopplatform.h"

#include <QCoreApplication>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "errorbox.h"
#include "qtrender.h"

namespace kestrix {

TDesktopPlatform::TDesktopPlatform(QWidget& window)
    : View(new TGameView(&window)), Window_(window), Trace_(std::getenv("KESTRIX_TRACE") != nullptr) {}

// ------------------------------------------------------------- clock, waits

uint32_t TDesktopPlatform::GetTickCount() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void TDesktopPlatform::Sleep(uint32_t ms) { QThread::msleep(ms); }

// The counter is the steady clock's milliseconds: sleep until the millisecond
// that brings `tick` and let the loop's own read find it. A timed sleep wakes
// tens to a couple of hundred microseconds late, well inside that
// millisecond; waking early instead would only spin through the difference.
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
// posts one when what they hold changes.
void TDesktopPlatform::WaitForEvent() {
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
