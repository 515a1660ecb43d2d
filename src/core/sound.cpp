#include "sound.h"

#include <algorithm>
#include <cmath>

namespace kestrix {

namespace {

constexpr double Tau = 6.283185307179586;

size_t Length(double seconds) { return static_cast<size_t>(seconds * SoundRate); }

// A tone that slides from one pitch to another, with a touch of its octave
// for some edge, faded in over 2 ms and out along `decay` (1 = linear).
void Tone(std::vector<float>& out, size_t at, double seconds, double from, double to, double level,
          double decay) {
  const size_t n = Length(seconds);
  if (out.size() < at + n) out.resize(at + n, 0.0f);
  const size_t attack = Length(0.002);
  double phase = 0;
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(n);
    phase += Tau * (from + (to - from) * t) / SoundRate;
    const double fade = std::pow(1.0 - t, decay) * (i < attack ? static_cast<double>(i) / attack : 1.0);
    out[at + i] += static_cast<float>(level * fade * (std::sin(phase) + 0.3 * std::sin(2 * phase)));
  }
}

// Noise through a one-pole low-pass: the lower `smooth`, the duller.
void Noise(std::vector<float>& out, size_t at, double seconds, double smooth, double level) {
  const size_t n = Length(seconds);
  if (out.size() < at + n) out.resize(at + n, 0.0f);
  uint32_t state = 0x2545F491u;
  double low = 0;
  for (size_t i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    const double white = static_cast<double>(state >> 8) / double(1 << 23) - 1.0;
    low += smooth * (white - low);
    const double t = static_cast<double>(i) / static_cast<double>(n);
    out[at + i] += static_cast<float>(level * (1.0 - t) * (1.0 - t) * low);
  }
}

std::vector<int16_t> Pcm(const std::vector<float>& wave) {
  std::vector<int16_t> pcm(wave.size());
  for (size_t i = 0; i < wave.size(); ++i)
    pcm[i] = static_cast<int16_t>(std::lround(std::clamp(wave[i], -1.0f, 1.0f) * 32767.0f));
  return pcm;
}

}  // namespace

TSoundBank::TSoundBank() {
  std::vector<float> w;
  // A catch: three rising notes, a bright chime.
  Tone(w, 0, 0.09, 1319, 1319, 0.22, 1.5);
  Tone(w, Length(0.06), 0.09, 1661, 1661, 0.22, 1.5);
  Tone(w, Length(0.12), 0.18, 1976, 1976, 0.24, 2.0);
  Pcm_[static_cast<size_t>(TSound::Catch)] = Pcm(w);

  // A ram: a dull knock falling in pitch, in a burst of noise.
  w.clear();
  Tone(w, 0, 0.16, 150, 55, 0.40, 2.0);
  Noise(w, 0, 0.12, 0.25, 0.55);
  Pcm_[static_cast<size_t>(TSound::Ram)] = Pcm(w);

  // The nitro: a rushing whoosh that climbs.
  w.clear();
  Tone(w, 0, 0.45, 180, 720, 0.16, 1.2);
  Noise(w, 0, 0.45, 0.6, 0.35);
  Pcm_[static_cast<size_t>(TSound::Nitro)] = Pcm(w);

  // A second of the last five: a short high blip.
  w.clear();
  Tone(w, 0, 0.05, 1760, 1760, 0.25, 3.0);
  Pcm_[static_cast<size_t>(TSound::Tick)] = Pcm(w);

  // The end: three falling notes, the last held.
  w.clear();
  Tone(w, 0, 0.20, 784, 784, 0.25, 1.0);
  Tone(w, Length(0.20), 0.20, 659, 659, 0.25, 1.0);
  Tone(w, Length(0.40), 0.55, 523, 500, 0.28, 1.5);
  Pcm_[static_cast<size_t>(TSound::GameOver)] = Pcm(w);
}

void TSoundMixer::Mix(std::span<int16_t> out) {
  if (Clear_.exchange(false, std::memory_order_relaxed)) Position_.fill(Idle);
  const uint32_t asked = Pending_.exchange(0, std::memory_order_relaxed);
  for (size_t s = 0; s < SoundCount; ++s)
    if (asked & EventOf(static_cast<TSound>(s))) Position_[s] = 0;

  std::fill(out.begin(), out.end(), int16_t{0});
  for (size_t s = 0; s < SoundCount; ++s) {
    if (Position_[s] == Idle) continue;
    const std::span<const int16_t> pcm = Bank_.Samples(static_cast<TSound>(s));
    const size_t n = std::min(out.size(), pcm.size() - Position_[s]);
    for (size_t i = 0; i < n; ++i)
      out[i] = static_cast<int16_t>(std::clamp(out[i] + pcm[Position_[s] + i], -32768, 32767));
    Position_[s] += n;
    if (Position_[s] >= pcm.size()) Position_[s] = Idle;
  }
}

void TSoundMixer::Clear() {
  Pending_.store(0, std::memory_order_relaxed);
  Clear_.store(true, std::memory_order_relaxed);
}

}  // namespace kestrix
