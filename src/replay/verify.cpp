// The replay check on its own, for processors the desktop does not run on:
// arm64 under qemu-user, wasm32 in node. The same as `kestrix --verify`.
//   replay_verify FILE
#include <cstdio>

#include "replayfile.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: replay_verify FILE\n");
    return 2;
  }
  return kestrix::VerifyReplayFile(argv[1], stdout, stderr);
}
