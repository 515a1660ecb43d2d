#include "replayfolder.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "replay.h"
#include "replayfile.h"

namespace kestrix {

namespace fs = std::filesystem;

namespace {

// The key a file's name begins with; false for a file that is not a kept replay.
bool KeyOf(const fs::path& path, uint64_t& key) {
  if (path.extension() != ".kxr") return false;
  const std::string stem = path.stem().string();
  const auto [end, ec] = std::from_chars(stem.data(), stem.data() + stem.size(), key);
  return ec == std::errc() && end != stem.data() && end < stem.data() + stem.size() && *end == '-';
}

}  // namespace

std::string TReplayFolder::Put(std::span<const uint8_t> replay, const std::string&,
                               int32_t score) {
  std::error_code ec;
  fs::create_directories(Folder_, ec);
  if (ec) return "Cannot keep the replay: " + ec.message();
  // Keyed by the time it was kept: in order, and after any key already here.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  uint64_t key = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  std::vector<TItem> items;
  if (List(items))
    for (const TItem& item : items) key = std::max(key, item.Key + 1);
  const fs::path path = fs::path(Folder_) / (std::to_string(key) + "-" + std::to_string(score) + ".kxr");
  if (const std::string error = WriteReplayFile(path.string(), replay); !error.empty())
    return "Cannot keep the replay: " + error;
  return {};
}

bool TReplayFolder::List(std::vector<TItem>& items) {
  std::error_code ec;
  if (!fs::exists(Folder_, ec)) return !ec;
  for (const auto& e : fs::directory_iterator(Folder_, ec)) {
    uint64_t key = 0;
    if (!KeyOf(e.path(), key) || !e.is_regular_file(ec)) continue;
    std::vector<uint8_t> bytes;
    TReplayFile file;
    // A file that does not read is no entry's game, and is left alone.
    if (!ReadReplayFile(e.path().string(), bytes).empty() || !ReadReplay(bytes, file).empty())
      continue;
    items.push_back({key, file.Header.Name, file.Header.Score});
  }
  return !ec;
}

std::string TReplayFolder::PathOf(uint64_t key) const {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(Folder_, ec)) {
    uint64_t k = 0;
    if (KeyOf(e.path(), k) && k == key) return e.path().string();
  }
  return {};
}

bool TReplayFolder::Get(uint64_t key, std::vector<uint8_t>& replay) {
  const std::string path = PathOf(key);
  return !path.empty() && ReadReplayFile(path, replay).empty();
}

void TReplayFolder::Remove(uint64_t key) {
  const std::string path = PathOf(key);
  std::error_code ec;
  if (!path.empty()) fs::remove(path, ec);
}

}  // namespace kestrix
