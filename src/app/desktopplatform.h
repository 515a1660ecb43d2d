// The desktop's share of the game's platform, served with Qt: the clock and
// its waits, the event loop, the keyboard and pads as the game samples them,
// and the frames and texts shown in the window's client area. What is left
// of the platform (the menu's check mark, the dialogs, the close) belongs to
// the window, which derives from this (mainwindow.h).
#pragma once

#include <QKeyEvent>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "frametrace.h"
#include "gamepad.h"
#include "gameview.h"
#include "keybindings.h"
#include "keymap.h"
#include "padkeys.h"
#include "platform.h"
#include "soundout.h"

namespace kestrix {

class TDesktopPlatform : public TPlatform {
 public:
  // The client area the frames are shown in.
  TGameView* const View;

  uint32_t GetTickCount() override;
  void Sleep(uint32_t ms) override;
  void WaitUntil(uint32_t tick) override;
  uint64_t ClockSeed() override;
  void ProcessMessages() override;
  void WaitForEvent() override;
  void GetKeyboardState(TKeyboardState& keys) override;
  void PresentFrame(const TFrameBuffer& frame) override;
  void DrawWindowText(int x, int y, std::string_view text) override;
  void Invalidate() override;
  void PlaySounds(uint32_t events) override { Sound.Play(events); }

  // The player's keys: the game sees the physical keys through them.
  TKeyBindings Bindings;

  // The window's key events, whichever of its widgets has the focus.
  void KeyEvent(const QKeyEvent& e);
  // Nothing stays held behind a menu, a dialog or another window: keys are
  // let go, and pad controls must be let go and pressed anew.
  void ClearKeys();
  // The window gained or lost the focus: pads drive only the focused window.
  void SetActive(bool active);

 protected:
  // `window` is built already and gets the view as its child.
  explicit TDesktopPlatform(QWidget& window);
  ~TDesktopPlatform() override = default;
  // The pads' Enter and Space mean something else while the game is paused.
  virtual bool GamePaused() const = 0;
  // A key that runs something (a camera preset, the sound switch) went down.
  virtual void ControlPressed(TControl control) = 0;
  // A replay is watched: its viewer's keys are fixed, the keyboard's own.
  virtual bool Watching() const = 0;

 private:
  void FlushDisplay();

  QWidget& Window_;
  TKeyTracker Keys_;
  TGamepadThread Pads_;
  TPadKeys PadKeys_;
  bool PadsStarted_ = false;
  const bool Trace_;
  TFrameTrace FrameTrace_;

 public:
  // After the pads: SDL's audio ends before they end SDL.
  TSoundOutput Sound;
};

}  // namespace kestrix
