#include "soundout.h"

#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <span>
#include <type_traits>

#include "sdlstart.h"

namespace kestrix {

struct TSoundOutput::TSdl {
  decltype(&SDL_SetHint) SetHint;
  decltype(&SDL_InitSubSystem) InitSubSystem;
  decltype(&SDL_QuitSubSystem) QuitSubSystem;
  decltype(&SDL_OpenAudioDevice) OpenAudioDevice;
  decltype(&SDL_PauseAudioDevice) PauseAudioDevice;
  decltype(&SDL_CloseAudioDevice) CloseAudioDevice;
  decltype(&SDL_TLSCleanup) TLSCleanup;
  bool Started = false;

  bool Load() {
    // Kept loaded for the process's life, as the pads keep it.
    void* library = ::dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    const auto bind = [library](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
      return function != nullptr;
    };
    return bind(SetHint, "SDL_SetHint") && bind(InitSubSystem, "SDL_InitSubSystem") &&
           bind(QuitSubSystem, "SDL_QuitSubSystem") && bind(OpenAudioDevice, "SDL_OpenAudioDevice") &&
           bind(PauseAudioDevice, "SDL_PauseAudioDevice") && bind(CloseAudioDevice, "SDL_CloseAudioDevice") &&
           bind(TLSCleanup, "SDL_TLSCleanup");
  }
};

TSoundOutput::TSoundOutput() : Sdl_(std::make_unique<TSdl>()) {}

TSoundOutput::~TSoundOutput() {
  if (Opener_.joinable()) Opener_.join();
  if (Device_ != 0) Sdl_->CloseAudioDevice(Device_);
  if (Sdl_->Started) {
    std::lock_guard lock(SdlStartLock());
    Sdl_->QuitSubSystem(SDL_INIT_AUDIO);
  }
}

void TSoundOutput::SetOn(bool on) {
  On_.store(on, std::memory_order_relaxed);
  if (!on && Ready()) Mixer_->Clear();
  if (on && Started_ && !Opening_) {
    Opening_ = true;
    Opener_ = std::thread([this] { Open(); });
  }
}

void TSoundOutput::Start() {
  if (Started_) return;
  Started_ = true;
  SetOn(On());
}

void TSoundOutput::WaitOpened() {
  if (Opener_.joinable()) Opener_.join();
}

void TSoundOutput::Play(uint32_t events) {
  if (On() && Ready()) Mixer_->Trigger(events);
}

// The effects are made here too, off the game's thread.
void TSoundOutput::Open() {
  Bank_ = std::make_unique<TSoundBank>();
  Mixer_ = std::make_unique<TSoundMixer>(*Bank_);
  if (!Sdl_->Load()) return;
  OpenDevice();
  // SDL keeps each thread's error text in storage it frees by itself only
  // for threads it made: the audio drivers it tried and passed over left
  // theirs on this one.
  Sdl_->TLSCleanup();
}

void TSoundOutput::OpenDevice() {
  {
    std::lock_guard lock(SdlStartLock());
    Sdl_->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    Sdl_->SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Kestrix");
    Sdl_->Started = Sdl_->InitSubSystem(SDL_INIT_AUDIO) == 0;
  }
  if (!Sdl_->Started) return;
  SDL_AudioSpec want{};
  want.freq = SoundRate;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = 512;  // 23 ms: a sound starts within about two frames
  want.callback = &TSoundOutput::Fill;
  want.userdata = this;
  SDL_AudioSpec have{};
  // SDL converts to whatever the device takes.
  Device_ = Sdl_->OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (Device_ == 0) return;
  Ready_.store(true, std::memory_order_release);
  Sdl_->PauseAudioDevice(Device_, 0);
}

// On SDL's audio thread.
void TSoundOutput::Fill(void* self, uint8_t* stream, int bytes) {
  auto& out = *static_cast<TSoundOutput*>(self);
  const std::span<int16_t> samples(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(bytes) / 2);
  if (!out.On()) {
    out.Mixer_->Clear();
    std::fill(samples.begin(), samples.end(), int16_t{0});
    return;
  }
  out.Mixer_->Mix(samples);
}

}  // namespace kestrix
