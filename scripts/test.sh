#!/usr/bin/env bash
# Configures, builds and tests every preset below; exits non-zero if any step fails.
set -uo pipefail

PRESETS=(
  default
  x86
  sanitize
  fuzz
  win32
  win64
  portable
  arm64
  wasm32
)

cd "$(dirname "$0")/.."
bash scripts/setup.sh || { echo "test: setup failed"; exit 1; }

declare -A RESULT
failed=0
for preset in "${PRESETS[@]}"; do
  echo "=== preset $preset ==="
  if ! cmake --preset "$preset"; then
    RESULT[$preset]="configure failed"
  elif ! cmake --build --preset "$preset"; then
    RESULT[$preset]="build failed"
  elif ! ctest --preset "$preset"; then
    RESULT[$preset]="tests failed"
  else
    RESULT[$preset]="passed"
  fi
  [[ ${RESULT[$preset]} == passed ]] || failed=1
done

# The web page on the wasm32 and default builds above: its module under node, the page in
# headless Chromium.
echo "=== web ==="
if bash scripts/web_test.sh; then
  RESULT[web]="passed"
else
  RESULT[web]="tests failed"
  failed=1
fi
PRESETS+=(web)

echo
echo "=== summary ==="
for preset in "${PRESETS[@]}"; do
  printf '  %-10s %s\n' "$preset" "${RESULT[$preset]}"
done
if ((failed)); then
  echo "test: FAILED"
  exit 1
fi
echo "test: all presets passed"
