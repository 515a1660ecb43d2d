// The high-score store's contract against hiscore.txt in the browser's
// IndexedDB, run in a page (store_contract.html) beside the page's own store
// module: the same cases the store in memory and the file store pass; and the
// keeping rules of replays against the page's shelf of them, as the desktop's
// folder passes them.
#include "kept_contract.h"
#include "store_contract.h"

#include <emscripten.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "webshelf.h"
#include "webstore.h"

namespace {

EM_ASYNC_JS(void, kx_contract_clear, (), { await KX.storeClear(); });
EM_ASYNC_JS(void, kx_contract_put, (const char* bytes, int length),
            { await KX.storeWrite(HEAPU8.slice(bytes, bytes + length)); });
// The file's length, or -1 where there is none; its bytes wait in KX.storeBytes.
EM_ASYNC_JS(int, kx_contract_get, (), {
  const kind = await KX.storeRead();
  if (kind) return -1;
  return KX.storeBytes.length;
});
EM_ASYNC_JS(void, kx_contract_shelf_clear, (), { await KX.shelfClear(); });
EM_ASYNC_JS(int, kx_contract_shelf_count, (), { return await KX.shelfList(); });
EM_JS(void, kx_contract_take, (char* out, int length),
      { HEAPU8.set(KX.storeBytes.subarray(0, length), out); });

struct TIndexedDbWorld {
  TIndexedDbWorld() { kx_contract_clear(); }
  kestrix::TIndexedDbStore Db;
  kestrix::THiScoreStore& Store() { return Db; }
  void Put(const std::string& bytes) {
    kx_contract_put(bytes.data(), static_cast<int>(bytes.size()));
  }
  std::optional<std::string> Get() {
    const int length = kx_contract_get();
    if (length < 0) return std::nullopt;
    std::string bytes(static_cast<size_t>(length), '\0');
    kx_contract_take(bytes.data(), length);
    return bytes;
  }
  void CheckTidy() {}
};

struct TIndexedDbShelfWorld {
  TIndexedDbShelfWorld() { kx_contract_shelf_clear(); }
  kestrix::TIndexedDbShelf Db;
  kestrix::TReplayShelf& Shelf() { return Db; }
  size_t Count() { return static_cast<size_t>(kx_contract_shelf_count()); }
};

}  // namespace

namespace kestrix::testing {
INSTANTIATE_TYPED_TEST_SUITE_P(IndexedDb, StoreContract, TIndexedDbWorld);
INSTANTIATE_TYPED_TEST_SUITE_P(IndexedDb, KeptContract, TIndexedDbShelfWorld);
}  // namespace kestrix::testing

namespace {

// Another read of the file (the page's own, or a look at the table) may come
// between an update's read and its write: the write is still checked against
// what the update itself read, so that an entry another tab wrote meanwhile
// is merged in, not written over.
TEST(IndexedDbStore, AnUpdateWritesOnlyOverWhatItsOwnReadFound) {
  TIndexedDbWorld world;
  world.Put("first\r\n");
  int merges = 0;
  std::string again;
  const kestrix::TStoreStatus status =
      world.Db.Update(1 << 16, [&](const std::string& bytes, kestrix::TStoreStatus) {
        if (++merges == 1) {
          world.Put("other tab\r\n");  // another tab saves...
          EXPECT_EQ(world.Get(), "other tab\r\n");  // ...and this page reads it
          return bytes + "mine\r\n";
        }
        again = bytes;
        return bytes + "mine\r\n";
      });
  EXPECT_TRUE(status.Ok());
  EXPECT_EQ(merges, 2);
  EXPECT_EQ(again, "other tab\r\n");
  EXPECT_EQ(world.Get(), "other tab\r\nmine\r\n");
}

}  // namespace
