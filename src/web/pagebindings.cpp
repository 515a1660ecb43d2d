// The page's calls into the game. The game may be in the middle of a frame or
// awaiting the page (a wait, a box, the store) when they come, so they never
// suspend: each records what happened and wakes the game's wait, and the
// frame loop takes it at its next look at the messages.
#include "pagebindings.h"

#include <emscripten.h>

#include "webplatform.h"

using kestrix::TWebPlatform;

extern "C" {
EMSCRIPTEN_KEEPALIVE void kx_command(int command) {
  if (TWebPlatform::Exists())
    TWebPlatform::Current().Command(static_cast<kestrix::TWebCommand>(command));
}
EMSCRIPTEN_KEEPALIVE void kx_touch(int virtualKey, int down) {
  if (TWebPlatform::Exists()) TWebPlatform::Current().Touch(virtualKey, down != 0);
}
// A run to race as a ghost in `day`'s challenge: its bytes are copied, and
// the page may free them at once.
EMSCRIPTEN_KEEPALIVE void kx_race_ghost(const uint8_t* bytes, size_t size, int32_t day) {
  if (TWebPlatform::Exists()) TWebPlatform::Current().GhostArrived(bytes, size, day);
}
EMSCRIPTEN_KEEPALIVE void kx_clear_keys() {
  if (TWebPlatform::Exists()) TWebPlatform::Current().ClearKeys();
}
EMSCRIPTEN_KEEPALIVE double kx_stat(int which) {
  if (!TWebPlatform::Exists()) return 0;
  const TWebPlatform& p = TWebPlatform::Current();
  switch (static_cast<kestrix::TStat>(which)) {
    case kestrix::TStat::Frames:
      return p.Stats().Frames;
    case kestrix::TStat::Presented:
      return p.Stats().Presented;
    case kestrix::TStat::WorkMs:
      return p.Stats().WorkMs;
    case kestrix::TStat::CarSpeed:
      return p.Form1.Car.Speed;
    case kestrix::TStat::LastScore:
      return p.Recorder.LastScore();
    case kestrix::TStat::Racing:
      return p.Form1.Running && p.Form1.Ghost() ? 1 : 0;
  }
  return 0;
}
}
