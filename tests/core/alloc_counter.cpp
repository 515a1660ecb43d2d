/*
 * Replaces the whole program's plain operator new and delete with malloc and free, adding one to a
 * shared counter per request.
 */
#include "alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<size_t> Count{0};
}

namespace kestrix::testing {
size_t AllocationCount() { return Count.load(); }
}  // namespace kestrix::testing

void* operator new(std::size_t size) {
  Count.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be thrown as bad_alloc below.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Counted once, by the call it forwards to.
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
