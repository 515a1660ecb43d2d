// The keyboard as the game reads it: one byte per virtual key, top bit set
// while the key is down, kept from Qt's press and release events.
#pragma once

#include <QHash>
#include <QKeyEvent>

#include "platform.h"

namespace kestrix {

// The virtual-key code the game knows a Qt key by, or 0 for none.
int VirtualKey(int qtKey, Qt::KeyboardModifiers modifiers);

class TKeyTracker {
 public:
  // The key's code when this press put it down (not when it was down
  // already, as a press seen twice is), else 0.
  int Press(const QKeyEvent& e);
  void Release(const QKeyEvent& e);
  // Focus went elsewhere: releases never arrive for keys held now.
  void Clear();
  const TKeyboardState& State() const { return State_; }

 private:
  static quint64 Identity(const QKeyEvent& e);
  void Refresh(int vk);

  TKeyboardState State_{};
  // Keys held, by the physical key: a keypad key can be released under
  // another code than it was pressed with (Num Lock changed meanwhile).
  QHash<quint64, int> Held_;
};

}  // namespace kestrix
