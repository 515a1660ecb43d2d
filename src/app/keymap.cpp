#include "keymap.h"

namespace kestrix {

int VirtualKey(int qtKey, Qt::KeyboardModifiers modifiers) {
  const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
  if (keypad && qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return 96 + (qtKey - Qt::Key_0);
  switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Control: return 17;
    case Qt::Key_Space: return 32;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Shift: return 16;
    case Qt::Key_Alt: return 18;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Home: return 36;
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

void TKeyTracker::Press(const QKeyEvent& e) {
  if (e.isAutoRepeat()) return;
  const int vk = VirtualKey(e.key(), e.modifiers());
  if (vk == 0) return;
  Held_.insert(Identity(e), vk);
  Refresh(vk);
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
