/*
 * Ties stored replays to the high-score table by name and score alone. Keep only adds to the
 * shelf; Prune and List each load the table afresh from its store and run the same matching, Prune
 * removing what is left over and List returning the pairs. The table must therefore be saved with
 * a new entry before Prune runs, or that entry's replay may be removed.
 */
#include "keptreplays.h"

#include <algorithm>
#include <optional>

#include "hiscoreunit.h"

namespace kestrix {

namespace {

// The table as its file holds it now, through the table's own loader.
std::optional<THiScoreTable> ReadTable(THiScoreStore& store) {
  std::string bytes;
  if (!store.Read(bytes, HiScoreReadLimit()).Ok()) return std::nullopt;
  THiScoreTable table;
  try {
    table.LoadFromBytes(bytes);
  } catch (const THiScoreError&) {
    return std::nullopt;
  }
  return table;
}

// Each entry matched to the newest item of its name and score not matched
// already; `used` marks the items matched.
std::vector<TKeptReplays::TKept> Match(const THiScoreTable& table,
                                       std::vector<TReplayShelf::TItem>& items,
                                       std::vector<bool>& used) {
  // Highest key first, so the first hit below is the newest; the caller's items are reordered in
  // place, and the marks follow that new order.
  std::sort(items.begin(), items.end(),
            [](const TReplayShelf::TItem& a, const TReplayShelf::TItem& b) { return a.Key > b.Key; });
  used.assign(items.size(), false);
  std::vector<TKeptReplays::TKept> kept;
  for (int32_t rank = 1; rank <= 10; ++rank) {
    const std::string& name = table.Names()[static_cast<size_t>(rank)];
    const int32_t score = table.Scores()[static_cast<size_t>(rank)];
    // If two entries share a name and score and the shelf holds keys 9, 7 and 4 for them, the
    // better rank takes 9, the next 7, and 4 stays unmatched.
    for (size_t k = 0; k < items.size(); ++k)
      if (!used[k] && items[k].Name == name && items[k].Score == score) {
        used[k] = true;
        kept.push_back({rank, name, score, items[k].Key});
        break;
      }
  }
  return kept;
}

}  // namespace

std::string TKeptReplays::Keep(std::span<const uint8_t> replay, const std::string& name,
                               int32_t score) {
  return Shelf_.Put(replay, name, score);
}

void TKeptReplays::Prune() {
  const std::optional<THiScoreTable> table = ReadTable(Table_);
  std::vector<TReplayShelf::TItem> items;
  if (!table || !Shelf_.List(items)) return;
  std::vector<bool> used;
  Match(*table, items, used);
  for (size_t k = 0; k < items.size(); ++k)
    if (!used[k]) Shelf_.Remove(items[k].Key);
}

std::vector<TKeptReplays::TKept> TKeptReplays::List() {
  const std::optional<THiScoreTable> table = ReadTable(Table_);
  std::vector<TReplayShelf::TItem> items;
  if (!table || !Shelf_.List(items)) return {};
  std::vector<bool> used;
  return Match(*table, items, used);
}

}  // namespace kestrix
