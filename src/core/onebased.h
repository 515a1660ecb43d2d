// Arrays indexed from 1, as the game counts its blocks, grid rows and ranks.
#pragma once

#include <array>
#include <cstddef>

namespace kestrix {

template <typename T, size_t N>
class TOneBased {
 public:
  T& operator[](size_t i) { return Items_[i - 1]; }
  const T& operator[](size_t i) const { return Items_[i - 1]; }
  auto begin() { return Items_.begin(); }
  auto end() { return Items_.end(); }
  auto begin() const { return Items_.begin(); }
  auto end() const { return Items_.end(); }
  static constexpr size_t size() { return N; }
  friend bool operator==(const TOneBased&, const TOneBased&) = default;

 private:
  std::array<T, N> Items_{};
};

}  // namespace kestrix
