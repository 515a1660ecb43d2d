#include "keymap.h"

namespace kestrix {

int VirtualKey(int qtKey, Qt::KeyboardModifiers modifiers) {
  const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
  if (keypad && qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return 96 + (qtKey - Qt::Key_0);
  if (keypad) {
    switch (qtKey) {
      case Qt::Key_Asterisk: return 106;
      case Qt::Key_Plus: return 107;
      case Qt::Key_Minus: return 109;
      case Qt::Key_Period:
      case Qt::Key_Comma: return 110;
      case Qt::Key_Slash: return 111;
      default: break;
    }
  }
  switch (qtKey) {
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Control: return 17;
    case Qt::Key_Space: return 32;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Delete: return 46;
    case Qt::Key_Shift: return 16;
    case Qt::Key_Alt: return 18;
    case Qt::Key_Escape: return 27;
    // The punctuation keys of a US layout, shifted or not, as Windows names them.
    case Qt::Key_Semicolon:
    case Qt::Key_Colon: return 186;
    case Qt::Key_Equal:
    case Qt::Key_Plus: return 187;
    case Qt::Key_Comma:
    case Qt::Key_Less: return 188;
    case Qt::Key_Minus:
    case Qt::Key_Underscore: return 189;
    case Qt::Key_Period:
    case Qt::Key_Greater: return 190;
    case Qt::Key_Slash:
    case Qt::Key_Question: return 191;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde: return 192;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft: return 219;
    case Qt::Key_Backslash:
    case Qt::Key_Bar: return 220;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight: return 221;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl: return 222;
    default: break;
  }
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return 65 + (qtKey - Qt::Key_A);
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return 48 + (qtKey - Qt::Key_0);
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12) return 112 + (qtKey - Qt::Key_F1);
  return 0;
}

quint64 TKeyTracker::Identity(const QKeyEvent& e) {
  // Without a scan code (synthetic events) the key itself is all we have.
  if (e.nativeScanCode() != 0) return e.nativeScanCode();
  return (quint64{1} << 40) | static_cast<quint32>(e.key());
}

int TKeyTracker::Press(const QKeyEvent& e) {
  if (e.isAutoRepeat()) return 0;
  const int vk = VirtualKey(e.key(), e.modifiers());
  if (vk == 0) return 0;
  const bool fresh = !Held_.contains(Identity(e));
  Held_.insert(Identity(e), vk);
  Refresh(vk);
  return fresh ? vk : 0;
}

void TKeyTracker::Release(const QKeyEvent& e) {
  if (e.isAutoRepeat()) return;
  const auto it = Held_.find(Identity(e));
  int vk;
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
  bool down = false;
  for (auto it = Held_.cbegin(); it != Held_.cend() && !down; ++it) down = it.value() == vk;
  State_[static_cast<size_t>(vk)] = down ? 0x80 : 0;
}

}  // namespace kestrix
