// What the game asks of the world outside: time, the keyboard, the window and
// its dialogs. Each front-end serves it: the desktop with Qt (src/app's
// TMainWindow), the browser with emscripten's HTML5 API and the page's script
// (src/web's TWebPlatform); tests serve it with a fake clock and a script of
// keys. A front-end hands the game its platform and its high-score store
// together, when it makes the game (TForm1), and nowhere else.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kestrix {

class TFrameBuffer;

using TKeyboardState = std::array<uint8_t, 256>;

// A frame's length in the counter's milliseconds.
inline constexpr uint32_t FrameTicks = 11;

// Whether a frame starting at `tick` begins a new second after one that
// started at `previous`. Seconds are the counter's thousands, not the game's:
// the remainders are compared, so the counter's wrap is no second of its own.
constexpr bool NewSecond(uint32_t previous, uint32_t tick) { return tick % 1000 < previous % 1000; }

class TPlatform {
 public:
  virtual ~TPlatform() = default;

  // Milliseconds, wrapping at 2^32.
  virtual uint32_t GetTickCount() = 0;
  virtual void Sleep(uint32_t ms) = 0;
  // Gives the processor back until the counter is about to reach `tick`; the
  // caller then reads the counter itself, so the cadence stays the counter's.
  // Returning at once is always correct, only wasteful.
  virtual void WaitUntil(uint32_t tick) { (void)tick; }

  // Where time reaches the frame loop, and the only place: the tick a frame
  // starts at, and the wait for its end. Everything of the world that depends
  // on time comes from these ticks, so a recorder or a player wraps these two
  // calls and nothing else of the loop.
  virtual uint32_t FrameStart() { return GetTickCount(); }
  // Returns once FrameTicks have passed since `start`, counted modulo 2^32 so
  // that the counter's wrap is harmless.
  virtual void WaitFrameEnd(uint32_t start) {
    // Asleep for most of the frame, then the counter decides the last moment.
    WaitUntil(start + FrameTicks);
    while (GetTickCount() - start < FrameTicks) {
    }
  }
  // A seed for the random generator, taken from the clock.
  virtual uint64_t ClockSeed() = 0;
  // The day whose challenge "Daily Challenge" plays, in days since 1970-01-01
  // (UTC): today's from the front-end's calendar, or one the player named.
  // A platform without a calendar plays the first day's.
  virtual int32_t ChallengeDay() { return 0; }

  // Runs every waiting event: menu commands, dialogs and the close handler
  // come back into the game from here.
  virtual void ProcessMessages() = 0;
  // Blocks until something may have changed what the paused game reads: an
  // event, a menu command, a pad, a close. Returning at once is always
  // correct, only wasteful.
  virtual void WaitForEvent() {}
  // One byte per virtual key, top bit set while the key is down.
  virtual void GetKeyboardState(TKeyboardState& keys) = 0;

  // Copies the frame buffer to the window's client area at (0, 0), unscaled.
  virtual void PresentFrame(const TFrameBuffer& frame) = 0;
  // Writes a text on the window in its font, white on black.
  virtual void DrawWindowText(int x, int y, std::string_view text) = 0;
  // The window falls back to its black background at the next paint.
  virtual void Invalidate() = 0;
  virtual void CloseWindow() = 0;
  virtual void SetSpeedCheck(bool checked) = 0;
  // What happened in the frame just played (GameEvent marks), for the sounds;
  // a platform without sound lets them go.
  virtual void PlaySounds(uint32_t events) { (void)events; }

  // Modal dialogs: each call creates the dialog, shows it and returns when it
  // has closed and been destroyed.
  virtual void ShowHiScoreEntry(int32_t newScore) = 0;
  virtual void ShowHiScoreView() = 0;
  virtual void ShowAbout() = 0;
};

}  // namespace kestrix
