# WebAssembly (wasm32-wasi), built with clang against Debian's wasi-libc and libc++ for wasm32
# (wasi-libc, libc++-14-dev-wasm32, libclang-rt-14-dev-wasm32, lld-14). Programs are WASI
# commands; the tests run under node's WASI (cmake/wasi-run.mjs). There is no dynamic loading,
# so the build holds the module's model and its tests, and the module as a reactor.
set(CMAKE_SYSTEM_NAME WASI)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(CMAKE_SYSTEM_VERSION 1)
# CMake knows no WASI platform: cmake/Platform/WASI.cmake is what it needs of one.
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})

set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(CMAKE_AR /usr/bin/llvm-ar-14)
set(CMAKE_RANLIB /usr/bin/llvm-ranlib-14)
set(CMAKE_OBJDUMP /usr/bin/llvm-objdump-14)
set(CMAKE_NM /usr/bin/llvm-nm-14)
# No exceptions in wasi-libc's C++ runtime; clang's wasm linker is wasm-ld (lld-14).
set(CMAKE_C_FLAGS_INIT "-fno-exceptions")
set(CMAKE_CXX_FLAGS_INIT "-fno-exceptions")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -Wl,-z,stack-size=1048576")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH /usr/lib/wasm32-wasi /usr/include/wasm32-wasi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(VORBEL_NODE node REQUIRED)
# --no-warnings: node announces WASI as experimental on stderr at every start.
set(CMAKE_CROSSCOMPILING_EMULATOR ${VORBEL_NODE} --no-warnings ${CMAKE_CURRENT_LIST_DIR}/wasi-run.mjs)
# GoogleTest from Debian's sources, built for wasm32 (no threads, no death tests).
set(VORBEL_GOOGLETEST_FROM_SOURCE ON)
