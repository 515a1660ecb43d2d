#include "gamepad.h"

#include <SDL.h>
#include <dlfcn.h>

#include <array>
#include <chrono>
#include <type_traits>

#include "mainunit.h"

namespace kestrix {

namespace {

// What each control is as SDL reads it, and the key it holds. Sticks count
// past a quarter of their travel, triggers past half.
enum class TSource { Button, StickBelow, StickAbove, Trigger };
struct TBinding {
  TSource Source;
  int Index;  // SDL_GameControllerButton or SDL_GameControllerAxis
  int Key;    // a virtual key, or 0 for Start's two meanings
};
constexpr int16_t StickDeadZone = 32767 / 4;
constexpr int16_t TriggerPoint = 32767 / 2;
constexpr int StartKey = 0;

constexpr std::array<TBinding, 19> Bindings{{
    {TSource::Button, SDL_CONTROLLER_BUTTON_DPAD_LEFT, vk::Left},
    {TSource::Button, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, vk::Right},
    {TSource::Button, SDL_CONTROLLER_BUTTON_DPAD_UP, vk::Up},
    {TSource::Button, SDL_CONTROLLER_BUTTON_DPAD_DOWN, vk::Down},
    {TSource::StickBelow, SDL_CONTROLLER_AXIS_LEFTX, vk::Left},
    {TSource::StickAbove, SDL_CONTROLLER_AXIS_LEFTX, vk::Right},
    {TSource::StickBelow, SDL_CONTROLLER_AXIS_LEFTY, vk::Up},
    {TSource::StickAbove, SDL_CONTROLLER_AXIS_LEFTY, vk::Down},
    {TSource::Trigger, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, vk::Up},
    {TSource::Trigger, SDL_CONTROLLER_AXIS_TRIGGERLEFT, vk::Down},
    {TSource::Button, SDL_CONTROLLER_BUTTON_A, vk::Control},
    {TSource::Button, SDL_CONTROLLER_BUTTON_B, vk::Space},
    {TSource::Button, SDL_CONTROLLER_BUTTON_START, StartKey},
    {TSource::StickBelow, SDL_CONTROLLER_AXIS_RIGHTX, vk::Numpad0 + 7},
    {TSource::StickAbove, SDL_CONTROLLER_AXIS_RIGHTX, vk::Numpad0 + 8},
    {TSource::StickBelow, SDL_CONTROLLER_AXIS_RIGHTY, vk::Numpad0 + 4},
    {TSource::StickAbove, SDL_CONTROLLER_AXIS_RIGHTY, vk::Numpad0 + 1},
    {TSource::Button, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, vk::Numpad0 + 3},
    {TSource::Button, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, vk::Numpad0 + 6},
    // Back/Select holds nothing: no quitting by accident.
}};
constexpr size_t StartBinding = [] {
  size_t b = 0;
  while (Bindings[b].Key != StartKey) ++b;
  return b;
}();

}  // namespace

// SDL is opened when the pads are first looked for, not linked: loading it
// and the thirty libraries it brings took some 8 ms from every start-up, for
// pads most games never see. Without it the pads are simply silent.
struct TGamepads::TSdl {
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

  bool Load() {
    // Kept loaded for the process's life: SDL may leave threads of its own.
    void* library = ::dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    const auto bind = [library](auto& function, const char* name) {
      function =
          reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
      return function != nullptr;
    };
    return bind(SetHint, "SDL_SetHint") && bind(Init, "SDL_Init") && bind(Quit, "SDL_Quit") &&
           bind(PollEvent, "SDL_PollEvent") && bind(NumJoysticks, "SDL_NumJoysticks") &&
           bind(JoystickGetDeviceInstanceID, "SDL_JoystickGetDeviceInstanceID") &&
           bind(GameControllerOpen, "SDL_GameControllerOpen") &&
           bind(GameControllerClose, "SDL_GameControllerClose") &&
           bind(GameControllerFromInstanceID, "SDL_GameControllerFromInstanceID") &&
           bind(GameControllerGetButton, "SDL_GameControllerGetButton") &&
           bind(GameControllerGetAxis, "SDL_GameControllerGetAxis");
  }

  bool Active(SDL_GameController* pad, const TBinding& b) const {
    if (b.Source == TSource::Button)
      return GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(b.Index)) != 0;
    const int16_t axis = GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(b.Index));
    switch (b.Source) {
      case TSource::StickBelow:
        return axis < -StickDeadZone;
      case TSource::StickAbove:
        return axis > StickDeadZone;
      case TSource::Trigger:
        return axis > TriggerPoint;
      case TSource::Button:
        break;
    }
    return false;
  }
};

// ------------------------------------------------------------------ TGamepads

TGamepads::TGamepads() : Sdl_(std::make_unique<TSdl>()) {
  if (!Sdl_->Load()) return;
  // SDL would otherwise take over SIGINT and SIGTERM for its event queue.
  Sdl_->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  Ready_ = Sdl_->Init(SDL_INIT_GAMECONTROLLER) == 0;
}

TGamepads::~TGamepads() {
  if (Ready_) Sdl_->Quit();  // closes every pad still open
}

TPadControls TGamepads::Poll() {
  if (!Ready_) return 0;
  const TSdl& sdl = *Sdl_;
  SDL_Event e;
  while (sdl.PollEvent(&e)) {
    if (e.type == SDL_CONTROLLERDEVICEADDED) {
      sdl.GameControllerOpen(e.cdevice.which);
    } else if (e.type == SDL_CONTROLLERDEVICEREMOVED) {
      if (SDL_GameController* pad = sdl.GameControllerFromInstanceID(e.cdevice.which))
        sdl.GameControllerClose(pad);
    }
  }
  TPadControls held = 0;
  for (int i = 0; i < sdl.NumJoysticks(); ++i) {
    SDL_GameController* pad = sdl.GameControllerFromInstanceID(sdl.JoystickGetDeviceInstanceID(i));
    if (pad == nullptr) continue;
    for (size_t b = 0; b < Bindings.size(); ++b)
      if (sdl.Active(pad, Bindings[b])) held |= TPadControls{1} << b;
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

void TGamepadThread::Start() {
  if (!Thread_.joinable()) Thread_ = std::thread([this] { Run(); });
}

void TGamepadThread::Run() {
  TGamepads pads;
  if (!pads.Ready()) return;
  std::unique_lock lock(Mutex_);
  while (!Stop_) {
    lock.unlock();
    Held_.store(pads.Poll(), std::memory_order_relaxed);
    lock.lock();
    // Well within a frame of 11 ms: a press is seen by the next frame or two.
    Wake_.wait_for(lock, std::chrono::milliseconds(4), [this] { return Stop_; });
  }
}

// ------------------------------------------------------------------- TPadKeys

void TPadKeys::Merge(TPadControls held, bool paused, TKeyboardState& keys) {
  Suspended_ &= held;  // a control let go may count again
  const TPadControls live = held & ~Suspended_;
  for (size_t b = 0; b < Bindings.size(); ++b) {
    if ((live & (TPadControls{1} << b)) == 0) continue;
    int key = Bindings[b].Key;
    if (key == StartKey) {
      if (!StartHeld_) StartKey_ = paused ? vk::Return : vk::P;
      key = StartKey_;
    }
    keys[static_cast<size_t>(key)] = 0x80;
  }
  StartHeld_ = (live & (TPadControls{1} << StartBinding)) != 0;
}

}  // namespace kestrix
