#include "gamepad.h"

#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <glob.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <type_traits>

#include "sdlstart.h"

namespace kestrix {

namespace {

// Where SDL keeps the controls the game's table names, in TPadButton's and
// TPadAxis's order.
constexpr std::array<SDL_GameControllerButton, 9> SdlButtons{SDL_CONTROLLER_BUTTON_A,
                                                             SDL_CONTROLLER_BUTTON_B,
                                                             SDL_CONTROLLER_BUTTON_START,
                                                             SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
                                                             SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
                                                             SDL_CONTROLLER_BUTTON_DPAD_UP,
                                                             SDL_CONTROLLER_BUTTON_DPAD_DOWN,
                                                             SDL_CONTROLLER_BUTTON_DPAD_LEFT,
                                                             SDL_CONTROLLER_BUTTON_DPAD_RIGHT};
constexpr std::array<SDL_GameControllerAxis, 6> SdlAxes{
    SDL_CONTROLLER_AXIS_LEFTX,  SDL_CONTROLLER_AXIS_LEFTY,       SDL_CONTROLLER_AXIS_RIGHTX,
    SDL_CONTROLLER_AXIS_RIGHTY, SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERRIGHT};

}  // namespace

// SDL is opened when the pads are first looked for, not linked: loading it
// and the thirty libraries it brings took some 8 ms from every start-up, for
// pads most games never see. Without it the pads are simply silent.
struct TGamepads::TSdl {
  decltype(&SDL_GetError) GetError;
  decltype(&SDL_SetHint) SetHint;
  decltype(&SDL_Init) Init;
  decltype(&SDL_Quit) Quit;
  decltype(&SDL_PollEvent) PollEvent;
  decltype(&SDL_NumJoysticks) NumJoysticks;
  decltype(&SDL_JoystickGetDeviceInstanceID) JoystickGetDeviceInstanceID;
  decltype(&SDL_GameControllerOpen) GameControllerOpen;
  decltype(&SDL_GameControllerClose) GameControllerClose;
  decltype(&SDL_GameControllerFromInstanceID) GameControllerFromInstanceID;
  decltype(&SDL_GameControllerGetButton) GameControllerGetButton;
  decltype(&SDL_GameControllerGetAxis) GameControllerGetAxis;
  decltype(&SDL_TLSCleanup) TLSCleanup;

  // Says why not when SDL cannot be had.
  bool Load(std::string& failure) {
    // Kept loaded for the process's life: SDL may leave threads of its own.
    void* library = ::dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* why = ::dlerror();
      failure = std::string("SDL2 missing: ") + (why != nullptr ? why : "libSDL2-2.0.so.0");
      return false;
    }
    const auto bind = [library](auto& function, const char* name) {
      function =
          reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
      return function != nullptr;
    };
    const bool bound = bind(GetError, "SDL_GetError") && bind(SetHint, "SDL_SetHint") &&
                       bind(Init, "SDL_Init") && bind(Quit, "SDL_Quit") &&
                       bind(PollEvent, "SDL_PollEvent") && bind(NumJoysticks, "SDL_NumJoysticks") &&
                       bind(JoystickGetDeviceInstanceID, "SDL_JoystickGetDeviceInstanceID") &&
                       bind(GameControllerOpen, "SDL_GameControllerOpen") &&
                       bind(GameControllerClose, "SDL_GameControllerClose") &&
                       bind(GameControllerFromInstanceID, "SDL_GameControllerFromInstanceID") &&
                       bind(GameControllerGetButton, "SDL_GameControllerGetButton") &&
                       bind(GameControllerGetAxis, "SDL_GameControllerGetAxis") &&
                       bind(TLSCleanup, "SDL_TLSCleanup");
    if (!bound) failure = "SDL2 too old: libSDL2-2.0.so.0 lacks the game-controller calls";
    return bound;
  }
};

// ------------------------------------------------------------------ TGamepads

TGamepads::TGamepads() : Sdl_(std::make_unique<TSdl>()) {
  if (!Sdl_->Load(Failure_)) return;
  std::lock_guard lock(SdlStartLock());
  // SDL would otherwise take over SIGINT and SIGTERM for its event queue.
  Sdl_->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  Ready_ = Sdl_->Init(SDL_INIT_GAMECONTROLLER) == 0;
  if (!Ready_) Failure_ = std::string("SDL failed to start: ") + Sdl_->GetError();
}

TGamepads::~TGamepads() {
  std::lock_guard lock(SdlStartLock());
  if (Ready_) Sdl_->Quit();  // closes every pad still open
  // SDL frees a thread's error text by itself only on threads it made; the
  // pads are read on one of the game's.
  if (Sdl_->TLSCleanup != nullptr) Sdl_->TLSCleanup();
}

TPadControls TGamepads::Poll() {
  if (!Ready_) return 0;
  const TSdl& sdl = *Sdl_;
  SDL_Event e;
  while (sdl.PollEvent(&e)) {
    if (e.type == SDL_CONTROLLERDEVICEADDED) {
      if (sdl.GameControllerOpen(e.cdevice.which) != nullptr) ++Connected_;
    } else if (e.type == SDL_CONTROLLERDEVICEREMOVED) {
      if (SDL_GameController* pad = sdl.GameControllerFromInstanceID(e.cdevice.which)) {
        sdl.GameControllerClose(pad);
        --Connected_;
      }
    }
  }
  TPadControls held = 0;
  for (int i = 0; i < sdl.NumJoysticks(); ++i) {
    SDL_GameController* pad = sdl.GameControllerFromInstanceID(sdl.JoystickGetDeviceInstanceID(i));
    if (pad == nullptr) continue;
    held |= PadControls(
        [&](TPadButton b) {
          return sdl.GameControllerGetButton(pad, SdlButtons[static_cast<size_t>(b)]) != 0;
        },
        [&](TPadAxis a) {
          return int{sdl.GameControllerGetAxis(pad, SdlAxes[static_cast<size_t>(a)])};
        });
  }
  return held;
}

// ------------------------------------------------------------- TGamepadThread

TGamepadThread::~TGamepadThread() {
  if (!Thread_.joinable()) return;
  {
    std::lock_guard lock(Mutex_);
    Stop_ = true;
  }
  Wake_.notify_one();
  Thread_.join();
}

void TGamepadThread::Start(std::function<void()> changed, std::function<void(const char*)> trace) {
  if (Thread_.joinable()) return;
  Changed_ = std::move(changed);
  Trace_ = std::move(trace);
  Thread_ = std::thread([this] { Run(); });
}

void TGamepadThread::SetActive(bool active) {
  {
    std::lock_guard lock(Mutex_);
    Active_ = active;
    Nudged_ = active;  // a pad held as the focus comes back is seen at once
  }
  Wake_.notify_one();
}

namespace {

// SDL reads pads through the event devices; a player outside the group that
// owns them sees no pad and no error from SDL.
const char* NoPadReason() {
  glob_t found{};
  bool any = false, readable = false;
  if (::glob("/dev/input/event*", 0, nullptr, &found) == 0) {
    any = found.gl_pathc > 0;
    for (size_t i = 0; i < found.gl_pathc && !readable; ++i) {
      const int fd = ::open(found.gl_pathv[i], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        readable = true;
        ::close(fd);
      }
    }
  }
  ::globfree(&found);
  if (any && !readable)
    return "pads: none used: no device access (no /dev/input/event* may be read)";
  return "pads: none connected; one plugged in is taken within a second";
}

}  // namespace

void TGamepadThread::Run() {
  using std::chrono::milliseconds;
  TGamepads pads;
  if (!pads.Ready()) {
    if (Trace_) Trace_(("pads: none used: " + pads.Failure()).c_str());
    return;
  }
  bool told = false;
  std::unique_lock lock(Mutex_);
  while (!Stop_) {
    lock.unlock();
    const TPadControls held = pads.Poll();
    if (Held_.exchange(held, std::memory_order_relaxed) != held && Changed_) Changed_();
    if (!told && Trace_ && pads.Connected() == 0) Trace_(NoPadReason());
    told = true;
    lock.lock();
    // With a pad and the focus, well within a frame of 11 ms: a press is seen
    // by the next frame or two.
    const milliseconds every = pads.Connected() == 0 ? milliseconds(1000)
                               : Active_             ? milliseconds(4)
                                                     : milliseconds(100);
    Wake_.wait_for(lock, every, [this] { return Stop_ || Nudged_; });
    Nudged_ = false;
  }
}

}  // namespace kestrix
