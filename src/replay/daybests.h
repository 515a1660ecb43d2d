// The player's best run of each challenge day, kept beside the replay shelf:
// one replay a day, the best of that day's runs (the first of equal ones),
// for the last 30 days. It is what a challenge's end shows as "your best of
// the day", and the run a ghost of your own best would be played from. The
// rules live here once; where the runs are kept (a folder on the desktop) is
// a shelf behind a small interface, as for the table's kept replays.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrix {

class TDayShelf {
 public:
  virtual ~TDayShelf() = default;
  // Returns the message the player sees, or an empty one.
  virtual std::string Put(int32_t day, std::span<const uint8_t> replay) = 0;
  // False when the shelf cannot be read.
  virtual bool List(std::vector<int32_t>& days) = 0;
  virtual bool Get(int32_t day, std::vector<uint8_t>& replay) = 0;
  virtual void Remove(int32_t day) = 0;
};

class TDayBests {
 public:
  static constexpr int32_t KeptDays = 30;

  explicit TDayBests(TDayShelf& shelf) : Shelf_(shelf) {}

  // A finished run: kept as its day's best when it beats the one kept, if
  // it is a run of that day's challenge from its first frame. Runs of days
  // more than KeptDays before `today` go. Returns the message the player
  // sees, or an empty one.
  std::string Keep(std::span<const uint8_t> replay, int32_t today);
  // The score of the day's best run, if one is kept.
  std::optional<int32_t> Best(int32_t day);
  bool Read(int32_t day, std::vector<uint8_t>& replay) { return Shelf_.Get(day, replay); }

 private:
  TDayShelf& Shelf_;
};

// The desktop's shelf: "YYYY-MM-DD.kxr" in a folder of its own.
class TDayFolder : public TDayShelf {
 public:
  explicit TDayFolder(std::string folder = "replays/days") : Folder_(std::move(folder)) {}
  std::string Put(int32_t day, std::span<const uint8_t> replay) override;
  bool List(std::vector<int32_t>& days) override;
  bool Get(int32_t day, std::vector<uint8_t>& replay) override;
  void Remove(int32_t day) override;

 private:
  std::string PathOf(int32_t day) const;
  std::string Folder_;
};

}  // namespace kestrix
