// Game controllers, through SDL2's game-controller API: every pad SDL knows,
// mapped to one layout, adds key states to the frame's snapshot as if the
// player held the matching keys. The keyboard and its table are untouched.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "padkeys.h"

namespace kestrix {

// The controllers themselves. Not thread-safe: one thread opens, polls and
// closes. Nothing here prints, and every failure leaves the pads silent.
class TGamepads {
 public:
  TGamepads();  // initialises SDL's game-controller subsystem only
  ~TGamepads();
  TGamepads(const TGamepads&) = delete;
  TGamepads& operator=(const TGamepads&) = delete;

  bool Ready() const { return Ready_; }
  // Why there are no pads to be had when not Ready(), for the trace.
  const std::string& Failure() const { return Failure_; }
  // Takes in pads plugged in or pulled out since the last call and returns
  // what all the pads hold now.
  TPadControls Poll();
  // Pads open now.
  int Connected() const { return Connected_; }

 private:
  struct TSdl;
  std::unique_ptr<TSdl> Sdl_;
  bool Ready_ = false;
  std::string Failure_;
  int Connected_ = 0;
};

// Polls the pads on a thread of their own, so that neither SDL's start nor a
// slow device ever holds up a frame. It polls as often as the frames need
// only while a pad is plugged in and the window has the focus; otherwise it
// looks in a few times a second, or once a second for a pad plugged in.
class TGamepadThread {
 public:
  ~TGamepadThread();
  // Once; later calls do nothing. `changed` runs on the pads' thread whenever
  // what they hold changes, so that a paused game waiting for events wakes.
  // `trace`, when set, is told once why no pad is in use.
  void Start(std::function<void()> changed = {}, std::function<void(const char*)> trace = {});
  TPadControls Held() const { return Held_.load(std::memory_order_relaxed); }
  void SetActive(bool active);

 private:
  void Run();
  std::function<void()> Changed_;
  std::function<void(const char*)> Trace_;
  std::atomic<TPadControls> Held_{0};
  std::thread Thread_;
  std::mutex Mutex_;
  std::condition_variable Wake_;
  bool Stop_ = false;
  bool Active_ = true;
  bool Nudged_ = false;
};

}  // namespace kestrix
