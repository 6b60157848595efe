// Counting heap allocations on Windows. There is no malloc to replace: each library calls
// its C runtime and the system heap through its own import table. So at each reading the
// counter walks the import tables of every loaded library that is not part of Windows
// (this program, the module under test and anything they brought along) and points their
// allocation entries at counting forwarders to the original functions. The patch is
// idempotent, so a library loaded since the last reading is caught by the next one, and
// counting starts with the first reading.
//
// What it cannot see: allocations a library makes through a function address it looked up
// itself (GetProcAddress), and those inside Windows' own libraries on its behalf.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// windows.h first: psapi.h needs its types.
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <mutex>

#include "tools/validate/alloc_counter.h"

namespace {

using vorbel::alloc::detail::CountAllocation;
using vorbel::alloc::detail::CountRelease;

enum Kind : int {
  kMalloc,
  kCalloc,
  kRealloc,
  kFree,
  kAlignedMalloc,
  kAlignedRealloc,
  kAlignedFree,
  kStrdup,
  kHeapAlloc,
  kHeapReAlloc,
  kHeapFree,
  kKinds
};

// One name may come from several libraries in one process (two C runtimes, say), each
// with its own heap: every distinct original gets a forwarder of its own.
constexpr int kSlots = 4;

// The original function behind each forwarder; zero while the slot is free.
std::atomic<uintptr_t> g_original[kKinds][kSlots];

template <int K, int S, typename F>
F Original() {
  return reinterpret_cast<F>(g_original[K][S].load(std::memory_order_relaxed));
}

using MallocFn = void*(__cdecl*)(size_t);
using CallocFn = void*(__cdecl*)(size_t, size_t);
using ReallocFn = void*(__cdecl*)(void*, size_t);
using FreeFn = void(__cdecl*)(void*);
using AlignedMallocFn = void*(__cdecl*)(size_t, size_t);
using AlignedReallocFn = void*(__cdecl*)(void*, size_t, size_t);
using StrdupFn = char*(__cdecl*)(const char*);
using HeapAllocFn = LPVOID(WINAPI*)(HANDLE, DWORD, SIZE_T);
using HeapReAllocFn = LPVOID(WINAPI*)(HANDLE, DWORD, LPVOID, SIZE_T);
using HeapFreeFn = BOOL(WINAPI*)(HANDLE, DWORD, LPVOID);

// realloc: a null block allocates, size 0 frees, anything else moves (or keeps) a block.
void CountResize(const void* block, bool freesAtZero, size_t size) {
  if (block == nullptr) {
    CountAllocation();
  } else if (freesAtZero && size == 0) {
    CountRelease();
  } else {
    CountAllocation();
    CountRelease();
  }
}

template <int S>
void* __cdecl CountedMalloc(size_t size) {
  CountAllocation();
  return Original<kMalloc, S, MallocFn>()(size);
}
template <int S>
void* __cdecl CountedCalloc(size_t count, size_t size) {
  CountAllocation();
  return Original<kCalloc, S, CallocFn>()(count, size);
}
template <int S>
void* __cdecl CountedRealloc(void* block, size_t size) {
  CountResize(block, true, size);
  return Original<kRealloc, S, ReallocFn>()(block, size);
}
template <int S>
void __cdecl CountedFree(void* block) {
  if (block != nullptr) CountRelease();
  Original<kFree, S, FreeFn>()(block);
}
template <int S>
void* __cdecl CountedAlignedMalloc(size_t size, size_t alignment) {
  CountAllocation();
  return Original<kAlignedMalloc, S, AlignedMallocFn>()(size, alignment);
}
template <int S>
void* __cdecl CountedAlignedRealloc(void* block, size_t size, size_t alignment) {
  CountResize(block, true, size);
  return Original<kAlignedRealloc, S, AlignedReallocFn>()(block, size, alignment);
}
template <int S>
void __cdecl CountedAlignedFree(void* block) {
  if (block != nullptr) CountRelease();
  Original<kAlignedFree, S, FreeFn>()(block);
}
template <int S>
char* __cdecl CountedStrdup(const char* text) {
  CountAllocation();
  return Original<kStrdup, S, StrdupFn>()(text);
}
template <int S>
LPVOID WINAPI CountedHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
  CountAllocation();
  return Original<kHeapAlloc, S, HeapAllocFn>()(heap, flags, size);
}
template <int S>
LPVOID WINAPI CountedHeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T size) {
  CountResize(block, false, size);
  return Original<kHeapReAlloc, S, HeapReAllocFn>()(heap, flags, block, size);
}
template <int S>
BOOL WINAPI CountedHeapFree(HANDLE heap, DWORD flags, LPVOID block) {
  if (block != nullptr) CountRelease();
  return Original<kHeapFree, S, HeapFreeFn>()(heap, flags, block);
}

#define VORBEL_FORWARDERS(f)                                                   \
  {                                                                            \
    reinterpret_cast<uintptr_t>(&f<0>), reinterpret_cast<uintptr_t>(&f<1>),    \
        reinterpret_cast<uintptr_t>(&f<2>), reinterpret_cast<uintptr_t>(&f<3>) \
  }

struct Watched {
  Kind kind;
  const char* name;  // as imported
  uintptr_t forwarders[kSlots];
};

const Watched kWatched[] = {
    {kMalloc, "malloc", VORBEL_FORWARDERS(CountedMalloc)},
    {kCalloc, "calloc", VORBEL_FORWARDERS(CountedCalloc)},
    {kRealloc, "realloc", VORBEL_FORWARDERS(CountedRealloc)},
    {kFree, "free", VORBEL_FORWARDERS(CountedFree)},
    {kAlignedMalloc, "_aligned_malloc", VORBEL_FORWARDERS(CountedAlignedMalloc)},
    {kAlignedRealloc, "_aligned_realloc", VORBEL_FORWARDERS(CountedAlignedRealloc)},
    {kAlignedFree, "_aligned_free", VORBEL_FORWARDERS(CountedAlignedFree)},
    {kStrdup, "_strdup", VORBEL_FORWARDERS(CountedStrdup)},
    {kStrdup, "strdup", VORBEL_FORWARDERS(CountedStrdup)},
    {kHeapAlloc, "HeapAlloc", VORBEL_FORWARDERS(CountedHeapAlloc)},
    {kHeapReAlloc, "HeapReAlloc", VORBEL_FORWARDERS(CountedHeapReAlloc)},
    {kHeapFree, "HeapFree", VORBEL_FORWARDERS(CountedHeapFree)},
};

const Watched* FindWatched(const char* name) {
  for (const Watched& w : kWatched) {
    if (std::strcmp(w.name, name) == 0) return &w;
  }
  return nullptr;
}

// Points one import entry at the forwarder for its original, unless it already is one or
// every slot of its kind is taken (then it stays uncounted).
void Redirect(ULONG_PTR* entry, const Watched& watched) {
  const uintptr_t current = *entry;
  for (uintptr_t forwarder : watched.forwarders) {
    if (forwarder == current) return;
  }
  int slot = -1;
  for (int s = 0; s < kSlots && slot < 0; ++s) {
    std::atomic<uintptr_t>& original = g_original[watched.kind][s];
    uintptr_t expected = 0;
    if (original.load() == current || original.compare_exchange_strong(expected, current)) {
      slot = s;
    }
  }
  if (slot < 0) return;
  DWORD oldProtection = 0;
  if (!VirtualProtect(entry, sizeof *entry, PAGE_READWRITE, &oldProtection)) return;
  *entry = watched.forwarders[slot];
  VirtualProtect(entry, sizeof *entry, oldProtection, &oldProtection);
}

void RedirectImports(HMODULE module) {
  auto* base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return;
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.VirtualAddress == 0) return;
  for (auto* library =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       library->Name != 0; ++library) {
    // Without the name table the entries hold only addresses: nothing to match by name.
    if (library->OriginalFirstThunk == 0) continue;
    auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
    auto* entries = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++entries) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      const Watched* watched = FindWatched(reinterpret_cast<const char*>(byName->Name));
      if (watched != nullptr) Redirect(&entries->u1.Function, *watched);
    }
  }
}

// Windows' own libraries live under the Windows folder; their allocations on a caller's
// behalf are not the caller's.
bool IsPartOfWindows(HMODULE module) {
  static wchar_t windowsFolder[MAX_PATH];
  static const UINT folderLength = GetWindowsDirectoryW(windowsFolder, MAX_PATH);
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  if (folderLength == 0 || folderLength >= MAX_PATH || length == 0 || length >= MAX_PATH) {
    return false;
  }
  return length > folderLength && _wcsnicmp(path, windowsFolder, folderLength) == 0 &&
         (path[folderLength] == L'\\' || path[folderLength] == L'/');
}

// No allocation in here: the counter would count its own work between two readings.
void RedirectLoadedLibraries() {
  static std::mutex mutex;
  const std::lock_guard<std::mutex> lock(mutex);
  HMODULE modules[1024];
  DWORD bytes = 0;
  if (!EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &bytes)) return;
  // A process with more libraries than the array holds has the rest left uncounted.
  const size_t count = std::min<size_t>(bytes / sizeof(HMODULE), std::size(modules));
  for (size_t i = 0; i < count; ++i) {
    if (!IsPartOfWindows(modules[i])) RedirectImports(modules[i]);
  }
}

}  // namespace

namespace vorbel::alloc::detail {

void PrepareReading() { RedirectLoadedLibraries(); }

}  // namespace vorbel::alloc::detail
