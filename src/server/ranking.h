// The ranked table's own memory, sized by its players and not by the runs
// that arrived: each entrant's best run packed in one block, a tree of them
// in rank order that counts each subtree (rank of a run and the run at a
// rank in O(log n)), and the index from entrant to run.
//
// The tree is persistent: a change copies the dozen or two nodes on its
// path and shares all the others with the version before, so a version that
// readers hold never changes under them and costs nothing to keep. A node or
// run that the newest version no longer reaches waits until no reader holds
// a version older than it, then goes back to its pool for the next change;
// the pools give nothing back to malloc, and take from it only for players
// they have not seen.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "store.h"

namespace kestrix::server {

// One run on the table: these numbers, then its name, its player's key and
// its signature, held as their bytes (32 and 64) when they are base64url's
// one spelling of them, as they are in every run the server took, else as
// their text.
struct TEntry {
  int64_t Id;
  int64_t Submitted;
  int32_t Score;
  uint32_t Frames;
  uint32_t Seconds;
  uint32_t Hash;  // its entrant's, for the index
  uint16_t Rules;
  uint16_t NameSize;
  uint8_t PlayerSize;  // bytes held: 32 packed, else the text's length
  uint8_t SignatureSize;
  uint8_t Packed;
  uint8_t Spare;

  std::string_view Name() const { return {Tail(), NameSize}; }
  const char* Player() const { return Tail() + NameSize; }
  const char* Signature() const { return Player() + PlayerSize; }
  bool Signed() const { return PlayerSize != 0; }
  // Their base64url text.
  void AppendPlayer(std::string& out) const;
  void AppendSignature(std::string& out) const;
  size_t Bytes() const { return sizeof(TEntry) + NameSize + PlayerSize + SignatureSize; }
  TRun Run() const;

 private:
  const char* Tail() const { return reinterpret_cast<const char*>(this + 1); }
};
static_assert(sizeof(TEntry) == 40);

// Best first: the higher score, then the earlier run, then the lower id.
bool Better(const TEntry& a, const TRun& b);
bool Better(const TRun& a, const TEntry& b);
bool Better(const TEntry& a, const TEntry& b);

// Whose run it is on the table: its player (by key), or for a run from
// before runs were signed, its name (no name starts with a control
// character).
std::string Entrant(const TRun& run);
std::string Entrant(const TEntry& entry);

// What each part holds, for the notes on how far one table goes.
struct TRankingUsage {
  size_t Entries = 0;
  size_t EntryBytes = 0;  // taken from malloc for runs, free slots included
  size_t Nodes = 0;       // in use by some version
  size_t NodeBytes = 0;
  size_t IndexBytes = 0;
  size_t Retired = 0;  // nodes and runs waiting for older versions' readers
};

class TRanking {
 public:
  TRanking();
  ~TRanking();
  TRanking(const TRanking&) = delete;
  TRanking& operator=(const TRanking&) = delete;

  // ---- Reading a version (its root) from any thread, without a lock.
  size_t Count(uint32_t root) const { return root ? Node(root).Size : 0; }
  // How many entries rank above `run`.
  size_t Above(uint32_t root, const TRun& run) const;
  const TEntry* At(uint32_t root, size_t index) const;
  // Calls visit(entry) for the entries ranked [offset, offset + limit).
  template <class F>
  void Visit(uint32_t root, size_t offset, size_t limit, F&& visit) const;

  // ---- Making the next version: one thread at a time.
  uint32_t Root() const { return Root_; }
  // Whether the working root differs from the last one published.
  bool Changed() const { return Changed_; }
  // A run added, hidden or shown again. True when it was its entrant's best
  // and was hidden: the entrant's next best must be looked for (Apply it).
  bool Apply(const TRun& run);
  // Whole-table loading into an empty ranking: Load each run, then Build.
  void Load(const TRun& run);
  void Build();
  // The working root becomes a version readers may take, whose number is
  // returned: its nodes are copied, not changed, from now on.
  uint64_t Publish();
  // Frees what only versions that no reader holds any more can reach.
  void Reclaim();
  TRankingUsage Usage() const;
  // The tree's height: 1.44 log2 n at most.
  unsigned Height(uint32_t root) const { return HeightOf(root); }

  // Any thread: version `seq` has no reader any more.
  void Released(uint64_t seq);

 private:
  struct TNode {
    const TEntry* Entry;
    uint32_t Left;
    uint32_t Right;
    uint32_t Size;
    uint8_t Height;
    uint8_t Fresh;  // made for the unpublished version: changed in place
  };
  static_assert(sizeof(TNode) == 24);
  static constexpr unsigned ChunkBits = 14;
  static constexpr uint32_t ChunkNodes = 1u << ChunkBits;
  static constexpr size_t MaxChunks = size_t{1} << (32 - ChunkBits);

  const TNode& Node(uint32_t n) const { return NodeChunks_[n >> ChunkBits][n & (ChunkNodes - 1)]; }
  TNode& Node(uint32_t n) { return NodeChunks_[n >> ChunkBits][n & (ChunkNodes - 1)]; }
  uint32_t NewNode(const TEntry* entry);
  void FreeNode(uint32_t n);
  uint32_t Own(uint32_t n);
  void Update(uint32_t n);
  uint8_t HeightOf(uint32_t n) const { return n ? Node(n).Height : 0; }
  uint32_t RotateLeft(uint32_t n);
  uint32_t RotateRight(uint32_t n);
  uint32_t Balance(uint32_t n);
  uint32_t Insert(uint32_t n, const TEntry* entry);
  uint32_t Erase(uint32_t n, const TEntry* entry);
  uint32_t EraseFirst(uint32_t n, const TEntry*& first);

  TEntry* NewEntry(const TRun& run, uint32_t hash);
  void FreeEntry(TEntry* entry);
  void Retire(const TEntry* entry);

  // Open addressing, linear probing: a slot is a run and its entrant's
  // hash, its key the run's own.
  size_t Find(const std::string& entrant, uint32_t hash) const;
  void IndexInsert(TEntry* entry);
  void IndexErase(size_t slot);
  uint32_t HashOf(const std::string& entrant) const;

  // Nodes: chunks that never move, so that readers follow indices while
  // the writer adds chunks.
  std::unique_ptr<TNode*[]> NodeChunks_;
  size_t NodeChunkCount_ = 0;
  uint32_t NodeNext_ = 1;  // 0 is no node
  uint32_t NodeFree_ = 0;  // a list through Left
  size_t NodesUsed_ = 0;
  std::vector<uint32_t> FreshNodes_;

  // Runs: blocks of 8-byte size classes cut from 64 KB chunks.
  static constexpr size_t EntryClasses = 40;
  std::array<void*, EntryClasses> EntryFree_{};
  char* EntryNext_ = nullptr;
  char* EntryEnd_ = nullptr;
  std::vector<std::unique_ptr<char[]>> EntryChunks_;
  size_t EntriesUsed_ = 0;

  std::vector<TEntry*> Index_;
  std::vector<uint32_t> IndexHashes_;  // 0: the slot is empty
  size_t IndexUsed_ = 0;
  uint64_t Seed_;

  uint32_t Root_ = 0;
  bool Changed_ = false;
  uint64_t Building_ = 1;  // the version being made
  struct TRetiredNode {
    uint64_t Version;  // the first that cannot reach it
    uint32_t Node;
  };
  struct TRetiredEntry {
    uint64_t Version;
    const TEntry* Entry;
  };
  std::deque<TRetiredNode> RetiredNodes_;
  std::deque<TRetiredEntry> RetiredEntries_;

  // Versions readers may hold, oldest first: Live_[i] is version First_ + i.
  mutable std::mutex LiveMutex_;
  std::deque<bool> Live_;
  uint64_t First_ = 1;
};

template <class F>
void TRanking::Visit(uint32_t root, size_t offset, size_t limit, F&& visit) const {
  if (offset >= Count(root) || limit == 0) return;
  // The path to the first one asked: each node on it that is still to come
  // is on the stack, nearest on top.
  std::array<uint32_t, 96> stack;
  size_t depth = 0;
  uint32_t n = root;
  size_t skip = offset;
  while (n) {
    const TNode& node = Node(n);
    const size_t left = Count(node.Left);
    if (skip < left) {
      stack[depth++] = n;
      n = node.Left;
    } else if (skip == left) {
      stack[depth++] = n;
      break;
    } else {
      skip -= left + 1;
      n = node.Right;
    }
  }
  while (limit-- > 0 && depth > 0) {
    const TNode& node = Node(stack[--depth]);
    visit(*node.Entry);
    for (uint32_t m = node.Right; m; m = Node(m).Left) stack[depth++] = m;
  }
}

}  // namespace kestrix::server
