#include "webstore.h"

#include <emscripten.h>

#include <algorithm>
#include <cstdint>

#include "hiscoreunit.h"

namespace kestrix {

namespace {

// The page's side answers with a store error kind (TStoreError's numbers),
// and for Io the system-like error number above it, times 16; the bytes wait
// in the page until taken.
// A snapshot number other than 0 keeps what the read found for its swap.
EM_ASYNC_JS(int, kx_store_read, (int snapshot), { return await KX.storeRead(snapshot); });
EM_JS(int, kx_store_length, (), { return KX.storeBytes ? KX.storeBytes.length : 0; });
EM_JS(void, kx_store_take, (char* out, int length),
      { HEAPU8.set(KX.storeBytes.subarray(0, length), out); });
// The write of an update: only if the file is still what the update's own
// read found (any read may come between the two); -1 (Changed) where
// another tab wrote it meanwhile.
EM_ASYNC_JS(int, kx_store_swap, (const char* bytes, int length, int snapshot), {
  return await KX.storeSwap(HEAPU8.slice(bytes, bytes + length), snapshot);
});
EM_JS(void, kx_store_forget, (int snapshot), { KX.storeForget(snapshot); });
constexpr int Changed = -1;
// Each try that finds the file changed follows another tab's finished save:
// more than a few of them in a row is a tab that saves and saves again.
constexpr int MaxTries = 20;
// Two seconds at most, as a desktop game waits for another's save.
EM_ASYNC_JS(int, kx_store_lock, (), { return await KX.storeLock(2000); });
EM_JS(void, kx_store_unlock, (), { KX.storeUnlock(); });

TStoreStatus Status(int error) {
  return {static_cast<TStoreError>(error & 15), error >> 4};
}

TStoreStatus ReadFile(std::string& bytes, size_t limit, int snapshot) {
  bytes.clear();
  const int error = kx_store_read(snapshot);
  if (error != 0) return Status(error);
  const size_t length = std::min(static_cast<size_t>(kx_store_length()), limit);
  bytes.resize(length);
  kx_store_take(bytes.data(), static_cast<int>(length));
  return {};
}

// Each update's read its own number, never 0.
int NextSnapshot() {
  static int last = 0;
  last = last == INT32_MAX ? 1 : last + 1;
  return last;
}

}  // namespace

TStoreStatus TIndexedDbStore::Read(std::string& bytes, size_t limit) {
  return ReadFile(bytes, limit, 0);
}

TStoreStatus TIndexedDbStore::Update(size_t limit, const TMerge& merge) {
  const int locked = kx_store_lock();
  if (locked != 0) return Status(locked);
  // Let go however the merge ends: it throws on a table it cannot read.
  struct TUnlock {
    ~TUnlock() { kx_store_unlock(); }
  } unlock;
  // The lock may be missing (no Web Locks outside a secure context): the
  // write goes in only over what was read, and otherwise the merge is made
  // again on what the other tab wrote.
  for (int tries = 0; tries < MaxTries; ++tries) {
    std::string bytes;
    const int snapshot = NextSnapshot();
    struct TForget {
      int Snapshot;
      ~TForget() { kx_store_forget(Snapshot); }
    } forget{snapshot};
    const TStoreStatus read = ReadFile(bytes, limit, snapshot);
    const std::string replaced = merge(bytes, read);
    const int written =
        kx_store_swap(replaced.data(), static_cast<int>(replaced.size()), snapshot);
    if (written != Changed) return Status(written);
  }
  return {TStoreError::Busy, 0};
}

}  // namespace kestrix
