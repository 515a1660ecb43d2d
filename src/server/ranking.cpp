/*
 * Ranks the best run of each entrant in a height-balanced tree whose nodes count their subtrees,
 * so a place is found by walking one path down. A hash index leads from an entrant to its entry in
 * the tree. A whole table goes through Load run by run and then Build once; later runs go through
 * Apply, which copies published nodes before changing them. Publish closes a version, Released
 * marks it as no longer read, and Reclaim frees nodes and entries that no remaining version can
 * reach.
 */
#include "ranking.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <random>
#include <stdexcept>

#include "names.h"

namespace kestrix::server {

namespace {

// A character's position is its six-bit value, so the order matters to both packing and unpacking.
constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr size_t PlayerBytes = 32;
constexpr size_t SignatureBytes = 64;

// Each character's six bits; 64 for a character base64url has not.
constexpr std::array<uint8_t, 256> Sextets = [] {
  std::array<uint8_t, 256> table{};
  table.fill(64);
  for (uint8_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(Alphabet[i])] = i;
  return table;
}();

// The bytes of base64url text, only when the text is their one spelling:
// then they give the same text back.
bool Unpack(std::string_view text, char* out, size_t size) {
  // The unpadded length: 32 bytes take 43 characters, 64 bytes take 86.
  if (text.size() != (size * 4 + 2) / 3) return false;
  uint32_t bits = 0;
  int held = 0;
  size_t at = 0;
  for (const char c : text) {
    const uint32_t v = Sextets[static_cast<uint8_t>(c)];
    if (v == 64) return false;
    bits = (bits << 6 | v) & 0xffffff;
    held += 6;
    if (held >= 8) {
      held -= 8;
      out[at++] = static_cast<char>(bits >> held);
    }
  }
  // Left-over bits must be zero. 43 characters carry 258 bits for 256, so without this check four
  // texts would unpack to the same bytes, and three of them would not come back as they were.
  return at == size && (held == 0 || (bits & ((1u << held) - 1)) == 0);
}

void AppendPacked(std::string& out, const char* bytes, size_t size) {
  uint32_t bits = 0;
  int held = 0;
  for (size_t i = 0; i < size; ++i) {
    bits = (bits << 8 | static_cast<uint8_t>(bytes[i])) & 0xffffff;
    held += 8;
    while (held >= 6) {
      held -= 6;
      out += Alphabet[(bits >> held) & 63];
    }
  }
  // The last bits are filled up with zeros on the right, the form Unpack insists on.
  if (held > 0) out += Alphabet[(bits << (6 - held)) & 63];
}

// Each step can be undone (the multiplier is odd), so two different inputs never give the same
// result.
uint64_t Mix(uint64_t x) {
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ull;
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ull;
  x ^= x >> 32;
  return x;
}

// Higher score first, then earlier submission, then lower id. With distinct ids no two runs tie,
// which Erase relies on to find its way down to an entry. As a template it serves entries, runs
// and Build's keys alike.
template <class A, class B>
bool Ahead(const A& a, const B& b) {
  if (a.Score != b.Score) return a.Score > b.Score;
  if (a.Submitted != b.Submitted) return a.Submitted < b.Submitted;
  return a.Id < b.Id;
}

}  // namespace

bool Better(const TEntry& a, const TRun& b) {
  return Ahead(a, b);
}
bool Better(const TRun& a, const TEntry& b) {
  return Ahead(a, b);
}
bool Better(const TEntry& a, const TEntry& b) {
  return Ahead(a, b);
}

void TEntry::AppendPlayer(std::string& out) const {
  if (Packed)
    AppendPacked(out, Player(), PlayerSize);
  else
    out.append(Player(), PlayerSize);
}

void TEntry::AppendSignature(std::string& out) const {
  if (Packed)
    AppendPacked(out, Signature(), SignatureSize);
  else
    out.append(Signature(), SignatureSize);
}

// Packed fields are turned back into text. Hidden and Change are not kept in an entry and stay at
// their defaults here.
TRun TEntry::Run() const {
  TRun r;
  r.Id = Id;
  r.Name = std::string(Name());
  r.Score = Score;
  r.Frames = Frames;
  r.Seconds = Seconds;
  r.Rules = Rules;
  r.Submitted = Submitted;
  std::string text;
  AppendPlayer(text);
  r.Player = text;
  text.clear();
  AppendSignature(text);
  r.Signature = text;
  return r;
}

// Runs with a player count per player, whatever name they carry; the others count per name key.
// The leading byte 1 keeps the two kinds apart, as CleanName lets no control character into a
// name.
std::string Entrant(const TRun& run) {
  if (run.Player.empty()) return NameKey(run.Name);
  std::string key = "\x01";
  key += run.Player.View();
  return key;
}

// Must give the same key as the overload for TRun, because Find compares the two.
std::string Entrant(const TEntry& entry) {
  if (!entry.Signed()) return NameKey(entry.Name());
  std::string key = "\x01";
  entry.AppendPlayer(key);
  return key;
}

// The array of chunk pointers is allocated once at full size and never moves, so a node keeps its
// address while chunks are added.
TRanking::TRanking() : NodeChunks_(new TNode*[MaxChunks]), Seed_(std::random_device()()) {
  // random_device gives 32 bits at a time; two draws fill the seed.
  Seed_ = Seed_ << 32 | std::random_device()();
}

TRanking::~TRanking() {
  for (size_t c = 0; c < NodeChunkCount_; ++c) delete[] NodeChunks_[c];
}

// ------------------------------------------------------------------ reading

size_t TRanking::Above(uint32_t root, const TRun& run) const {
  // Counts the runs that rank ahead of the given one, which need not be in the tree. Where a node
  // is better, its whole left subtree is better too and is added unvisited.
  size_t above = 0;
  for (uint32_t n = root; n;) {
    const TNode& node = Node(n);
    if (Better(*node.Entry, run)) {
      above += Count(node.Left) + 1;
      n = node.Right;
    } else {
      n = node.Left;
    }
  }
  return above;
}

// The index starts at 0, and null comes back past the end. With three entries on the left, index 5
// goes on to the right as 5 - (3 + 1) = 1.
const TEntry* TRanking::At(uint32_t root, size_t index) const {
  for (uint32_t n = root; n;) {
    const TNode& node = Node(n);
    const size_t left = Count(node.Left);
    if (index < left) {
      n = node.Left;
    } else if (index == left) {
      return node.Entry;
    } else {
      index -= left + 1;
      n = node.Right;
    }
  }
  return nullptr;
}

// -------------------------------------------------------------------- nodes

uint32_t TRanking::NewNode(const TEntry* entry) {
  // Freed nodes form a list linked through Left, and 0 means no node. Reused numbers come before
  // new ones.
  uint32_t n = NodeFree_;
  if (n) {
    NodeFree_ = Node(n).Left;
  } else {
    if (NodeNext_ == UINT32_MAX) throw std::length_error("the table is full");
    if ((NodeNext_ >> ChunkBits) >= NodeChunkCount_) {
      NodeChunks_[NodeChunkCount_++] = new TNode[ChunkNodes];
    }
    n = NodeNext_++;
  }
  // A leaf of size and height one, marked fresh. It is noted in FreshNodes_ so that Publish can
  // take the mark away.
  Node(n) = TNode{entry, 0, 0, 1, 1, 1};
  FreshNodes_.push_back(n);
  ++NodesUsed_;
  return n;
}

// The number may still stand in FreshNodes_, even twice after reuse. That does no harm, as Publish
// merely clears the mark.
void TRanking::FreeNode(uint32_t n) {
  Node(n).Left = NodeFree_;
  Node(n).Fresh = 0;
  NodeFree_ = n;
  --NodesUsed_;
}

// The node, made this version's own: a fresh one as it is, a published one
// copied (the original waits for its last readers).
uint32_t TRanking::Own(uint32_t n) {
  if (Node(n).Fresh) return n;
  const TNode old = Node(n);
  const uint32_t copy = NewNode(old.Entry);
  // Copies the children, size and height, but also the published node's cleared mark, which
  // therefore has to be set again.
  Node(copy) = old;
  Node(copy).Fresh = 1;
  RetiredNodes_.push_back({Building_, n});
  return copy;
}

// Reads the children's stored values, so they must be up to date first: work from the bottom up.
void TRanking::Update(uint32_t n) {
  TNode& node = Node(n);
  node.Size = static_cast<uint32_t>(1 + Count(node.Left) + Count(node.Right));
  node.Height = static_cast<uint8_t>(1 + std::max(HeightOf(node.Left), HeightOf(node.Right)));
}

// n must be this version's own and have a left child. That child changes too, so it is owned
// before the links move. n is updated first because it ends up below l.
uint32_t TRanking::RotateRight(uint32_t n) {
  const uint32_t l = Own(Node(n).Left);
  Node(n).Left = Node(l).Right;
  Node(l).Right = n;
  Update(n);
  Update(l);
  return l;
}

uint32_t TRanking::RotateLeft(uint32_t n) {
  const uint32_t r = Own(Node(n).Right);
  Node(n).Right = Node(r).Left;
  Node(r).Left = n;
  Update(n);
  Update(r);
  return r;
}

// n is this version's own; its subtrees are balanced and differ in height
// by two at most.
uint32_t TRanking::Balance(uint32_t n) {
  Update(n);
  const int lean = HeightOf(Node(n).Left) - HeightOf(Node(n).Right);
  if (lean > 1) {
    const uint32_t l = Node(n).Left;
    // When the left child leans right, a single rotation would only move the imbalance to the
    // other side. With subtree heights 1 and 2 under l, l is turned left first and n then turned
    // right.
    if (HeightOf(Node(l).Left) < HeightOf(Node(l).Right)) Node(n).Left = RotateLeft(Own(l));
    return RotateRight(n);
  }
  if (lean < -1) {
    const uint32_t r = Node(n).Right;
    if (HeightOf(Node(r).Right) < HeightOf(Node(r).Left)) Node(n).Right = RotateRight(Own(r));
    return RotateLeft(n);
  }
  return n;
}

uint32_t TRanking::Insert(uint32_t n, const TEntry* entry) {
  if (!n) return NewNode(entry);
  // Every node on the way down becomes this version's own, so readers of a published version keep
  // their old path. The caller must store the returned number.
  n = Own(n);
  if (Better(*entry, *Node(n).Entry)) {
    const uint32_t left = Insert(Node(n).Left, entry);
    Node(n).Left = left;
  } else {
    const uint32_t right = Insert(Node(n).Right, entry);
    Node(n).Right = right;
  }
  return Balance(n);
}

// Takes the best-ranked node out of a subtree that is not empty and hands its entry back through
// first.
uint32_t TRanking::EraseFirst(uint32_t n, const TEntry*& first) {
  n = Own(n);
  if (!Node(n).Left) {
    first = Node(n).Entry;
    const uint32_t right = Node(n).Right;
    FreeNode(n);  // this version's own copy: no reader has seen it
    return right;
  }
  const uint32_t left = EraseFirst(Node(n).Left, first);
  Node(n).Left = left;
  return Balance(n);
}

// Follows the rank order down to the entry, so its score, time and id must still be intact: erase
// it before it is freed. The nodes on the way are copied as in Insert.
uint32_t TRanking::Erase(uint32_t n, const TEntry* entry) {
  if (!n) return 0;
  n = Own(n);
  if (Node(n).Entry == entry) {
    const uint32_t left = Node(n).Left;
    const uint32_t right = Node(n).Right;
    if (!left || !right) {
      FreeNode(n);
      return left ? left : right;
    }
    // With two children, the next entry in rank order moves up into this node, which keeps the
    // order without joining two subtrees.
    const TEntry* next = nullptr;
    const uint32_t rest = EraseFirst(right, next);
    Node(n).Right = rest;
    Node(n).Entry = next;
    return Balance(n);
  }
  if (Better(*entry, *Node(n).Entry)) {
    const uint32_t left = Erase(Node(n).Left, entry);
    Node(n).Left = left;
  } else {
    const uint32_t right = Erase(Node(n).Right, entry);
    Node(n).Right = right;
  }
  return Balance(n);
}

// ---------------------------------------------------------------- the runs

TEntry* TRanking::NewEntry(const TRun& run, uint32_t hash) {
  // An entry is one block: the struct, then name, player and signature end to end. Player and
  // signature are packed only if both unpack, giving 96 bytes instead of 129 characters; otherwise
  // both stay text.
  char player[PlayerBytes];
  char signature[SignatureBytes];
  const bool packed = !run.Player.empty() && Unpack(run.Player.View(), player, PlayerBytes) &&
                      Unpack(run.Signature.View(), signature, SignatureBytes);
  // The length is stored in 16 bits, so a longer name is cut here.
  const size_t name = std::min<size_t>(run.Name.size(), UINT16_MAX);
  const size_t playerSize = packed ? PlayerBytes : run.Player.View().size();
  const size_t signatureSize = packed ? SignatureBytes : run.Signature.View().size();
  const size_t bytes = sizeof(TEntry) + name + playerSize + signatureSize;
  // Blocks are sized in steps of eight bytes: 150 bytes fall in class 19 and take 152.
  const size_t cls = (bytes + 7) / 8;
  void* block = nullptr;
  if (cls >= EntryClasses) {
    block = ::operator new(bytes);
  } else if (EntryFree_[cls]) {
    block = EntryFree_[cls];
    // A free block holds the pointer to the next one in its first bytes.
    EntryFree_[cls] = *static_cast<void**>(block);
  } else {
    // If the block does not fit in the current chunk, a new one is started and the old remainder
    // stays unused.
    if (EntryEnd_ - EntryNext_ < static_cast<ptrdiff_t>(cls * 8)) {
      constexpr size_t Chunk = 64 * 1024;
      EntryChunks_.emplace_back(new char[Chunk]);
      EntryNext_ = EntryChunks_.back().get();
      EntryEnd_ = EntryNext_ + Chunk;
    }
    block = EntryNext_;
    EntryNext_ += cls * 8;
  }
  auto* e = new (block) TEntry{run.Id,
                               run.Submitted,
                               run.Score,
                               run.Frames,
                               run.Seconds,
                               hash,
                               run.Rules,
                               static_cast<uint16_t>(name),
                               static_cast<uint8_t>(playerSize),
                               static_cast<uint8_t>(signatureSize),
                               static_cast<uint8_t>(packed),
                               0};
  char* tail = reinterpret_cast<char*>(e + 1);
  std::memcpy(tail, run.Name.data(), name);
  std::memcpy(tail + name, packed ? player : run.Player.View().data(), playerSize);
  std::memcpy(tail + name + playerSize, packed ? signature : run.Signature.View().data(),
              signatureSize);
  ++EntriesUsed_;
  return e;
}

void TRanking::FreeEntry(TEntry* entry) {
  // Worked out before the block's first bytes are overwritten by the list link. It must come to
  // the class NewEntry chose, or the block would land in the wrong list.
  const size_t cls = (entry->Bytes() + 7) / 8;
  --EntriesUsed_;
  if (cls >= EntryClasses) return ::operator delete(entry);
  *reinterpret_cast<void**>(entry) = EntryFree_[cls];
  EntryFree_[cls] = entry;
}

// Published versions may still point at the entry, so it is queued under the version being built
// and left for Reclaim.
void TRanking::Retire(const TEntry* entry) {
  RetiredEntries_.push_back({Building_, entry});
}

// ---------------------------------------------------------------- the index

uint32_t TRanking::HashOf(const std::string& entrant) const {
  // Seeded: nobody can choose keys that all fall on one slot.
  uint64_t h = Seed_ ^ entrant.size();
  size_t i = 0;
  for (; i + 8 <= entrant.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, entrant.data() + i, 8);
    h = Mix(h ^ word);
  }
  // The remaining bytes are padded with zeros. The length went into the starting value, so a key
  // ending in zero bytes still differs from the shorter one.
  uint64_t last = 0;
  std::memcpy(&last, entrant.data() + i, entrant.size() - i);
  // 0 marks an empty slot.
  return std::max<uint32_t>(1, static_cast<uint32_t>(Mix(h ^ last ^ Seed_)));
}

// Probes read the hashes alone, sixteen slots to a cache line; a run is
// read only where its hash matches.
size_t TRanking::Find(const std::string& entrant, uint32_t hash) const {
  if (Index_.empty()) return SIZE_MAX;
  const size_t mask = Index_.size() - 1;
  // The size is 16 doubled some number of times, so the mask works as a remainder. The index is
  // never full, so an empty slot ends the probe.
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    if (!IndexHashes_[slot]) return SIZE_MAX;
    // Different entrants can share a 32-bit hash, so the key itself is compared as well.
    if (IndexHashes_[slot] == hash && Entrant(*Index_[slot]) == entrant) return slot;
  }
}

void TRanking::IndexInsert(TEntry* entry) {
  // At most seven tenths full: a look-up probes two slots or so. It starts
  // small: a day's table may have a handful of players.
  if ((IndexUsed_ + 1) * 10 > Index_.size() * 7) {
    // With 16 slots the twelfth entry triggers this, since 120 is more than 112, and 32 slots
    // follow. After the swap, grown holds the old slots, which are placed anew by their stored
    // hashes.
    std::vector<TEntry*> grown(std::max<size_t>(Index_.size() * 2, 16));
    std::vector<uint32_t> hashes(grown.size());
    grown.swap(Index_);
    hashes.swap(IndexHashes_);
    const size_t mask = Index_.size() - 1;
    for (TEntry* e : grown) {
      if (!e) continue;
      size_t slot = e->Hash & mask;
      while (IndexHashes_[slot]) slot = (slot + 1) & mask;
      Index_[slot] = e;
      IndexHashes_[slot] = e->Hash;
    }
  }
  const size_t mask = Index_.size() - 1;
  size_t slot = entry->Hash & mask;
  while (IndexHashes_[slot]) slot = (slot + 1) & mask;
  Index_[slot] = entry;
  IndexHashes_[slot] = entry->Hash;
  ++IndexUsed_;
}

// No tombstones: the slots after it that belong before it move back.
void TRanking::IndexErase(size_t slot) {
  const size_t mask = Index_.size() - 1;
  size_t hole = slot;
  for (size_t next = (hole + 1) & mask; IndexHashes_[next]; next = (next + 1) & mask) {
    // Find stops at an empty slot, so an entry that was probed past the hole must fill it. With
    // the hole at 5 and an entry at 6, home 4 moves back and home 6 stays. Across the end, with
    // the hole at 14 and the entry at 1, home 15 stays.
    const size_t home = IndexHashes_[next] & mask;
    // Moves back unless its home lies after the hole, up to where it is.
    const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
    if (stays) continue;
    Index_[hole] = Index_[next];
    IndexHashes_[hole] = IndexHashes_[next];
    hole = next;
  }
  Index_[hole] = nullptr;
  IndexHashes_[hole] = 0;
  --IndexUsed_;
}

// ---------------------------------------------------------------- changing

bool TRanking::Apply(const TRun& run) {
  // Returns true only when hiding removed an entrant's standing run. No second-best run is kept
  // here, so the entrant is then unranked until another of its runs is applied.
  const std::string entrant = Entrant(run);
  const uint32_t hash = HashOf(entrant);
  const size_t slot = Find(entrant, hash);
  TEntry* best = slot == SIZE_MAX ? nullptr : Index_[slot];
  if (run.Hidden) {
    // A hidden run that was not the entrant's best was never in the tree, so nothing changes.
    if (!best || best->Id != run.Id) return false;
    Changed_ = true;
    Root_ = Erase(Root_, best);
    IndexErase(slot);
    Retire(best);
    return true;
  }
  // Applying the same run again, or one that is no better, changes nothing.
  if (best && (best->Id == run.Id || !Better(run, *best))) return false;
  Changed_ = true;
  TEntry* entry = NewEntry(run, hash);
  if (best) {
    Root_ = Erase(Root_, best);
    // The entrant is the same, so its slot and hash stay as they were.
    Index_[slot] = entry;
    Retire(best);
  } else {
    IndexInsert(entry);
  }
  Root_ = Insert(Root_, entry);
  return false;
}

// Fills the index alone; the tree comes from Build afterwards. Not for use once Build has run,
// because a beaten entry is freed at once and the tree would still point at it.
void TRanking::Load(const TRun& run) {
  if (run.Hidden) return;
  const std::string entrant = Entrant(run);
  const uint32_t hash = HashOf(entrant);
  const size_t slot = Find(entrant, hash);
  if (slot == SIZE_MAX) return IndexInsert(NewEntry(run, hash));
  TEntry* best = Index_[slot];
  if (!Better(run, *best)) return;
  Index_[slot] = NewEntry(run, hash);
  FreeEntry(best);  // never in a version
}

void TRanking::Build() {
  // Sorted by keys side by side, not through a pointer each: a million
  // runs sort in a fraction of the time.
  struct TKey {
    int32_t Score;
    int64_t Submitted;
    int64_t Id;
    const TEntry* Entry;
  };
  std::vector<TKey> keys;
  keys.reserve(IndexUsed_);
  for (const TEntry* e : Index_)
    if (e) keys.push_back({e->Score, e->Submitted, e->Id, e});
  std::sort(keys.begin(), keys.end(), [](const TKey& a, const TKey& b) { return Ahead(a, b); });
  // A perfectly balanced tree, its nodes made in rank order: a page's nodes
  // lie side by side.
  auto build = [&](auto& self, size_t from, size_t to) -> uint32_t {
    if (from == to) return 0;
    // Five keys put key 2 at the root, keys 0 and 1 to its left and 3 and 4 to its right. An even
    // count leaves the extra key on the left.
    const size_t mid = from + (to - from) / 2;
    const uint32_t left = self(self, from, mid);
    const uint32_t n = NewNode(keys[mid].Entry);
    const uint32_t right = self(self, mid + 1, to);
    Node(n).Left = left;
    Node(n).Right = right;
    // Both children are finished by now, so size and height come out right.
    Update(n);
    return n;
  };
  Root_ = build(build, 0, keys.size());
  Changed_ = true;
}

// ---------------------------------------------------------------- versions

uint64_t TRanking::Publish() {
  // From here on Own copies these nodes instead of changing them in place, which is what keeps a
  // published version still.
  for (const uint32_t n : FreshNodes_) Node(n).Fresh = 0;
  FreshNodes_.clear();
  Changed_ = false;
  std::lock_guard lock(LiveMutex_);
  Live_.push_back(true);
  // Returns the number of the version just closed, the one Released expects later; what is retired
  // from now on counts under the next.
  return Building_++;
}

void TRanking::Released(uint64_t seq) {
  std::lock_guard lock(LiveMutex_);
  // Live_ starts at version First_, so with First_ at 3, version 5 is at index 2. Nothing is freed
  // here; that is left to Reclaim.
  Live_[seq - First_] = false;
}

void TRanking::Reclaim() {
  uint64_t oldest;
  {
    std::lock_guard lock(LiveMutex_);
    // Stops at the first version still read, so one old reader also holds back what later versions
    // retired.
    while (!Live_.empty() && !Live_.front()) {
      Live_.pop_front();
      ++First_;
    }
    // With versions 3 to 5 published and 3 and 4 released, oldest is 5: what was retired while
    // making 5 or earlier is freed, while anything retired for 6 may still be read through 5. Both
    // queues are in version order, so the loops can stop at the first one too new.
    oldest = First_;
  }
  // Retired while version v was made: no version from v on reaches it.
  while (!RetiredNodes_.empty() && RetiredNodes_.front().Version <= oldest) {
    FreeNode(RetiredNodes_.front().Node);
    RetiredNodes_.pop_front();
  }
  while (!RetiredEntries_.empty() && RetiredEntries_.front().Version <= oldest) {
    FreeEntry(const_cast<TEntry*>(RetiredEntries_.front().Entry));
    RetiredEntries_.pop_front();
  }
}

TRankingUsage TRanking::Usage() const {
  TRankingUsage u;
  u.Entries = EntriesUsed_;
  // Counts whole chunks, used or not; entries too large for the size classes are allocated singly
  // and not included.
  u.EntryBytes = EntryChunks_.size() * 64 * 1024;
  u.Nodes = NodesUsed_;
  u.NodeBytes = NodeChunkCount_ * ChunkNodes * sizeof(TNode);
  u.IndexBytes = Index_.capacity() * (sizeof(TEntry*) + sizeof(uint32_t));
  // A number of nodes and entries together, not bytes.
  u.Retired = RetiredNodes_.size() + RetiredEntries_.size();
  return u;
}

}  // namespace kestrix::server
