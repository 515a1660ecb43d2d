#include "sound.h"

#include <algorithm>
#include <cmath>

namespace kestrix {

namespace {

constexpr double Tau = 6.283185307179586;

size_t Length(double seconds) { return static_cast<size_t>(seconds * SoundRate); }

// One turn of a sine in a table, looked up with linear interpolation: a few
// thousand sines at start instead of one for every sample.
constexpr size_t SineSteps = 4096;
struct TSine {
  std::vector<float> Table;
  TSine() : Table(SineSteps + 1) {
    for (size_t i = 0; i <= SineSteps; ++i) Table[i] = static_cast<float>(std::sin(Tau * static_cast<double>(i) / SineSteps));
  }
  // `turns` of a whole turn, from 0 up.
  double operator()(double turns) const {
    const double at = (turns - std::floor(turns)) * SineSteps;
    const auto i = static_cast<size_t>(at);
    const double f = at - static_cast<double>(i);
    return Table[i] + f * (Table[i + 1] - Table[i]);
  }
};

// A tone that slides from one pitch to another, with a touch of its octave
// for some edge, faded in over 2 ms and out as (1 - t) to the power `decay`.
void Tone(const TSine& sine, std::vector<float>& out, size_t at, double seconds, double from, double to,
          double level, int decay) {
  const size_t n = Length(seconds);
  if (out.size() < at + n) out.resize(at + n, 0.0f);
  const size_t attack = Length(0.002);
  double turns = 0;
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(n);
    turns += (from + (to - from) * t) / SoundRate;
    double fade = i < attack ? static_cast<double>(i) / static_cast<double>(attack) : 1.0;
    for (int d = 0; d < decay; ++d) fade *= 1.0 - t;
    out[at + i] += static_cast<float>(level * fade * (sine(turns) + 0.3 * sine(2 * turns)));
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
  const TSine sine;
  const auto tone = [&sine](std::vector<float>& out, size_t at, double seconds, double from, double to,
                            double level, int decay) {
    Tone(sine, out, at, seconds, from, to, level, decay);
  };
  std::vector<float> w;
  // A catch: three rising notes, a bright chime.
  tone(w, 0, 0.09, 1319, 1319, 0.22, 2);
  tone(w, Length(0.06), 0.09, 1661, 1661, 0.22, 2);
  tone(w, Length(0.12), 0.18, 1976, 1976, 0.24, 2);
  Pcm_[static_cast<size_t>(TSound::Catch)] = Pcm(w);

  // A ram: a dull knock falling in pitch, in a burst of noise.
  w.clear();
  tone(w, 0, 0.16, 150, 55, 0.40, 2);
  Noise(w, 0, 0.12, 0.25, 0.55);
  Pcm_[static_cast<size_t>(TSound::Ram)] = Pcm(w);

  // The nitro: a rushing whoosh that climbs.
  w.clear();
  tone(w, 0, 0.45, 180, 720, 0.16, 1);
  Noise(w, 0, 0.45, 0.6, 0.35);
  Pcm_[static_cast<size_t>(TSound::Nitro)] = Pcm(w);

  // A second of the last five: a short high blip.
  w.clear();
  tone(w, 0, 0.05, 1760, 1760, 0.25, 3);
  Pcm_[static_cast<size_t>(TSound::Tick)] = Pcm(w);

  // The end: three falling notes, the last held.
  w.clear();
  tone(w, 0, 0.20, 784, 784, 0.25, 1);
  tone(w, Length(0.20), 0.20, 659, 659, 0.25, 1);
  tone(w, Length(0.40), 0.55, 523, 500, 0.28, 2);
  Pcm_[static_cast<size_t>(TSound::GameOver)] = Pcm(w);
}

void TSoundMixer::Mix(std::span<int16_t> out) {
  if (Clear_.exchange(false, std::memory_order_relaxed)) Position_.fill(Idle);
  const uint32_t asked = Pending_.exchange(0, std::memory_order_relaxed);
  for (size_t s = 0; s < SoundCount; ++s)
    if (asked & EventOf(static_cast<TSound>(s))) Position_[s] = 0;

  std::fill(out.begin(), out.end(), int16_t{0});
  bool sounded = false;
  for (size_t s = 0; s < SoundCount; ++s) {
    if (Position_[s] == Idle) continue;
    sounded = true;
    const std::span<const int16_t> pcm = Bank_.Samples(static_cast<TSound>(s));
    const size_t n = std::min(out.size(), pcm.size() - Position_[s]);
    for (size_t i = 0; i < n; ++i)
      out[i] = static_cast<int16_t>(std::clamp(out[i] + pcm[Position_[s] + i], -32768, 32767));
    Position_[s] += n;
    if (Position_[s] >= pcm.size()) Position_[s] = Idle;
  }
  Quiet_ = sounded ? 0 : std::min<size_t>(Quiet_ + out.size(), SoundRate);
}

bool TSoundMixer::MayStop(bool hushed) const {
  if (Asked() || Clear_.load(std::memory_order_relaxed)) return false;
  return Quiet_ >= (hushed ? 1 : size_t{SoundRate});
}

void TSoundMixer::Clear() {
  Pending_.store(0, std::memory_order_relaxed);
  Clear_.store(true, std::memory_order_relaxed);
}

}  // namespace kestrix
