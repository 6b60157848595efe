// Counts heap allocations made anywhere in this process, a loaded module's included. The
// validator takes a reading before and after the work it watches (a process call, a run
// of open/close cycles) and looks at the difference.
//
// A program gets the counter by linking its platform's file. alloc_counter_posix.cpp: in a
// plain build it replaces malloc and its relatives with counting forwarders to the C
// library's allocator (operator new reaches them through malloc); in an AddressSanitizer
// build it installs the sanitizer's allocation hooks instead, since the sanitizer owns
// malloc there. (valgrind does not see the replaced malloc: run a program that links this
// counter under valgrind only with --soname-synonyms=somalloc=NONE.)
// alloc_counter_win32.cpp redirects the allocation entries of the loaded libraries' import
// tables; it sees what they allocate from the next reading on.
#pragma once

#include <atomic>
#include <cstdint>

namespace vorbel::alloc {

struct Counts {
  uint64_t allocations = 0;  // malloc, calloc, aligned and realloc'ed blocks, operator new
  uint64_t releases = 0;     // free of a non-null block, operator delete, realloc to size 0

  Counts operator-(const Counts& earlier) const {
    return Counts{allocations - earlier.allocations, releases - earlier.releases};
  }
  // Allocations not released, negative when more was released than allocated.
  int64_t Net() const { return static_cast<int64_t>(allocations - releases); }
};

namespace detail {

// The counts, kept by the platform's file (constant-initialised: malloc may run before
// any constructor).
inline std::atomic<uint64_t> g_allocations{0};
inline std::atomic<uint64_t> g_releases{0};

inline void CountAllocation() { g_allocations.fetch_add(1, std::memory_order_relaxed); }
inline void CountRelease() { g_releases.fetch_add(1, std::memory_order_relaxed); }

// What the platform's file does before each reading: install the sanitizer's hooks once,
// redirect newly loaded libraries, or nothing.
void PrepareReading();

}  // namespace detail

// The counts so far. In a sanitizer build and on Windows counting starts with the first
// reading.
inline Counts Now() {
  detail::PrepareReading();
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return Counts{detail::g_allocations.load(std::memory_order_relaxed),
                detail::g_releases.load(std::memory_order_relaxed)};
}

// The counts so far without preparing: for the reading that closes a window opened with
// Now().
inline Counts Read() {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return Counts{detail::g_allocations.load(std::memory_order_relaxed),
                detail::g_releases.load(std::memory_order_relaxed)};
}

}  // namespace vorbel::alloc
