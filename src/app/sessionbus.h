#pragma once

#include <string_view>

namespace kestrix {

// The environment libdbus consults to find the session bus; a null pointer is
// a variable that is not set.
struct TSessionBusEnv {
  const char* Address = nullptr;     // DBUS_SESSION_BUS_ADDRESS
  const char* RuntimeDir = nullptr;  // XDG_RUNTIME_DIR
  const char* Path = nullptr;        // PATH
};

// True when asking for the session bus can only fail after a fork: no address
// is given (or an empty one), no user bus sits in the runtime folder, and the
// dbus-launch that libdbus would then run (from launcherDir, then along PATH)
// is not installed.
bool SessionBusLaunchCanOnlyFail(const TSessionBusEnv& env,
                                 std::string_view launcherDir = "/usr/bin");

// Where that is so, tells libdbus there is no session bus before anything
// asks for one. Call before any other thread runs: it sets an environment
// variable.
void SkipHopelessSessionBusLaunch();

}  // namespace kestrix
