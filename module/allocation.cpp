// The DLL's own allocation operators: the forms the module uses (new and new[] that answer
// null when memory runs out, and the deletes), straight on the C library's malloc and free.
// libstdc++'s own would bring its exception machinery, and with it winpthread's threads,
// semaphores, thread contexts and exception handlers, into the DLL's imports. Built into the
// Windows DLLs only: there no symbol leaves the DLL but its two exports, whereas an ELF
// library would offer these to its whole host process.
#include <cstdlib>
#include <new>

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size != 0 ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
