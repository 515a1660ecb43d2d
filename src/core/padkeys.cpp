/*
 * Turns the pad controls held into key states, leaving out suspended ones and remembering which
 * key Start stood for when it went down.
 */
#include "padkeys.h"

namespace kestrix {

namespace {
// Worked out at compile time; a table without a PadStartKey row would not compile.
constexpr size_t StartBinding = [] {
  size_t b = 0;
  while (PadBindings[b].Key != PadStartKey) ++b;
  return b;
}();
}  // namespace

void TPadKeys::Merge(TPadControls held, bool paused, TKeyboardState& keys) {
  Suspended_ &= held;  // a control let go may count again
  const TPadControls live = held & ~Suspended_;
  for (size_t b = 0; b < PadBindings.size(); ++b) {
    if ((live & (TPadControls{1} << b)) == 0) continue;
    int key = PadBindings[b].Key;
    if (key == PadStartKey) {
      if (!StartHeld_) StartKey_ = paused ? vk::Return : vk::P;
      key = StartKey_;
    }
    keys[static_cast<size_t>(key)] = 0x80;
  }
  StartHeld_ = (live & (TPadControls{1} << StartBinding)) != 0;
}

}  // namespace kestrix
