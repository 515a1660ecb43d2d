// The game's sounds through SDL2's audio, started as the pads start SDL: at
// run time, once the game is on screen, on a thread of its own, and only
// while the sound is on. The device itself is open only while an effect
// plays: SDL feeds a paused device silence all the same, so it is closed a
// second after the last effect ends, at once when the game waits for the
// player or the sound is switched off, and opened again by the next effect,
// whose samples wait for it. A machine without SDL or without an audio
// device plays nothing and says nothing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "sound.h"

namespace kestrix {

class TSoundOutput {
 public:
  TSoundOutput();
  ~TSoundOutput();
  TSoundOutput(const TSoundOutput&) = delete;
  TSoundOutput& operator=(const TSoundOutput&) = delete;

  bool On() const { return On_.load(std::memory_order_relaxed); }
  // On starts the sound's thread if the game is on screen already (see
  // Start); off silences what plays and closes the device.
  void SetOn(bool on);
  // The game is on screen: the sound's thread may start now, if the sound is on.
  void Start();
  // A frame's GameEvent marks, from the game's thread.
  void Play(uint32_t events);
  // The game waits for the player (paused, a box open): nothing is asked for
  // before the next event, so the device closes once what plays has ended.
  void Hush();
  // True once SDL's audio has started, so that effects are played (for the
  // tests and the trace).
  bool Ready() const { return Ready_.load(std::memory_order_acquire); }
  // True while the device is open (for the tests).
  bool DeviceOpen() const { return Open_.load(std::memory_order_relaxed); }

 private:
  struct TSdl;
  void Run();
  bool StartAudio();
  void Serve();
  bool OpenDevice();
  bool MayClose();
  void CloseDevice();
  void Wake();
  static void Fill(void* self, uint8_t* stream, int bytes);

  std::unique_ptr<TSdl> Sdl_;
  std::unique_ptr<TSoundBank> Bank_;
  std::unique_ptr<TSoundMixer> Mixer_;
  std::atomic<bool> On_{true};
  std::atomic<bool> Ready_{false};
  std::atomic<bool> Hushed_{false};
  std::atomic<bool> Open_{false};
  bool Started_ = false;
  std::thread Thread_;
  // The sound's thread waits on Wake_ for an effect, or for the end.
  std::mutex Lock_;
  std::condition_variable Wake_;
  bool Ending_ = false;
  uint32_t Device_ = 0;
};

}  // namespace kestrix
