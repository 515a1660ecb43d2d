// The page's shelf of the days' best runs: the browser's local storage, one
// replay a day (shell/challenge.js). The rules of keeping are TDayBests'.
#pragma once

#include "daybests.h"

namespace kestrix {

class TWebDayShelf : public TDayShelf {
 public:
  std::string Put(int32_t day, std::span<const uint8_t> replay) override;
  bool List(std::vector<int32_t>& days) override;
  bool Get(int32_t day, std::vector<uint8_t>& replay) override;
  void Remove(int32_t day) override;
};

}  // namespace kestrix
