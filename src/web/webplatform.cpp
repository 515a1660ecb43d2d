// The platform proper: start-up, the clock and the waits, the look at the
// messages with the page's commands, and the picture's presentation.
#include "webplatform.h"

#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "hiscoredialog.h"
#include "pagebindings.h"

namespace kestrix {

// Each of these is a few lines over the page's script, KX (shell/page.js).

EM_JS(void, kx_present, (const uint32_t* rgba, int first, int count),
      { KX.present(rgba, first, count); });
EM_JS(void, kx_window_text, (int x, int y, const char* text, int length),
      { KX.windowText(x, y, KX.text(text, length)); });
EM_JS(void, kx_invalidate, (), { KX.invalidate(); });
EM_JS(void, kx_closed, (), { KX.closed(); });
EM_JS(void, kx_speed_check, (int on), { KX.speedCheck(on); });
EM_JS(void, kx_wake, (), { KX.wakeUp(); });
EM_JS(int, kx_trace_on, (), { return KX.trace ? 1 : 0; });
EM_JS(void, kx_trace, (const char* text, int length), { console.log(KX.text(text, length)); });

// Hands the tab to the browser for one turn of its event loop, without the
// clamp of a zero timeout.
EM_ASYNC_JS(void, kx_yield, (), { await KX.yieldNow(); });
// Until an event wakes the game, or `pollMs` for a pad to be read.
EM_ASYNC_JS(void, kx_wait_event, (int pollMs), { await KX.waitEvent(pollMs); });

TWebPlatform* TWebPlatform::Current_ = nullptr;

TWebPlatform::TWebPlatform(THiScoreStore& store)
    : Form1(Recorder, store), Replays_(Recorder, Shelf_, store, *this, *this) {
  Current_ = this;
  Recorder.Attach(Form1);
  Recorder.OnGameEnd = [this] {
    GameEnded();
    ChallengeEnded();
  };
  ListenToInput();
}

bool TWebPlatform::Tracing() {
  return kx_trace_on() != 0;
}
void TWebPlatform::Trace(std::string_view line) {
  kx_trace(line.data(), static_cast<int>(line.size()));
}
void TWebPlatform::Wake() {
  kx_wake();
}

void TWebPlatform::Run() {
  Form1.FormCreate();
  LoadSettings();
  // The table the game-over check reads, loaded as the desktop's hidden
  // dialog loads it; a failure is reported before the first game.
  THiScoreDialog startUp(Form1.Store(), Form1.HiScores);
  const std::string failure = startUp.Create();
  if (!failure.empty()) ShowMessage(failure);
  // A link that carries a replay shows it first; then the game starts.
  WatchLinkedReplay();
  Recorder.FormActivate();
  // Between games the page's menu still works.
  while (!Closed_) {
    WaitForEvent();
    ProcessMessages();
  }
}

uint32_t TWebPlatform::GetTickCount() {
  return static_cast<uint32_t>(static_cast<uint64_t>(emscripten_get_now()));
}

void TWebPlatform::Sleep(uint32_t ms) {
  emscripten_sleep(ms);
  Yielded_ = true;
}

// A timer fires some way after it is due, by as much as the browser and the
// machine's load make it, and takes whole milliseconds. A sleep through to
// the millisecond that brings `tick` is right whenever its lateness leaves it
// inside that millisecond: the loop's read finds the tick at once. Where it
// might not, the sleep ends a millisecond early and the loop reads the
// counter through the rest, spinning.
void TWebPlatform::WaitUntil(uint32_t tick) {
  const double now = emscripten_get_now();
  if (WorkStart_ > 0) {
    Stats_.WorkMs += now - WorkStart_;
    WorkStart_ = 0;
  }
  ++Stats_.Frames;
  const uint32_t ahead = tick - static_cast<uint32_t>(static_cast<uint64_t>(now));
  if (ahead == 0 || ahead > 1000) return;  // due already
  const double intoMs = now - std::floor(now);
  const uint32_t sleep = intoMs + Lateness_ < 1 ? ahead : ahead - 1;
  if (sleep == 0) return;
  emscripten_sleep(sleep);
  Yielded_ = true;
  // Learnt as the wake-ups come: each later than the bound raises it by a
  // tenth of a millisecond, each inside lowers it by 6 us, so that about one
  // in eighteen goes beyond it. Only those of them that slept through cost
  // their frame a millisecond: some 0.3 % of the frames, against a quarter
  // millisecond spun in most of them with a tighter bound.
  const double late = emscripten_get_now() - now - sleep;
  Lateness_ = late > Lateness_ ? std::min(Lateness_ + 0.1, 1.0) : std::max(Lateness_ - 0.006, 0.0);
}

uint64_t TWebPlatform::ClockSeed() {
  return static_cast<uint64_t>(emscripten_date_now() * 1000.0) ^
         static_cast<uint64_t>(emscripten_get_now() * 1000.0);
}

void TWebPlatform::ProcessMessages() {
  // A frame that overran its time still gives the browser its turn.
  if (!Yielded_) Yield();
  Yielded_ = false;
  // The menu's commands wait for the end of a watched game; its status shows.
  Replays_.RefreshStatus();
  while (!Watching() && CommandsRead_ != CommandsWritten_) {
    const auto command = static_cast<TWebCommand>(Commands_[CommandsRead_ % Commands_.size()]);
    ++CommandsRead_;
    if (Tracing()) Trace("command=" + std::to_string(static_cast<int>(command)));
    switch (command) {
      case TWebCommand::DownloadHiScores:
        DownloadHiScores();
        break;
      case TWebCommand::LoadHiScores:
        LoadHiScores();
        break;
      case TWebCommand::SaveReplay:
        SaveReplay();
        break;
      case TWebCommand::ShareReplay:
        ShareReplay();
        break;
      case TWebCommand::ChooseReplay:
        ChooseReplay();
        break;
      case TWebCommand::WatchReplay:
        WatchWaitingReplay();
        break;
      case TWebCommand::WorldTable:
        ShowWorldTable();
        break;
      case TWebCommand::SendToWorld:
        SendToWorld();
        break;
      case TWebCommand::ExportPlayerKey:
        ExportPlayerKey();
        break;
      case TWebCommand::ImportPlayerKey:
        ImportPlayerKey();
        break;
      case TWebCommand::Keys:
        ChooseKeys();
        break;
      case TWebCommand::Sound:
        ToggleSound();
        break;
      case TWebCommand::ChooseGhost:
        ChooseGhost();
        break;
      case TWebCommand::RaceGhost:
        RaceWaitingGhost();
        break;
      default:
        Recorder.Command(static_cast<TMenuCommand>(command));
        break;
    }
    if (Closed_) break;
  }
  WorkStart_ = emscripten_get_now();
}

void TWebPlatform::Yield() {
  kx_yield();
  Yielded_ = true;
}

void TWebPlatform::WaitForEvent() {
  // A command the game gave itself (Race Again) is waiting already.
  if (!Watching() && CommandsRead_ != CommandsWritten_) return;
  // A watched replay paused by its viewer waits here: its status first.
  Replays_.RefreshStatus();
  // No sound comes before an event does.
  HushSound();
  // A pad has no events for its buttons: look at it a few times a frame's
  // worth while one is plugged in.
  kx_wait_event(PadPluggedIn() ? 16 : 0);
  Yielded_ = true;
  WorkStart_ = 0;
}

void TWebPlatform::PresentFrame(const TFrameBuffer& frame) {
  ++Stats_.Presented;
  const uint16_t* src = frame.Data();
  const TRows changed = ConvertChangedRows(frame, Shown_, FullFrame_, [&](int y) {
    const size_t at = static_cast<size_t>(y) * FrameWidth;
    for (size_t x = at; x < at + FrameWidth; ++x) Rgba_[x] = Rgba(src[x]);
  });
  FullFrame_ = false;
  if (changed.Count > 0) kx_present(Rgba_.data(), changed.First, changed.Count);
}

void TWebPlatform::DrawWindowText(int x, int y, std::string_view text) {
  kx_window_text(x, y, text.data(), static_cast<int>(text.size()));
  if (Tracing()) Trace("window-text=" + std::string(text));
}

void TWebPlatform::Invalidate() {
  kx_invalidate();
  FullFrame_ = true;
}

void TWebPlatform::CloseWindow() {
  Closed_ = true;
  kx_closed();
}

void TWebPlatform::SetSpeedCheck(bool checked) {
  kx_speed_check(checked ? 1 : 0);
  RememberSpeed(checked);
}

void TWebPlatform::Command(TWebCommand command) {
  if (CommandsWritten_ - CommandsRead_ < Commands_.size())
    Commands_[CommandsWritten_++ % Commands_.size()] = static_cast<int>(command);
  Wake();
}

}  // namespace kestrix
