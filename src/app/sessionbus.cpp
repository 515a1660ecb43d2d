#include "sessionbus.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kestrix {

namespace {

bool Exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

bool LauncherIn(std::string_view dir) {
  // As execvp reads PATH, an empty entry is the current folder.
  std::string file = dir.empty() ? std::string(".") : std::string(dir);
  file += "/dbus-launch";
  return access(file.c_str(), X_OK) == 0;
}

}  // namespace

bool SessionBusLaunchCanOnlyFail(const TSessionBusEnv& env, std::string_view launcherDir) {
  // A named bus, even a mistyped one, is tried or refused without a fork;
  // libdbus takes an empty address for none.
  if (env.Address != nullptr && *env.Address != '\0') return false;
  if (env.RuntimeDir != nullptr && Exists(std::string(env.RuntimeDir) + "/bus")) return false;
  if (LauncherIn(launcherDir)) return false;
  // execvp's own search path when PATH is not set.
  std::string_view path = env.Path != nullptr ? env.Path : "/bin:/usr/bin";
  for (;;) {
    const auto colon = path.find(':');
    if (LauncherIn(path.substr(0, colon))) return false;
    if (colon == std::string_view::npos) return true;
    path.remove_prefix(colon + 1);
  }
}

void SkipHopelessSessionBusLaunch() {
  // Without a session bus, libdbus forks the whole game to run dbus-launch
  // the first time Qt asks for the bus (the menu bar's global-menu check, the
  // accessibility bridge), whether or not dbus-launch is installed. The
  // copy-on-write faults that follow the fork cost the first frame some
  // 10 ms. Where the launch can only fail, an address no transport accepts
  // gives Qt the same answer, no bus, at once.
  const TSessionBusEnv env{std::getenv("DBUS_SESSION_BUS_ADDRESS"), std::getenv("XDG_RUNTIME_DIR"),
                           std::getenv("PATH")};
  if (SessionBusLaunchCanOnlyFail(env)) setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

}  // namespace kestrix
