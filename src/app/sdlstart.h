// SDL is started by the pads' thread and by the sound's: its start and its
// end are not safe from two threads at once, so each holds this lock.
#pragma once

#include <mutex>

namespace kestrix {

inline std::mutex& SdlStartLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace kestrix
