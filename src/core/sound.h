// The game's sounds: a few short effects made by the game itself at start
// (no recordings), and the mixing of them. The world marks what happened in
// a frame (TGameEvent); a front-end that plays sound hands the marks to a
// mixer and lets its audio device pull the samples. The world never reads
// anything back, so sound changes no frame, replay or score.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "mainunit.h"

namespace kestrix {

enum class TSound : uint8_t { Catch, Ram, Nitro, Tick, GameOver };
inline constexpr size_t SoundCount = 5;
inline constexpr int SoundRate = 22050;  // samples a second, one channel

// The event each sound answers.
constexpr uint32_t EventOf(TSound sound) { return uint32_t{1} << static_cast<unsigned>(sound); }
static_assert(EventOf(TSound::Catch) == GameEvent::Catch && EventOf(TSound::Ram) == GameEvent::Ram &&
              EventOf(TSound::Nitro) == GameEvent::Nitro && EventOf(TSound::Tick) == GameEvent::Tick &&
              EventOf(TSound::GameOver) == GameEvent::GameOver);

// The effects as 16-bit samples, made when the bank is.
class TSoundBank {
 public:
  TSoundBank();
  std::span<const int16_t> Samples(TSound sound) const { return Pcm_[static_cast<size_t>(sound)]; }

 private:
  std::array<std::vector<int16_t>, SoundCount> Pcm_;
};

// One voice for each effect; a sound asked for again starts again. Trigger
// comes from the game's thread, Mix from the audio device's: they meet only
// in one atomic word.
class TSoundMixer {
 public:
  explicit TSoundMixer(const TSoundBank& bank) : Bank_(bank) {}

  void Trigger(uint32_t events) { Pending_.fetch_or(events, std::memory_order_relaxed); }
  // Fills `out` with the next samples: silence where nothing plays.
  void Mix(std::span<int16_t> out);
  // Forgets what plays and what was asked (the sound was switched off).
  void Clear();

  // A sound is asked for that no Mix has begun yet.
  bool Asked() const { return Pending_.load(std::memory_order_relaxed) != 0; }
  // Whether the audio device may stop: nothing plays or is asked, and a
  // second has been mixed in silence; any silence will do when `hushed`
  // (the game waits for the player, or the sound is off: nothing can come
  // soon). A device left running mixes silence for nothing. Read on the
  // device's thread, or with its mixing held off.
  bool MayStop(bool hushed) const;

 private:
  const TSoundBank& Bank_;
  std::atomic<uint32_t> Pending_{0};
  std::atomic<bool> Clear_{false};
  static constexpr size_t Idle = SIZE_MAX;
  std::array<size_t, SoundCount> Position_{Idle, Idle, Idle, Idle, Idle};
  // Samples mixed since anything last played, up to a second's worth.
  size_t Quiet_ = SoundRate;
};

}  // namespace kestrix
