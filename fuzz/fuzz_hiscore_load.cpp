// Feeds arbitrary bytes to the high-score loader as the content of
// "hiscore.txt", then saves what loaded and loads the saved bytes again: the
// table must come back the same. The file calls are served from memory, and
// reads hand the bytes over in chunks of sizes drawn from the input itself,
// so that lines and line ends cross the reader's buffer refills anywhere.
#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "hiscoreunit.h"

namespace {

const uint8_t* Data;
size_t Size;
size_t Pos;
uint32_t Chunks;  // the chunk sizes' generator
std::string Saved;
constexpr int ReadFd = 1 << 20;
constexpr int WriteFd = ReadFd + 1;

int Open(const char*, int flags, unsigned) {
  if ((flags & O_TMPFILE) == O_TMPFILE) return errno = EOPNOTSUPP, -1;  // take the named path
  if (flags & O_WRONLY) {
    if (flags & O_CREAT) Saved.clear();
    return WriteFd;
  }
  Pos = 0;
  return ReadFd;
}
long Read(int, void* buf, unsigned long count) {
  Chunks = Chunks * 1103515245u + 12345u;
  size_t n = 1 + (Chunks >> 16) % 97;
  if (n > count) n = count;
  if (n > Size - Pos) n = Size - Pos;
  std::memcpy(buf, Data + Pos, n);
  Pos += n;
  return static_cast<long>(n);
}
long Write(int, const void* buf, unsigned long count) {
  Saved.append(static_cast<const char*>(buf), count);
  return static_cast<long>(count);
}
int Fsync(int) { return 0; }
int Close(int) { return 0; }
int Rename(const char*, const char*) { return 0; }

void Feed(const uint8_t* data, size_t size) {
  Data = data;
  Size = size;
  Chunks = size > 0 ? data[0] : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrix::TFileCalls& calls = kestrix::FileCalls();
  calls = {Open, Read, Write, Fsync, Close, Rename};
  Feed(data, size);
  kestrix::THiScoreTable table;
  try {
    table.LoadScores();
  } catch (const kestrix::THiScoreError&) {
  }
  // What loaded must save to the same ranks: names never hold a line end.
  for (const std::string& name : table.Names)
    if (name.find('\r') != std::string::npos || name.find('\x1a') != std::string::npos)
      __builtin_trap();
  if (table.LoadFailedOnExistingFile()) return 0;  // never written back

  table.SaveScores();  // reads the same bytes again under the lock, writes Saved
  const std::string saved = Saved;
  if (saved != kestrix::FormatScores(table.Names, table.Scores)) __builtin_trap();
  Feed(reinterpret_cast<const uint8_t*>(saved.data()), saved.size());
  kestrix::THiScoreTable again;
  again.LoadScores();  // a saved table always loads whole
  if (again.Names != table.Names || again.Scores != table.Scores) __builtin_trap();
  return 0;
}
