# 64-bit ARM Linux, cross-built with clang on an x86_64 Debian machine. Debian's GCC cross
# compiler for aarch64 cannot be installed beside g++-multilib (the 32-bit x86 build's), so
# clang builds with the cross C library and libstdc++ (libc6-dev-arm64-cross,
# libstdc++-12-dev-arm64-cross, libgcc-12-dev-arm64-cross) and the cross binutils. The test
# programs run under qemu-aarch64 with the cross C library as their root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(VORBEL_ARM64_TRIPLET aarch64-linux-gnu)
set(VORBEL_ARM64_ROOT /usr/${VORBEL_ARM64_TRIPLET})

set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET ${VORBEL_ARM64_TRIPLET})
set(CMAKE_CXX_COMPILER_TARGET ${VORBEL_ARM64_TRIPLET})
# The cross binutils link (clang finds aarch64-linux-gnu-ld on the PATH) and inspect.
set(CMAKE_AR /usr/bin/${VORBEL_ARM64_TRIPLET}-ar)
set(CMAKE_RANLIB /usr/bin/${VORBEL_ARM64_TRIPLET}-ranlib)
set(CMAKE_OBJDUMP /usr/bin/${VORBEL_ARM64_TRIPLET}-objdump)
set(CMAKE_NM /usr/bin/${VORBEL_ARM64_TRIPLET}-nm)

# Libraries and headers from the cross root only, never from the build machine's /usr/lib.
set(CMAKE_FIND_ROOT_PATH ${VORBEL_ARM64_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Packages also from the build machine: CLI11 is headers only (clang reads /usr/include too).
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${VORBEL_ARM64_ROOT})
# GoogleTest from Debian's sources, built with this compiler (Debian has no arm64 build of it
# that installs beside the amd64 one without adding the architecture).
set(VORBEL_GOOGLETEST_FROM_SOURCE ON)
