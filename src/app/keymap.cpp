/*
 * Turns Qt key events into virtual-key codes and keeps a table of the codes that are down. Press
 * and Release both translate through VirtualKey and record physical keys in Held_; Refresh then
 * derives the code's byte in State_ from what Held_ still contains. Held_ therefore has to change
 * before Refresh is called, and Clear empties both together.
 */
#include "keymap.h"

#include "keycodes.h"

namespace kestrix {

int VirtualKey(int qtKey, Qt::KeyboardModifiers modifiers) {
  const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
  if (keypad && qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return vk::Numpad0 + (qtKey - Qt::Key_0);
  // Must come before the general switch, which would turn keypad Plus into Equals. Keypad keys
  // without a case here, such as Enter, fall through to the general codes.
  if (keypad) {
    switch (qtKey) {
      case Qt::Key_Asterisk: return vk::NumpadMultiply;
      case Qt::Key_Plus: return vk::NumpadAdd;
      case Qt::Key_Minus: return vk::NumpadSubtract;
      case Qt::Key_Period:
      case Qt::Key_Comma: return vk::NumpadDecimal;
      case Qt::Key_Slash: return vk::NumpadDivide;
      default: break;
    }
  }
  switch (qtKey) {
    case Qt::Key_Backspace: return vk::Backspace;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return vk::Tab;
    case Qt::Key_Return:
    case Qt::Key_Enter: return vk::Return;
    case Qt::Key_Control: return vk::Control;
    case Qt::Key_Space: return vk::Space;
    case Qt::Key_PageUp: return vk::PageUp;
    case Qt::Key_PageDown: return vk::PageDown;
    case Qt::Key_End: return vk::End;
    case Qt::Key_Home: return vk::Home;
    case Qt::Key_Left: return vk::Left;
    case Qt::Key_Up: return vk::Up;
    case Qt::Key_Right: return vk::Right;
    case Qt::Key_Down: return vk::Down;
    case Qt::Key_Insert: return vk::Insert;
    case Qt::Key_Delete: return vk::Delete;
    case Qt::Key_Shift: return vk::Shift;
    case Qt::Key_Alt: return vk::Alt;
    case Qt::Key_Escape: return vk::Escape;
    // The punctuation keys of a US layout, shifted or not, as Windows names them.
    case Qt::Key_Semicolon:
    case Qt::Key_Colon: return vk::Semicolon;
    case Qt::Key_Equal:
    case Qt::Key_Plus: return vk::Equals;
    case Qt::Key_Comma:
    case Qt::Key_Less: return vk::Comma;
    case Qt::Key_Minus:
    case Qt::Key_Underscore: return vk::Minus;
    case Qt::Key_Period:
    case Qt::Key_Greater: return vk::Period;
    case Qt::Key_Slash:
    case Qt::Key_Question: return vk::Slash;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde: return vk::Backquote;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft: return vk::BracketLeft;
    case Qt::Key_Backslash:
    case Qt::Key_Bar: return vk::Backslash;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight: return vk::BracketRight;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl: return vk::Quote;
    default: break;
  }
  // Each range is contiguous in Qt, so an offset suffices: Key_C gives vk::A + 2.
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return vk::A + (qtKey - Qt::Key_A);
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return vk::Digit0 + (qtKey - Qt::Key_0);
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12) return vk::F1 + (qtKey - Qt::Key_F1);
  return 0;
}

quint64 TKeyTracker::Identity(const QKeyEvent& e) {
  // Without a scan code (synthetic events) the key itself is all we have.
  if (e.nativeScanCode() != 0) return e.nativeScanCode();
  // Scan codes have 32 bits, so setting bit 40 keeps these identities apart from them: Key_A
  // (0x41) becomes 0x10000000041.
  return (quint64{1} << 40) | static_cast<quint32>(e.key());
}

int TKeyTracker::Press(const QKeyEvent& e) {
  if (e.isAutoRepeat()) return 0;
  const int vk = VirtualKey(e.key(), e.modifiers());
  if (vk == 0) return 0;
  // Has to be read before the insert below, after which the key is always present.
  const bool fresh = !Held_.contains(Identity(e));
  Held_.insert(Identity(e), vk);
  Refresh(vk);
  return fresh ? vk : 0;
}

void TKeyTracker::Release(const QKeyEvent& e) {
  if (e.isAutoRepeat()) return;
  const auto it = Held_.find(Identity(e));
  int vk;
  // The code recorded at the press wins: a key pressed as Numpad0 + 7 and released as Home still
  // lifts Numpad0 + 7. It is erased before Refresh, which would otherwise still count it as held.
  if (it != Held_.end()) {
    vk = it.value();
    Held_.erase(it);
  } else {
    vk = VirtualKey(e.key(), e.modifiers());
  }
  if (vk != 0) Refresh(vk);
}

void TKeyTracker::Clear() {
  Held_.clear();
  State_.fill(0);
}

// Two physical keys may share a code (left and right Ctrl): the code is down
// while either is.
void TKeyTracker::Refresh(int vk) {
  // Both callers filter out 0, and vk must be a valid index into State_. With both Ctrl keys held,
  // releasing one leaves the other's entry, so the byte stays 0x80.
  bool down = false;
  for (auto it = Held_.cbegin(); it != Held_.cend() && !down; ++it) down = it.value() == vk;
  State_[static_cast<size_t>(vk)] = down ? 0x80 : 0;
}

}  // namespace kestrix
