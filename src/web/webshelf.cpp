/*
 * Keeps replays in the page's store by calling its JavaScript, where the asynchronous calls
 * suspend the C++ until the page's promise settles. Listing and fetching take two steps: the
 * awaited call leaves its result in the page and returns a size, then plain calls copy that result
 * into memory sized from it. The copying calls therefore rely on the awaited call having just
 * succeeded.
 */
#include "webshelf.h"

#include <emscripten.h>

namespace kestrix {

namespace {

// Far beyond any game (a minute takes a few kilobytes) and well inside the
// page's memory.
constexpr int MaxKept = 2 << 20;

// The bodies are the page's JavaScript, which clang-format would break.
// clang-format off
EM_ASYNC_JS(int, kx_shelf_put,
            (const uint8_t* bytes, int length, const char* name, int nameLength, int score), {
  const error = await KX.shelfPut(HEAPU8.slice(bytes, bytes + length), KX.text(name, nameLength), score);
  if (error) console.error(error);
  return error ? 1 : 0;
});
EM_ASYNC_JS(int, kx_shelf_list, (), { return await KX.shelfList(); });
// A key crosses as a double, JavaScript's number, which holds whole numbers exactly up to 2^53.
EM_JS(double, kx_shelf_key, (int i), { return KX.shelfItems[i].key; });
EM_JS(int, kx_shelf_score, (int i), { return KX.shelfItems[i].score; });
EM_JS(int, kx_shelf_name_length, (int i), { return KX.shelfItems[i].name.length; });
// Copies the name's bytes with no terminator or bounds check, so `out` must already have room for
// kx_shelf_name_length(i) bytes.
EM_JS(void, kx_shelf_name, (int i, char* out), { HEAPU8.set(KX.shelfItems[i].name, out); });
EM_ASYNC_JS(int, kx_shelf_get, (double key), { return await KX.shelfGet(key); });
EM_JS(void, kx_shelf_take, (uint8_t* out), { HEAPU8.set(KX.shelfBytes, out); });
EM_ASYNC_JS(void, kx_shelf_remove, (double key), { await KX.shelfRemove(key); });
// clang-format on

}  // namespace

std::string TIndexedDbShelf::Put(std::span<const uint8_t> replay, const std::string& name,
                                 int32_t score) {
  // The browser's reason is on its console.
  if (kx_shelf_put(replay.data(), static_cast<int>(replay.size()), name.data(),
                   static_cast<int>(name.size()), score) == 0)
    return {};
  return "Cannot keep the replay";
}

bool TIndexedDbShelf::List(std::vector<TItem>& items) {
  const int count = kx_shelf_list();
  // A negative count is a failed listing and leaves `items` untouched; zero is an empty shelf and
  // succeeds.
  if (count < 0) return false;
  for (int i = 0; i < count; ++i) {
    TItem item;
    item.Key = static_cast<uint64_t>(kx_shelf_key(i));
    item.Score = kx_shelf_score(i);
    item.Name.resize(static_cast<size_t>(kx_shelf_name_length(i)));
    kx_shelf_name(i, item.Name.data());
    items.push_back(std::move(item));
  }
  return true;
}

bool TIndexedDbShelf::Get(uint64_t key, std::vector<uint8_t>& replay) {
  const int length = kx_shelf_get(static_cast<double>(key));
  // Checked before the resize, so neither a failure's negative length nor more than 2 MiB (2097152
  // bytes) is allocated.
  if (length < 0 || length > MaxKept) return false;
  replay.resize(static_cast<size_t>(length));
  kx_shelf_take(replay.data());
  return true;
}

void TIndexedDbShelf::Remove(uint64_t key) { kx_shelf_remove(static_cast<double>(key)); }

}  // namespace kestrix
