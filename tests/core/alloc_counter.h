// Counts heap allocations made through operator new, to show that the
// game's per-frame work allocates nothing.
#pragma once

#include <cstddef>

namespace kestrix::testing {

size_t AllocationCount();

}  // namespace kestrix::testing
