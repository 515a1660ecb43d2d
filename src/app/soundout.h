// The game's sounds through SDL2's audio, opened as the pads open SDL: at run
// time, once the game is on screen, on a thread of its own, and only while
// the sound is on. A machine without SDL or without an audio device plays
// nothing and says nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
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
  // On opens the device if the game is on screen already (see Start).
  void SetOn(bool on);
  // The game is on screen: the device may be opened now, if the sound is on.
  void Start();
  // A frame's GameEvent marks, from the game's thread.
  void Play(uint32_t events);
  // True once the device plays (for the tests and the trace).
  bool Ready() const { return Ready_.load(std::memory_order_acquire); }
  // The opener is done, with a device or without.
  void WaitOpened();

 private:
  struct TSdl;
  void Open();
  void OpenDevice();
  static void Fill(void* self, uint8_t* stream, int bytes);

  std::unique_ptr<TSdl> Sdl_;
  std::unique_ptr<TSoundBank> Bank_;
  std::unique_ptr<TSoundMixer> Mixer_;
  std::atomic<bool> On_{true};
  std::atomic<bool> Ready_{false};
  bool Started_ = false;
  bool Opening_ = false;
  std::thread Opener_;
  uint32_t Device_ = 0;
};

}  // namespace kestrix
