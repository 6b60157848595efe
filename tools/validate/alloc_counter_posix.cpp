/*
 * Counts allocations on POSIX by one of two routes, chosen at compile time. Under
 * AddressSanitizer, PrepareReading installs the sanitizer's malloc and free hooks once, on the
 * first reading. Otherwise the malloc family is replaced by exported forwarders that count and
 * then call glibc's __libc_ entries, so counting runs from process start and PrepareReading does
 * nothing. Both routes bump the same atomic counters declared in the header.
 */
#include <atomic>
#include <cerrno>
#include <cstddef>

#include "tools/validate/alloc_counter.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC reports AddressSanitizer through __SANITIZE_ADDRESS__, and Clang reports it through
// __has_feature.
#define VORBEL_COUNT_WITH_SANITIZER_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORBEL_COUNT_WITH_SANITIZER_HOOKS 1
#endif
#endif

namespace {

using vorbel::alloc::detail::CountAllocation;
using vorbel::alloc::detail::CountRelease;

}  // namespace

#if defined(VORBEL_COUNT_WITH_SANITIZER_HOOKS)

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                            size_t),
                                                         void (*freeHook)(const volatile void*));

namespace {

// The pointer and size are ignored, and each hook call counts one block.
void MallocHook(const volatile void*, size_t) { CountAllocation(); }
void FreeHook(const volatile void*) { CountRelease(); }

}  // namespace

namespace vorbel::alloc::detail {

// The static local is initialised once, thread-safely, so the hooks are installed at the first
// reading and allocations made before it go uncounted.
void PrepareReading() {
  static const bool installed = [] {
    __sanitizer_install_malloc_and_free_hooks(&MallocHook, &FreeHook);
    return true;
  }();
  (void)installed;
}

}  // namespace vorbel::alloc::detail

#else

// Forwarders to the C library's own allocator. Everything ends in the same allocator, so
// blocks may move freely between these and the library's internal calls.
extern "C" {
// The replacements call these entries directly, so they do not recurse into themselves.
void* __libc_malloc(size_t size);
void __libc_free(void* block);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);

// Default visibility keeps these definitions exported even in a build that hides symbols, so they
// stand in for the C library's functions.
#define VORBEL_ALLOC_EXPORT __attribute__((visibility("default")))

VORBEL_ALLOC_EXPORT void* malloc(size_t size) noexcept {
  CountAllocation();
  return __libc_malloc(size);
}

VORBEL_ALLOC_EXPORT void free(void* block) noexcept {
  // free(nullptr) does nothing, so it counts no release.
  if (block != nullptr) CountRelease();
  __libc_free(block);
}

VORBEL_ALLOC_EXPORT void* calloc(size_t count, size_t size) noexcept {
  CountAllocation();
  return __libc_calloc(count, size);
}

VORBEL_ALLOC_EXPORT void* realloc(void* block, size_t size) noexcept {
  if (block == nullptr) {
    CountAllocation();
  } else if (size == 0) {
    CountRelease();  // the C library frees the block and answers null
  } else {
    // A resize counts one allocation and one release even when the block stays in place, so Net()
    // is unchanged.
    CountAllocation();
    CountRelease();
  }
  return __libc_realloc(block, size);
}

VORBEL_ALLOC_EXPORT void* memalign(size_t alignment, size_t size) noexcept {
  CountAllocation();
  return __libc_memalign(alignment, size);
}

VORBEL_ALLOC_EXPORT void* aligned_alloc(size_t alignment, size_t size) noexcept {
  CountAllocation();
  return __libc_memalign(alignment, size);
}

VORBEL_ALLOC_EXPORT int posix_memalign(void** result, size_t alignment, size_t size) noexcept {
  // A refused alignment, e.g. 24, returns EINVAL before counting, and *result is left untouched.
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0) {
    return EINVAL;
  }
  CountAllocation();
  void* block = __libc_memalign(alignment, size);
  if (block == nullptr) return ENOMEM;
  *result = block;
  return 0;
}

VORBEL_ALLOC_EXPORT void* valloc(size_t size) noexcept {
  CountAllocation();
  return __libc_valloc(size);
}

VORBEL_ALLOC_EXPORT void* pvalloc(size_t size) noexcept {
  CountAllocation();
  return __libc_pvalloc(size);
}
}  // extern "C"

namespace vorbel::alloc::detail {

void PrepareReading() {}  // the replaced functions count from the start

}  // namespace vorbel::alloc::detail

#endif
