#!/usr/bin/env bash
# Runs every ```sh block of the README, in order, as one script in a fresh folder with a
# fresh HOME, so that an example that goes stale fails a test. The build under test stands
# in for both build/demo and build/default; examples/ is the project's.
# Usage: readme_examples.sh README.md BUILD_DIR SOURCE_DIR
set -euo pipefail

readme=$(realpath "$1")
build=$(realpath "$2")
source=$(realpath "$3")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/run/build"
ln -s "$build" "$work/run/build/demo"
ln -s "$build" "$work/run/build/default"
ln -s "$source/examples" "$work/run/examples"

# The body of every block that opens with ```sh, up to its closing ```.
awk '/^```sh$/ { inside = 1; next } /^```/ { inside = 0 } inside { print }' "$readme" \
  >"$work/examples.sh"
if [[ ! -s $work/examples.sh ]]; then
  echo "readme_examples: no sh blocks in $readme" >&2
  exit 1
fi

cd "$work/run"
# Each command is echoed before it runs, so a failure shows which example it was.
HOME="$work/home" bash -euo pipefail -x "$work/examples.sh"
echo "readme_examples: every example ran"
