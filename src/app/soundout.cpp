#include "soundout.h"

#include <SDL.h>
#include <dlfcn.h>

#include <chrono>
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
  decltype(&SDL_LockAudioDevice) LockAudioDevice;
  decltype(&SDL_UnlockAudioDevice) UnlockAudioDevice;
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
           bind(PauseAudioDevice, "SDL_PauseAudioDevice") &&
           bind(LockAudioDevice, "SDL_LockAudioDevice") &&
           bind(UnlockAudioDevice, "SDL_UnlockAudioDevice") &&
           bind(CloseAudioDevice, "SDL_CloseAudioDevice") && bind(TLSCleanup, "SDL_TLSCleanup");
  }
};

TSoundOutput::TSoundOutput() : Sdl_(std::make_unique<TSdl>()) {}

TSoundOutput::~TSoundOutput() {
  if (Thread_.joinable()) {
    {
      std::lock_guard lock(Lock_);
      Ending_ = true;
    }
    Wake_.notify_one();
    Thread_.join();
  }
  if (Sdl_->Started) {
    std::lock_guard lock(SdlStartLock());
    Sdl_->QuitSubSystem(SDL_INIT_AUDIO);
  }
}

void TSoundOutput::SetOn(bool on) {
  On_.store(on, std::memory_order_relaxed);
  if (!on && Ready()) {
    Mixer_->Clear();
    Wake();
  }
  if (on && Started_ && !Thread_.joinable()) Thread_ = std::thread([this] { Run(); });
}

void TSoundOutput::Start() {
  if (Started_) return;
  Started_ = true;
  SetOn(On());
}

void TSoundOutput::Play(uint32_t events) {
  if (!On() || !Ready()) return;
  Mixer_->Trigger(events);
  Hushed_.store(false, std::memory_order_relaxed);
  Wake();
}

void TSoundOutput::Hush() {
  if (Hushed_.exchange(true, std::memory_order_relaxed) || !Ready()) return;
  Wake();
}

// The sound's thread checks what it waits for under the lock: taken here,
// a wake cannot fall between its check and its wait.
void TSoundOutput::Wake() {
  { std::lock_guard lock(Lock_); }
  Wake_.notify_one();
}

// The effects are made here too, off the game's thread.
void TSoundOutput::Run() {
  Bank_ = std::make_unique<TSoundBank>();
  Mixer_ = std::make_unique<TSoundMixer>(*Bank_);
  if (!Sdl_->Load()) return;
  if (StartAudio()) {
    Ready_.store(true, std::memory_order_release);
    Serve();
  }
  // SDL keeps each thread's error text in storage it frees by itself only
  // for threads it made: the audio drivers it tried and passed over left
  // theirs on this one.
  Sdl_->TLSCleanup();
}

bool TSoundOutput::StartAudio() {
  std::lock_guard lock(SdlStartLock());
  Sdl_->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  Sdl_->SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Kestrix");
  Sdl_->Started = Sdl_->InitSubSystem(SDL_INIT_AUDIO) == 0;
  return Sdl_->Started;
}

// The device opened for each run of effects, closed when it is quiet.
void TSoundOutput::Serve() {
  std::unique_lock lock(Lock_);
  for (;;) {
    Wake_.wait(lock, [this] { return Ending_ || Mixer_->Asked(); });
    if (Ending_) return;
    // Opening takes a while with some drivers: Play and Hush are not held
    // up meanwhile. What was asked waits in the mixer for the first samples.
    lock.unlock();
    const bool open = OpenDevice();
    lock.lock();
    if (!open) {
      // No device now (unplugged, taken): this effect goes unheard.
      Mixer_->Clear();
      continue;
    }
    // Looked at a few times a second, and when the sound is asked or hushed.
    while (!Ending_ && !MayClose()) Wake_.wait_for(lock, std::chrono::milliseconds(250));
    lock.unlock();
    CloseDevice();
    lock.lock();
  }
}

bool TSoundOutput::OpenDevice() {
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
  if (Device_ == 0) return false;
  Open_.store(true, std::memory_order_relaxed);
  Sdl_->PauseAudioDevice(Device_, 0);
  return true;
}

// With the mixing held off, so that no effect can begin between the look and
// the pause; one asked for after it waits for the device to open again.
bool TSoundOutput::MayClose() {
  Sdl_->LockAudioDevice(Device_);
  const bool idle = Mixer_->MayStop(Hushed_.load(std::memory_order_relaxed) || !On());
  if (idle) Sdl_->PauseAudioDevice(Device_, 1);
  Sdl_->UnlockAudioDevice(Device_);
  return idle;
}

void TSoundOutput::CloseDevice() {
  Sdl_->CloseAudioDevice(Device_);
  Device_ = 0;
  Open_.store(false, std::memory_order_relaxed);
}

// On SDL's audio thread.
void TSoundOutput::Fill(void* self, uint8_t* stream, int bytes) {
  auto& out = *static_cast<TSoundOutput*>(self);
  const std::span<int16_t> samples(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(bytes) / 2);
  // Switched off after the last Play looked: nothing of it is heard.
  if (!out.On()) out.Mixer_->Clear();
  out.Mixer_->Mix(samples);
}

}  // namespace kestrix
