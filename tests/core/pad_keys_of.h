// The keys a pad's controls hold, as a list, for the pads' tests.
#pragma once

#include <vector>

#include "padkeys.h"

namespace kestrix::testing {

// In a running game, or a paused one; from a fresh TPadKeys, so nothing is
// suspended.
inline std::vector<int> KeysOf(TPadControls held, bool paused = false) {
  TPadKeys padKeys;
  TKeyboardState keys{};
  padKeys.Merge(held, paused, keys);
  std::vector<int> down;
  for (size_t k = 0; k < keys.size(); ++k)
    if (keys[k] != 0) down.push_back(static_cast<int>(k));
  return down;
}

}  // namespace kestrix::testing
