/*
 * Carries a replay between disk and player. The verify path loads the bytes, has them checked for
 * shape and only then plays them, and each stage runs only if the one before gave an empty error
 * string. Writing is separate and goes through a temporary neighbour of the target.
 */
#include "replayfile.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "replayplayer.h"

namespace kestrix {

std::string ReadReplayFile(const std::string& path, std::vector<uint8_t>& bytes) {
  bytes.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return "Cannot open " + path + ": " + std::strerror(errno);
  // One byte past the most a replay may hold is enough to refuse it.
  constexpr size_t Block = size_t{1} << 16;
  while (bytes.size() <= ReplayMaxBytes) {
    const size_t had = bytes.size();
    bytes.resize(had + Block);
    in.read(reinterpret_cast<char*>(bytes.data() + had), static_cast<std::streamsize>(Block));
    // A short read leaves less than a block: 70000 bytes arrive as 65536, then 4464, and the
    // buffer is trimmed to fit.
    bytes.resize(had + static_cast<size_t>(in.gcount()));
    if (!in) break;
  }
  // Reaching the end also sets the fail bit, so only the bad bit counts as an error here.
  if (in.bad()) return "Cannot read " + path;
  return {};
}

std::string WriteReplayFile(const std::string& path, std::span<const uint8_t> bytes) {
  const std::string part = path + ".part";
  std::error_code ec;
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open or write also shows here, since the stream keeps its error state.
    if (!out.flush()) {
      std::filesystem::remove(part, ec);
      return "the disk refused it";
    }
  }
  // The inner block has closed the stream by now, so the finished file is what gets renamed.
  std::filesystem::rename(part, path, ec);
  return ec ? ec.message() : std::string();
}

TReplayCheck CheckReplay(std::span<const uint8_t> bytes) {
  TReplayCheck check;
  TReplayFile file;
  check.Error = ReadReplay(bytes, file);
  // A refused replay leaves the check's header and result at their defaults.
  if (!check.Error.empty()) return check;
  check.Header = file.Header;
  // A game of its own, sharing nothing: any number of checks may run at once.
  check.Result = TReplayPlayer(file).Run();
  return check;
}

int VerifyReplayFile(const std::string& path, std::FILE* out, std::FILE* err) {
  std::vector<uint8_t> bytes;
  std::string error = ReadReplayFile(path, bytes);
  TReplayCheck check;
  if (error.empty()) {
    check = CheckReplay(bytes);
    error = check.Error;
  }
  if (!error.empty()) {
    std::fprintf(err, "%s: %s\n", path.c_str(), error.c_str());
    // Status 2 means nothing was played; 1 means it played but did not match.
    return 2;
  }
  const TReplayResult& result = check.Result;
  std::fprintf(out, "score %d", result.Score);
  if (result.Challenge != NoChallenge) {
    const std::array<char, 10> day = ChallengeDayText(result.Challenge);
    // The array has no room for a terminator after ten characters, so the precision bounds the
    // read.
    std::fprintf(out, " challenge %.10s", day.data());
  }
  std::fprintf(out, "\nframes %u\n", result.Frames);
  if (result.Matched) {
    std::fprintf(out, "every second matched (%u seconds)\n", result.Seconds);
    return 0;
  }
  std::fprintf(out, "%s\n", result.Message.c_str());
  return 1;
}

}  // namespace kestrix
