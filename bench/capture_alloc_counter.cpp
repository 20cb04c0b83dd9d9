/*
 * Replaces the C allocator and the global operator new and delete for the whole process,
 * forwarding to glibc and tallying allocations while a switch is on. Each replaced entry point
 * calls note() once and then goes straight to the __libc_ functions, so an allocation through
 * operator new is not tallied again by malloc. Frees are not counted.
 */
#include "capture_alloc_counter.hpp"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

// glibc 2.36 exports its allocator under these names; forwarding to them lets us replace malloc & co.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
}

namespace {
std::atomic<bool> counting{false};
// Switching counting on or off does not clear this total, so a caller measures a stretch by the
// difference of two readings.
std::atomic<std::uint64_t> allocations{0};

// Relaxed order is enough for a tally: no other data is published through these atomics.
inline void note() noexcept {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

namespace capture::bench {
void set_alloc_counting(bool on) noexcept { counting.store(on, std::memory_order_relaxed); }
std::uint64_t alloc_count() noexcept { return allocations.load(std::memory_order_relaxed); }
}  // namespace capture::bench

extern "C" {
void* malloc(std::size_t n) {
  note();
  return __libc_malloc(n);
}
void* calloc(std::size_t count, std::size_t n) {
  note();
  return __libc_calloc(count, n);
}
void* realloc(void* p, std::size_t n) {
  note();
  return __libc_realloc(p, n);
}
void free(void* p) { __libc_free(p); }
}

void* operator new(std::size_t n) {
  note();
  // A request for zero bytes becomes one byte, because operator new must return a non-null pointer
  // on success.
  if (void* p = __libc_malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  note();
  return __libc_malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return operator new(n, std::nothrow); }
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, std::size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::size_t) noexcept { __libc_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { __libc_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { __libc_free(p); }
