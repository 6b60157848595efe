#!/usr/bin/env bash
# Installs the Debian packages the project needs, with apt-get (through sudo unless run as
# root). `setup.sh demo` installs only what the demo needs: the native build of the program
# and the module, audio files, spectra and pictures. `setup.sh` (or `setup.sh all`) adds
# what the tests need: the 32-bit and Windows toolchains, emulators, test libraries and
# checkers. `setup.sh web` installs what the web page's build and server need. Idempotent:
# on a machine that has them all it only asks dpkg and returns within seconds.
set -euo pipefail

# What the demo needs: build tools, libsndfile (which brings the MP3, Vorbis and Opus
# codecs), FFTW, the loudness meter, the argument parser, gnuplot and a font.
DEMO_PACKAGES=(
  cmake
  ninja-build
  g++
  pkgconf
  libsndfile1-dev
  libfftw3-dev
  libebur128-dev
  libcli11-dev
  gnuplot-nox
  fonts-dejavu-core
)

# What the tests add; "name:i386" for the 32-bit build's libraries. The LV2 bundle and its
# tests use lv2-dev (headers, schemas), lilv (their test host, lv2apply, lv2bench, lv2ls,
# lv2info), sordi (sord_validate), jalv and jackd2 (the JACK server, jack_midiseq, jack_rec);
# libjack-jackd2-dev keeps libstk-dev's JACK headers on the jackd2 side. The arm64 build is
# clang with the cross C library, libstdc++ and binutils (Debian's GCC cross compiler for
# aarch64 would remove g++-multilib), its tests run under qemu-user; the wasm32 build is clang
# with wasi-libc, libc++ for wasm32 and lld, its tests run under node. The web page's tests
# use node too (nodejs, whose npm installs their lockfile; Debian's separate npm package
# conflicts with a nodejs that carries its own) and chromium, driven headless; binaryen's
# wasm-opt makes the page's module smaller.
TEST_PACKAGES=(
  g++-multilib
  qemu-user
  libgtest-dev
  libgmock-dev
  googletest
  libgtest-dev:i386
  libgmock-dev:i386
  libbenchmark-dev
  libstk-dev
  clang-format
  clang-14
  libclang-rt-14-dev
  valgrind
  libmpfr-dev
  g++-mingw-w64-i686-posix
  g++-mingw-w64-x86-64-posix
  binutils-mingw-w64-i686
  binutils-mingw-w64-x86-64
  wine64
  sox
  libsox-fmt-mp3
  lv2-dev
  liblilv-dev
  lilv-utils
  sordi
  jalv
  jackd2
  libjack-jackd2-dev
  libc6-dev-arm64-cross
  libstdc++-12-dev-arm64-cross
  libgcc-12-dev-arm64-cross
  binutils-aarch64-linux-gnu
  wasi-libc
  libc++-14-dev-wasm32
  libc++abi-14-dev-wasm32
  libclang-rt-14-dev-wasm32
  lld-14
  nodejs
  chromium
  binaryen
)

# What scripts/web.sh needs to build the page's module and serve the page: clang for wasm32
# with its C and C++ libraries, lld, binaryen's optimiser and python3's static server.
WEB_PACKAGES=(
  cmake
  ninja-build
  clang-14
  lld-14
  wasi-libc
  libc++-14-dev-wasm32
  libc++abi-14-dev-wasm32
  libclang-rt-14-dev-wasm32
  binaryen
  python3
)

case "${1:-all}" in
  demo) PACKAGES=("${DEMO_PACKAGES[@]}") ;;
  web) PACKAGES=("${WEB_PACKAGES[@]}") ;;
  # Each list names what its job needs; a package in two lists is asked for once.
  all) mapfile -t PACKAGES < <(printf '%s\n' "${DEMO_PACKAGES[@]}" "${TEST_PACKAGES[@]}" \
    "${WEB_PACKAGES[@]}" | awk '!seen[$0]++') ;;
  *)
    echo "usage: setup.sh [demo|web|all]" >&2
    exit 2
    ;;
esac

NATIVE_ARCH=$(dpkg --print-architecture)

# True when the package is installed for the named architecture (the native one when no
# ":arch" is given), or as an architecture-independent package.
is_installed() {
  local wanted=$1 name=${1%%:*} arch=$NATIVE_ARCH
  [[ $wanted == *:* ]] && arch=${wanted#*:}
  dpkg-query -W -f='${db:Status-Abbrev}${Architecture}\n' "$name" 2>/dev/null |
    grep -qE "^ii ($arch|all)\$"
}

missing=()
need_i386=no
for package in "${PACKAGES[@]}"; do
  if ! is_installed "$package"; then
    missing+=("$package")
    [[ $package == *:i386 ]] && need_i386=yes
  fi
done

if ((${#missing[@]} == 0)); then
  echo "setup: all ${#PACKAGES[@]} packages present"
  exit 0
fi

SUDO=()
((EUID != 0)) && SUDO=(sudo)
APT=("${SUDO[@]}" apt-get -o DPkg::Lock::Timeout=600)

if [[ $need_i386 == yes ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup: adding the i386 architecture"
  "${SUDO[@]}" dpkg --add-architecture i386
fi

echo "setup: installing ${missing[*]}"
"${APT[@]}" update -qq
DEBIAN_FRONTEND=noninteractive "${APT[@]}" install -y -qq --no-install-recommends "${missing[@]}"
