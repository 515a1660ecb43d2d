// A replay: everything a game read from its platform, so that the same game
// can be played again, frame for frame, on any processor. The world is a pure
// function of those readings (the frame starts' ticks, the keys the game
// looks at, the menu commands and the clock seeds) and of the little state
// that earlier games leave behind (the frame dividers, the speed setting, a
// camera preset chosen before the first game).
//
// The file, all numbers little-endian:
//
//   "KXRP"  format version (u16)  rules version (u16)
//   final score (i32)  frames (u32)  seconds (u32)
//   name length (u8)  name (that many bytes, the table's character set)
//   clock seed (u64)  first frame's tick (u32)  frame dividers 1..20 (u8 each)
//   flags (u8: 1 = device independent speed)  camera preset (u8: 0, 1..4)
//   format 2 only: challenge day (u32: days since 1970-01-01 UTC, or
//     0xFFFFFFFF when the first world is the classic game's; with a day the
//     clock seed is the day's world seed)
//   then one chunk a second of play:
//     frames (LEB128)  checksum (u32)  payload bytes (LEB128)  payload
//
// A chunk ends where the frame counter passes a whole second (the game's own
// test), and the last one with the game. Its checksum covers the world as the
// chunk leaves it (the integers of every object, the counters, the score,
// the nitros, the camera) and every reading the chunk served: a replay that
// another version of the rules plays differently, or a damaged file, is
// caught in the second in which it parts.
//
// The payload is a bit stream (least significant bit first), one code after
// another in the order the game met them:
//   0                        a frame that starts 11 ms after the one before
//   100 gamma(delta - 11)    a frame that starts later (a busy machine's)
//   101 gamma(delta + 1)     a frame that starts sooner (the first, at 0)
//   110 keys (16 bits)       the keys now down (ReplayKeys order)
//   111 item (4 bits) ...    a menu command (1 to 7, TReplayCommand), the
//                            window's close (8), a clock seed (9, then 64
//                            bits), the game-over text (10), Daily Challenge
//                            (11), a challenge's day (12, then 32 bits)
// and zero bits to fill the last byte.
//
// A classic game's replay is format 1, byte for byte as before the daily
// challenge; a replay with a challenge in it is format 2, which a build that
// knows no challenge refuses as a newer version's.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mainunit.h"

namespace kestrix {

inline constexpr uint16_t ReplayFormatVersion = 1;
// The format of a replay that plays a daily challenge.
inline constexpr uint16_t ReplayChallengeFormat = 2;
// The header's day of a replay whose first world is the classic game's.
inline constexpr uint32_t ReplayNoDay = 0xFFFFFFFF;
// The newest rules this build plays (the game's RulesVersion): a replay
// keeps the version it was played by, and is played by it again.
inline constexpr uint16_t ReplayRulesVersion = RulesVersion;

// The keys the game reads, in the order of the replay's key bits.
extern const std::array<uint8_t, 16> ReplayKeys;

// The most a replay may hold: far beyond any game, small enough that a
// hostile file cannot make the reader hold much.
inline constexpr size_t ReplayMaxBytes = size_t{64} << 20;
inline constexpr uint32_t ReplayMaxFrames = uint32_t{1} << 28;
// A name as the table keeps it (the name byte's limit): the same shortening
// in both, so a kept replay always finds its entry.
inline constexpr size_t ReplayMaxName = HiScoreMaxName;
static_assert(ReplayMaxName <= 255);
// Games started inside a game's last frame, one in another: a real player
// gets one or two deep.
inline constexpr int ReplayMaxNested = 8;
// The longest wait between two frames a replay may hold: far beyond any
// paused game or stalled machine (24 days); only a clock that ran backwards
// gives more, and such a game is not kept.
inline constexpr uint32_t ReplayMaxDelta = 0x7FFFFFFF;
// The most frames a second may hold: at FrameTicks a frame, the frames of
// 1000 ms and the first of the second, and the short first frames of games
// started inside a last frame.
inline constexpr uint32_t ReplayMaxChunkFrames = 1000 / FrameTicks + 1 + ReplayMaxNested;

// Where the header's first numbers stand in the file, for a reader that
// looks at one without reading the replay: the page shows the score of a
// run it sends.
namespace ReplayHeaderAt {
inline constexpr int Format = 4;
inline constexpr int Rules = 6;
inline constexpr int Score = 8;
inline constexpr int Frames = 12;
inline constexpr int Seconds = 16;
}  // namespace ReplayHeaderAt

struct TReplayHeader {
  uint16_t Format = ReplayFormatVersion;
  uint16_t Rules = ReplayRulesVersion;
  int32_t Score = 0;
  uint32_t Frames = 0;
  uint32_t Seconds = 0;
  std::string Name;  // empty unless the game entered the high-score table
  uint64_t Seed = 0;
  uint32_t FirstTick = 0;
  std::array<uint8_t, 21> Dividers{};  // [1..20] as Counters[1..20]
  bool DeviceIndependentSpeed = false;
  uint8_t Camera = 0;
  // Format 2: the day whose challenge the first world is, or NoChallenge.
  int32_t Challenge = NoChallenge;
};

// The menu commands a replay keeps, by numbers of the file's own. They are
// fixed for ever: TMenuCommand may be renumbered or grow, a replay written
// today must mean the same to every later build.
enum class TReplayCommand : uint8_t {
  NewGame = 1,
  Quit = 2,
  Camera1 = 3,
  Camera2 = 4,
  Camera3 = 5,
  Camera4 = 6,
  DeviceIndependentSpeed = 7,
  DailyChallenge = 11,
};

struct TReplayCommandPair {
  TMenuCommand Menu;
  TReplayCommand Replay;
};
// The commands that change the world; the dialogs' change nothing of it and
// are not kept.
inline constexpr std::array<TReplayCommandPair, 8> ReplayCommands{{
    {TMenuCommand::NewGame, TReplayCommand::NewGame},
    {TMenuCommand::Quit, TReplayCommand::Quit},
    {TMenuCommand::Camera1, TReplayCommand::Camera1},
    {TMenuCommand::Camera2, TReplayCommand::Camera2},
    {TMenuCommand::Camera3, TReplayCommand::Camera3},
    {TMenuCommand::Camera4, TReplayCommand::Camera4},
    {TMenuCommand::DeviceIndependentSpeed, TReplayCommand::DeviceIndependentSpeed},
    {TMenuCommand::DailyChallenge, TReplayCommand::DailyChallenge},
}};

// The replay's number of a menu command; 0 for a command a replay does not keep.
constexpr uint8_t ReplayNumberOf(TMenuCommand command) {
  for (const TReplayCommandPair& p : ReplayCommands)
    if (p.Menu == command) return static_cast<uint8_t>(p.Replay);
  return 0;
}
// The menu command of a replay's number; false for a number no replay holds.
constexpr bool MenuCommandOf(uint64_t number, TMenuCommand& command) {
  for (const TReplayCommandPair& p : ReplayCommands)
    if (static_cast<uint8_t>(p.Replay) == number) {
      command = p.Menu;
      return true;
    }
  return false;
}

// Each number once, each command once, both ways: a pair lost or doubled in
// an edit does not build.
constexpr bool ReplayCommandsRoundTrip() {
  for (const TReplayCommandPair& p : ReplayCommands) {
    TMenuCommand c{};
    const auto n = static_cast<uint8_t>(p.Replay);
    if (!MenuCommandOf(n, c) || c != p.Menu || ReplayNumberOf(c) != n) return false;
  }
  for (size_t i = 0; i < ReplayCommands.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (ReplayCommands[i].Menu == ReplayCommands[j].Menu ||
          ReplayCommands[i].Replay == ReplayCommands[j].Replay)
        return false;
  return true;
}
static_assert(ReplayCommandsRoundTrip());

// The camera preset a header keeps (1 to 4) of a command; 0 for another.
constexpr uint8_t CameraPresetOf(TMenuCommand command) {
  const uint8_t n = ReplayNumberOf(command);
  const auto first = static_cast<uint8_t>(TReplayCommand::Camera1);
  return n >= first && n < first + 4 ? static_cast<uint8_t>(n - first + 1) : 0;
}
// The command of a preset kept in a header (1 to 4).
constexpr TMenuCommand CameraPresetCommand(uint8_t preset) {
  TMenuCommand c = TMenuCommand::Camera1;
  MenuCommandOf(static_cast<uint8_t>(TReplayCommand::Camera1) + preset - 1u, c);
  return c;
}
static_assert(CameraPresetCommand(CameraPresetOf(TMenuCommand::Camera3)) == TMenuCommand::Camera3);

// The payload's other items.
enum class TReplayItem : uint8_t {
  Close = 8,
  Seed = 9,
  GameOver = 10,
  Day = 12,
};

struct TReplayChunk {
  uint32_t Frames = 0;
  uint32_t Checksum = 0;
  std::span<const uint8_t> Payload;
};

// Writes and reads the bit stream of the payload.
class TBitWriter {
 public:
  explicit TBitWriter(std::vector<uint8_t>& out) : Out_(out) {}
  void Put(uint64_t value, int bits);
  void PutGamma(uint64_t value);  // value >= 1
  size_t Bits() const { return Bits_; }
  void Clear() {
    Out_.clear();
    Bits_ = 0;
  }

 private:
  std::vector<uint8_t>& Out_;
  size_t Bits_ = 0;
};

class TBitReader {
 public:
  explicit TBitReader(std::span<const uint8_t> in = {}) : In_(in) {}
  // False when the stream ends first.
  bool Get(int bits, uint64_t& value);
  bool GetGamma(uint64_t& value);
  size_t Left() const { return In_.size() * 8 - Pos_; }
  size_t Position() const { return Pos_; }
  // True when only the zero bits that fill the last byte are left.
  bool AtEnd() const;

 private:
  std::span<const uint8_t> In_;
  size_t Pos_ = 0;
};

// One decoded code of the payload.
struct TReplayCode {
  enum class TKind { Frame, Keys, Command, Close, Seed, GameOver, Day } Kind = TKind::Frame;
  uint32_t Delta = FrameTicks;  // Frame: ticks since the frame before
  uint16_t Keys = 0;    // Keys
  int32_t Command = 0;  // Command: the replay's number (TReplayCommand)
  uint64_t Seed = 0;    // Seed
  uint32_t Day = 0;     // Day: a challenge's, days since 1970-01-01
};

// Reads the next code; false with a damaged stream.
bool ReadCode(TBitReader& in, TReplayCode& code);
void WriteCode(TBitWriter& out, const TReplayCode& code);

// A replay read and checked for shape (not yet played): the header and the
// chunks, which point into the bytes given.
struct TReplayFile {
  TReplayHeader Header;
  std::vector<TReplayChunk> Chunks;
};

// Reads a replay's bytes. Returns the message the player sees (empty when the
// replay is whole): anything damaged, cut short, oversized or hostile, and
// anything the recorder never writes, is refused here, and nothing in it can
// make the reader misbehave. A replay of rules newer than `newestRules` (this
// build's, but for tests) is refused as a newer version's. Refused or not,
// the header's numbers up to its seconds are in `file.Header` wherever the
// bytes hold them.
std::string ReadReplay(std::span<const uint8_t> bytes, TReplayFile& file,
                       uint16_t newestRules = ReplayRulesVersion);

// The message for a replay of rules this build does not know.
inline constexpr const char* NewerReplayMessage =
    "This replay was made by a newer version of Kestrix";

// The bytes of a replay, from its header and its chunks.
std::vector<uint8_t> WriteReplay(const TReplayHeader& header, std::span<const uint8_t> chunks);
// Appends one chunk as the file holds it.
void AppendChunk(std::vector<uint8_t>& out, uint32_t frames, uint32_t checksum,
                 std::span<const uint8_t> payload);

// What every second's checksum covers: the world's integers, not the picture
// (a replay is checked without one). The angles show in the positions they
// steer; the camera's, which steer nothing, in the keys the readings hold.
uint64_t WorldHash(const TForm1& form);

// The mixing of the readings into a chunk's checksum.
inline uint64_t MixHash(uint64_t hash, uint64_t value) {
  for (int i = 0; i < 8; ++i) hash = (hash ^ ((value >> (8 * i)) & 0xFF)) * 1099511628211ull;
  return hash;
}
inline constexpr uint64_t HashStart = 14695981039346656037ull;
inline uint32_t FoldHash(uint64_t hash) {
  return static_cast<uint32_t>(hash ^ (hash >> 32));
}
uint64_t MixCode(uint64_t hash, const TReplayCode& code);
// A chunk's checksum: the world as the chunk leaves it, and what it read.
uint32_t ChunkChecksum(const TForm1& form, uint64_t readings);

// The key bits of a snapshot, and a snapshot from them.
uint16_t PackKeys(const std::array<uint8_t, 256>& keys);
void UnpackKeys(uint16_t bits, std::array<uint8_t, 256>& keys);

// The default file name for a replay: "kestrix-<score>-<yyyy>-<mm>-<dd>.kxr".
std::string ReplayFileName(int32_t score, int year, int month, int day);

}  // namespace kestrix
