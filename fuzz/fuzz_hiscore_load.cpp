// Feeds arbitrary bytes to the high-score loader as the content of
// "hiscore.txt". The file calls are served from memory, so every run
// exercises the line reader and the score conversion only.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "hiscoreunit.h"

namespace {

const uint8_t* Data;
size_t Size;
size_t Pos;
constexpr int FakeFd = 1 << 20;

int Open(const char*, int, unsigned) {
  Pos = 0;
  return FakeFd;
}
long Read(int, void* buf, unsigned long count) {
  const size_t n = count < Size - Pos ? count : Size - Pos;
  std::memcpy(buf, Data + Pos, n);
  Pos += n;
  return static_cast<long>(n);
}
int Close(int) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Data = data;
  Size = size;
  kestrix::TFileCalls& calls = kestrix::FileCalls();
  calls.Open = Open;
  calls.Read = Read;
  calls.Close = Close;
  kestrix::THiScoreTable table;
  try {
    table.LoadScores();
  } catch (const kestrix::THiScoreError&) {
  }
  // What loaded must save to the same ranks: names never hold a line end.
  for (const std::string& name : table.Names)
    if (name.find('\r') != std::string::npos || name.find('\x1a') != std::string::npos) __builtin_trap();
  return 0;
}
