#!/usr/bin/env bash
# Searches every float input of the two call sites for the hard cases of ExactExp2 and
# ExactCos (those the fast path cannot decide, closest to a rounding boundary first) and prints
# them as the rows of tests/exact_math/exact_math_test.cpp's tables. A few minutes.
# Usage: bash scripts/exact_math/hard_cases.sh [PROGRAM] [COUNT]
#   PROGRAM defaults to build/default/bin/vorbel_exact_math_check, COUNT to 40.
set -euo pipefail

cd "$(dirname "$0")/../.."
program=${1:-build/default/bin/vorbel_exact_math_check}
count=${2:-40}
[[ -x $program ]] || { echo "hard_cases: $program not built" >&2; exit 1; }
"$program" search exp2 "$count"
"$program" search cos "$count"
