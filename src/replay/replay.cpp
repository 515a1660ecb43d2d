#include "replay.h"

#include <algorithm>
#include <string>
#include <utility>

#include "mainunit.h"

namespace kestrix {

const std::array<uint8_t, 16> ReplayKeys = {
    vk::Return,      vk::Control,     vk::Space,       vk::Left,
    vk::Up,          vk::Right,       vk::Down,        vk::P,
    vk::Numpad0 + 1, vk::Numpad0 + 2, vk::Numpad0 + 3, vk::Numpad0 + 4,
    vk::Numpad0 + 5, vk::Numpad0 + 6, vk::Numpad0 + 7, vk::Numpad0 + 8,
};

// ------------------------------------------------------------------ bit stream

void TBitWriter::Put(uint64_t value, int bits) {
  for (int i = 0; i < bits; ++i) {
    if (Bits_ % 8 == 0) Out_.push_back(0);
    if ((value >> i) & 1) Out_.back() = static_cast<uint8_t>(Out_.back() | (1u << (Bits_ % 8)));
    ++Bits_;
  }
}

// Elias gamma: as many zeros as the value has bits after its top one, then
// the value from its top bit down. Small values cost little, any value fits.
void TBitWriter::PutGamma(uint64_t value) {
  int top = 63;
  while (top > 0 && !((value >> top) & 1)) --top;
  Put(0, top);
  for (int i = top; i >= 0; --i) Put((value >> i) & 1, 1);
}

bool TBitReader::Get(int bits, uint64_t& value) {
  if (Left() < static_cast<size_t>(bits)) return false;
  value = 0;
  for (int i = 0; i < bits; ++i, ++Pos_)
    if ((In_[Pos_ / 8] >> (Pos_ % 8)) & 1) value |= uint64_t{1} << i;
  return true;
}

bool TBitReader::GetGamma(uint64_t& value) {
  int zeros = 0;
  uint64_t bit = 0;
  while (true) {
    if (!Get(1, bit)) return false;
    if (bit) break;
    if (++zeros > 63) return false;
  }
  value = 1;
  for (int i = 0; i < zeros; ++i) {
    if (!Get(1, bit)) return false;
    value = value << 1 | bit;
  }
  return true;
}

bool TBitReader::AtEnd() const {
  if (Left() >= 8) return false;
  for (size_t p = Pos_; p < In_.size() * 8; ++p)
    if ((In_[p / 8] >> (p % 8)) & 1) return false;
  return true;
}

// ------------------------------------------------------------------ the codes

bool ReadCode(TBitReader& in, TReplayCode& code) {
  using TKind = TReplayCode::TKind;
  uint64_t v = 0;
  if (!in.Get(1, v)) return false;
  if (v == 0) {
    code = {TKind::Frame, FrameTicks};
    return true;
  }
  uint64_t kind = 0;
  if (!in.Get(2, kind)) return false;
  switch (kind) {
    case 0b00: {  // 100: a late frame, by how late
      if (!in.GetGamma(v) || v > UINT32_MAX - FrameTicks) return false;
      code = {TKind::Frame, static_cast<uint32_t>(v + FrameTicks)};
      return true;
    }
    case 0b10: {  // 101: the second bit read is the low one
      // Only a frame sooner than the usual one is written so.
      if (!in.GetGamma(v) || v - 1 >= FrameTicks) return false;
      code = {TKind::Frame, static_cast<uint32_t>(v - 1)};
      return true;
    }
    case 0b01: {  // 110
      if (!in.Get(16, v)) return false;
      code = {};
      code.Kind = TKind::Keys;
      code.Keys = static_cast<uint16_t>(v);
      return true;
    }
    default: {  // 111
      if (!in.Get(4, v)) return false;
      code = {};
      if (TMenuCommand command; MenuCommandOf(v, command)) {
        code.Kind = TKind::Command;
        code.Command = static_cast<int32_t>(v);
        return true;
      }
      switch (static_cast<TReplayItem>(v)) {
        case TReplayItem::Close:
          code.Kind = TKind::Close;
          return true;
        case TReplayItem::Seed:
          code.Kind = TKind::Seed;
          return in.Get(64, code.Seed);
        case TReplayItem::GameOver:
          code.Kind = TKind::GameOver;
          return true;
        case TReplayItem::Day: {
          code.Kind = TKind::Day;
          if (!in.Get(32, v) || !IsChallengeDay(static_cast<int64_t>(v))) return false;
          code.Day = static_cast<uint32_t>(v);
          return true;
        }
      }
      return false;
    }
  }
}

void WriteCode(TBitWriter& out, const TReplayCode& code) {
  using TKind = TReplayCode::TKind;
  switch (code.Kind) {
    case TKind::Frame:
      if (code.Delta == FrameTicks) {
        out.Put(0, 1);
      } else if (code.Delta > FrameTicks) {
        out.Put(0b001, 3);
        out.PutGamma(code.Delta - FrameTicks);
      } else {
        out.Put(0b101, 3);
        out.PutGamma(uint64_t{code.Delta} + 1);
      }
      return;
    case TKind::Keys:
      out.Put(0b011, 3);
      out.Put(code.Keys, 16);
      return;
    case TKind::Command:
      out.Put(0b111, 3);
      out.Put(static_cast<uint64_t>(code.Command), 4);
      return;
    case TKind::Close:
      out.Put(0b111, 3);
      out.Put(static_cast<uint64_t>(TReplayItem::Close), 4);
      return;
    case TKind::Seed:
      out.Put(0b111, 3);
      out.Put(static_cast<uint64_t>(TReplayItem::Seed), 4);
      out.Put(code.Seed, 64);
      return;
    case TKind::GameOver:
      out.Put(0b111, 3);
      out.Put(static_cast<uint64_t>(TReplayItem::GameOver), 4);
      return;
    case TKind::Day:
      out.Put(0b111, 3);
      out.Put(static_cast<uint64_t>(TReplayItem::Day), 4);
      out.Put(code.Day, 32);
      return;
  }
}

// -------------------------------------------------------------------- the file

namespace {

constexpr uint8_t Magic[4] = {'K', 'X', 'R', 'P'};

class TByteReader {
 public:
  explicit TByteReader(std::span<const uint8_t> in) : In_(in) {}
  bool Get(int bytes, uint64_t& value) {
    if (In_.size() - Pos_ < static_cast<size_t>(bytes)) return false;
    value = 0;
    for (int i = 0; i < bytes; ++i) value |= uint64_t{In_[Pos_++]} << (8 * i);
    return true;
  }
  bool GetVarint(uint32_t& value) {
    uint64_t v = 0;
    for (int i = 0; i < 5; ++i) {
      if (Pos_ >= In_.size()) return false;
      const uint8_t b = In_[Pos_++];
      v |= uint64_t{b & 0x7Fu} << (7 * i);
      if (!(b & 0x80)) {
        if (v > UINT32_MAX) return false;
        value = static_cast<uint32_t>(v);
        return true;
      }
    }
    return false;
  }
  bool Take(size_t bytes, std::span<const uint8_t>& out) {
    if (In_.size() - Pos_ < bytes) return false;
    out = In_.subspan(Pos_, bytes);
    Pos_ += bytes;
    return true;
  }
  bool AtEnd() const { return Pos_ == In_.size(); }

 private:
  std::span<const uint8_t> In_;
  size_t Pos_ = 0;
};

void PutBytes(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutVarint(std::vector<uint8_t>& out, uint32_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

std::string DamagedAt(size_t second) {
  return "The replay is damaged at second " + std::to_string(second);
}

constexpr const char* Cut = "The replay is damaged or cut short";

// The header. Its numbers up to the game's length are all read before any
// is judged, so that a replay refused for another fault still shows the
// length it claims: the world table turns away a game too long by that.
std::string ReadHeader(TByteReader& in, size_t size, TReplayHeader& h, uint16_t newestRules) {
  uint64_t format = 0, rules = 0, score = 0, frames = 0, seconds = 0;
  // Their widths never shrink: once one is missing, so is every one after it.
  const bool hasFormat = in.Get(2, format);
  const bool hasRules = in.Get(2, rules);
  const bool hasLength = in.Get(4, score) && in.Get(4, frames) && in.Get(4, seconds);
  if (hasFormat) h.Format = static_cast<uint16_t>(format);
  if (hasRules) h.Rules = static_cast<uint16_t>(rules);
  if (hasLength) {
    h.Score = static_cast<int32_t>(static_cast<uint32_t>(score));
    h.Frames = static_cast<uint32_t>(frames);
    h.Seconds = static_cast<uint32_t>(seconds);
  }
  if (!hasFormat) return Cut;
  if (h.Format > ReplayChallengeFormat) return NewerReplayMessage;
  if (h.Format == 0) return Cut;
  if (!hasRules) return Cut;
  // Newer rules are not a damaged file, nor a game that differs: this build
  // cannot know them.
  if (h.Rules > newestRules) return NewerReplayMessage;
  if (h.Rules == 0) return Cut;
  if (!hasLength) return Cut;
  // A chunk takes seven bytes at least: a count beyond what the file can hold
  // is damage, and must not size anything. A game scores a catch a frame at
  // most, and never below nothing.
  if (h.Frames == 0 || h.Frames > ReplayMaxFrames || h.Seconds == 0 || h.Seconds > h.Frames ||
      h.Seconds > size / 7 || h.Score < 0 || static_cast<uint32_t>(h.Score) > h.Frames)
    return Cut;
  uint64_t v = 0;
  if (!in.Get(1, v)) return Cut;
  std::span<const uint8_t> name;
  if (!in.Take(static_cast<size_t>(v), name)) return Cut;
  // The table's names hold no control bytes.
  for (const uint8_t c : name)
    if (c < 32) return Cut;
  h.Name.assign(name.begin(), name.end());
  if (!in.Get(8, h.Seed)) return Cut;
  if (!in.Get(4, v)) return Cut;
  h.FirstTick = static_cast<uint32_t>(v);
  for (size_t i = 1; i <= 20; ++i) {
    if (!in.Get(1, v) || v >= i) return Cut;
    h.Dividers[i] = static_cast<uint8_t>(v);
  }
  if (!in.Get(1, v) || v > 1) return Cut;
  h.DeviceIndependentSpeed = v == 1;
  if (!in.Get(1, v) || v > 4) return Cut;
  h.Camera = static_cast<uint8_t>(v);
  if (h.Format == ReplayChallengeFormat) {
    if (!in.Get(4, v)) return Cut;
    if (v != ReplayNoDay) {
      // The day's world is built from the day alone: a seed that is not the
      // day's says the file was made by hand, or damaged.
      if (!IsChallengeDay(static_cast<int64_t>(v))) return Cut;
      h.Challenge = static_cast<int32_t>(v);
      if (h.Seed != ChallengeSeeds(h.Challenge).World) return Cut;
    }
  }
  return {};
}

// Every chunk is walked code by code here, so that playing it later meets
// nothing it cannot read; the frames' ticks are followed too, since a
// second ends exactly where the game's own test says it does.
std::string ReadChunks(TByteReader& in, TReplayFile& file) {
  const TReplayHeader& h = file.Header;
  const bool challenges = h.Format == ReplayChallengeFormat;
  uint64_t v = 0;
  uint64_t frames = 0;
  uint32_t tick = h.FirstTick;
  for (uint32_t second = 1; second <= h.Seconds; ++second) {
    TReplayChunk chunk;
    uint32_t length = 0;
    if (!in.GetVarint(chunk.Frames) || !in.Get(4, v) || !in.GetVarint(length) ||
        !in.Take(length, chunk.Payload))
      return second == 1 ? Cut : DamagedAt(second);
    chunk.Checksum = static_cast<uint32_t>(v);
    frames += chunk.Frames;
    if (chunk.Frames == 0 || chunk.Frames > ReplayMaxChunkFrames || frames > h.Frames)
      return DamagedAt(second);
    TBitReader bits(chunk.Payload);
    TReplayCode code;
    uint32_t seen = 0;
    // Zero bits fill the last byte; a zero is also the usual frame, so they
    // are fill only once the chunk's frames are all read. A chunk starts with
    // its first frame: what comes before a frame would belong to the second
    // before.
    while (seen < chunk.Frames || !bits.AtEnd()) {
      if (!ReadCode(bits, code)) return DamagedAt(second);
      if (seen == 0 && code.Kind != TReplayCode::TKind::Frame) return DamagedAt(second);
      // A classic replay was written before there were challenges.
      if (!challenges && (code.Kind == TReplayCode::TKind::Day ||
                          (code.Kind == TReplayCode::TKind::Command &&
                           code.Command == static_cast<int32_t>(TReplayCommand::DailyChallenge))))
        return DamagedAt(second);
      if (code.Kind != TReplayCode::TKind::Frame) continue;
      if (++seen > chunk.Frames || code.Delta > ReplayMaxDelta) return DamagedAt(second);
      const uint32_t previous = tick;
      tick += code.Delta;
      // The first frame of all starts the game, at its own tick; every other
      // passes a second's turn exactly when it starts a chunk.
      // A second that does not end where it should is the second's damage
      // (its frames' ticks, or its end), not the next one's.
      if (second == 1 && seen == 1) {
        if (code.Delta != 0) return DamagedAt(second);
      } else if (NewSecond(previous, tick) != (seen == 1)) {
        return DamagedAt(seen == 1 ? second - 1 : second);
      }
    }
    file.Chunks.push_back(chunk);
  }
  if (frames != h.Frames || !in.AtEnd()) return Cut;
  return {};
}

}  // namespace

std::string ReadReplay(std::span<const uint8_t> bytes, TReplayFile& file, uint16_t newestRules) {
  file = {};
  if (bytes.size() > ReplayMaxBytes) return "The replay is too large";
  if (bytes.size() < 4 || !std::equal(Magic, Magic + 4, bytes.begin()))
    return "This is not a Kestrix replay";
  TByteReader in(bytes.subspan(4));
  if (std::string error = ReadHeader(in, bytes.size(), file.Header, newestRules); !error.empty())
    return error;
  return ReadChunks(in, file);
}

void AppendChunk(std::vector<uint8_t>& out, uint32_t frames, uint32_t checksum,
                 std::span<const uint8_t> payload) {
  PutVarint(out, frames);
  PutBytes(out, checksum, 4);
  PutVarint(out, static_cast<uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
}

std::vector<uint8_t> WriteReplay(const TReplayHeader& h, std::span<const uint8_t> chunks) {
  std::vector<uint8_t> out;
  out.reserve(64 + h.Name.size() + chunks.size());
  for (const uint8_t m : Magic) out.push_back(m);
  PutBytes(out, h.Format, 2);
  PutBytes(out, h.Rules, 2);
  PutBytes(out, static_cast<uint32_t>(h.Score), 4);
  PutBytes(out, h.Frames, 4);
  PutBytes(out, h.Seconds, 4);
  const size_t name = std::min(h.Name.size(), ReplayMaxName);
  PutBytes(out, name, 1);
  out.insert(out.end(), h.Name.begin(), h.Name.begin() + static_cast<std::ptrdiff_t>(name));
  PutBytes(out, h.Seed, 8);
  PutBytes(out, h.FirstTick, 4);
  for (size_t i = 1; i <= 20; ++i) PutBytes(out, h.Dividers[i], 1);
  PutBytes(out, h.DeviceIndependentSpeed ? 1 : 0, 1);
  PutBytes(out, h.Camera, 1);
  if (h.Format == ReplayChallengeFormat)
    PutBytes(out, h.Challenge == NoChallenge ? ReplayNoDay : static_cast<uint32_t>(h.Challenge), 4);
  out.insert(out.end(), chunks.begin(), chunks.end());
  return out;
}

// -------------------------------------------------------------- the checksum

namespace {

uint64_t AddInt(uint64_t hash, int32_t v) {
  return MixHash(hash, static_cast<uint32_t>(v));
}

uint64_t AddObject(uint64_t h, const TGameObject& o) {
  for (const int32_t v : {o.X, o.Y, o.Z, o.VX, o.VY, o.VZ, o.RollRate, o.HeadingRate, o.SpinRate,
                          o.Speed, o.Kind})
    h = AddInt(h, v);
  return h;
}

}  // namespace

uint64_t WorldHash(const TForm1& f) {
  uint64_t h = HashStart;
  h = AddInt(h, f.Score);
  h = AddInt(h, f.Nitros);
  for (const int32_t c : f.Counters) h = AddInt(h, c);
  for (const int32_t v : {f.Camera.X, f.Camera.Y, f.Camera.Z, f.Camera.Distance, f.Camera.Reduction,
                          static_cast<int32_t>(f.DeviceIndependentSpeed),
                          static_cast<int32_t>(f.Running), static_cast<int32_t>(f.QuitRequested)})
    h = AddInt(h, v);
  h = AddObject(h, f.Car);
  h = AddObject(h, f.Target);
  h = AddObject(h, f.Arrow);
  for (const TGameObject& b : f.Blocks) h = AddObject(h, b);
  for (const auto& row : f.Grid)
    for (const TGameObject& m : row) h = AddObject(h, m);
  return h;
}

uint64_t MixCode(uint64_t hash, const TReplayCode& code) {
  hash = MixHash(hash, static_cast<uint64_t>(code.Kind));
  switch (code.Kind) {
    case TReplayCode::TKind::Frame:
      return MixHash(hash, code.Delta);
    case TReplayCode::TKind::Keys:
      return MixHash(hash, code.Keys);
    case TReplayCode::TKind::Command:
      return MixHash(hash, static_cast<uint32_t>(code.Command));
    case TReplayCode::TKind::Seed:
      return MixHash(hash, code.Seed);
    case TReplayCode::TKind::Day:
      return MixHash(hash, code.Day);
    default:
      return hash;
  }
}

uint32_t ChunkChecksum(const TForm1& form, uint64_t readings) {
  return FoldHash(MixHash(readings, WorldHash(form)));
}

uint16_t PackKeys(const std::array<uint8_t, 256>& keys) {
  uint16_t bits = 0;
  for (size_t i = 0; i < ReplayKeys.size(); ++i)
    if (keys[ReplayKeys[i]] > 1) bits = static_cast<uint16_t>(bits | (1u << i));
  return bits;
}

void UnpackKeys(uint16_t bits, std::array<uint8_t, 256>& keys) {
  keys.fill(0);
  for (size_t i = 0; i < ReplayKeys.size(); ++i)
    if ((bits >> i) & 1) keys[ReplayKeys[i]] = 0x80;
}

std::string ReplayFileName(int32_t score, int year, int month, int day) {
  std::string name = "kestrix-" + std::to_string(score);
  for (const auto& [value, width] : {std::pair{year, size_t{4}}, {month, size_t{2}}, {day, size_t{2}}}) {
    const std::string digits = std::to_string(value);
    name += '-';
    name.append(width - std::min(width, digits.size()), '0') += digits;
  }
  return name + ".kxr";
}

}  // namespace kestrix
