// Replays as files, for the command line and the desktop: read one whole
// (never more than a replay may hold), check one and say how it went.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "replay.h"
#include "replayplayer.h"

namespace kestrix {

// A replay's bytes played again without a window, as fast as the machine
// goes: what `kestrix --verify` and the world table's server both judge by.
struct TReplayCheck {
  std::string Error;  // the bytes are no replay: the player's message
  TReplayHeader Header;
  TReplayResult Result;
};
TReplayCheck CheckReplay(std::span<const uint8_t> bytes);

// Reads the file's bytes; returns the message the player sees, or an empty one.
std::string ReadReplayFile(const std::string& path, std::vector<uint8_t>& bytes);

// Writes the bytes to `path` whole or not at all: into "path.part" first,
// then in its place, so that what was there stays until the new file is
// complete. Returns why it could not, or an empty string.
std::string WriteReplayFile(const std::string& path, std::span<const uint8_t> bytes);

// Plays the replay in `path` as fast as the machine goes and prints its final
// score, its frames and whether every second's checksum matched. Returns the
// process's exit status: 0 only when every second matched.
int VerifyReplayFile(const std::string& path, std::FILE* out, std::FILE* err);

}  // namespace kestrix
