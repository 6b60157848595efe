#!/usr/bin/env bash
# Checks ExactExp2 and ExactCos on every float input of their call sites (2^32 each) against
# MPFR, in two processes (one per core), each taking every other block of bit patterns of
# exp2 and then of cos. Not part of the tests: about an hour on two cores (68 minutes with
# other work beside it).
# Usage: bash scripts/exact_math/exhaustive.sh [PROGRAM] [LOG_DIR]
#   PROGRAM defaults to build/default/bin/vorbel_exact_math_check (the release preset),
#   LOG_DIR to /tmp/vorbel-exhaustive; the summary is LOG_DIR/summary.txt.
set -uo pipefail

cd "$(dirname "$0")/../.."
program=${1:-build/default/bin/vorbel_exact_math_check}
logs=${2:-/tmp/vorbel-exhaustive}
[[ -x $program ]] || { echo "exhaustive: $program not built" >&2; exit 1; }
source scripts/exact_math/two_slices.sh

slice_job() {
  local status=0
  "$program" exhaustive exp2 "$1" 2 || status=1
  "$program" exhaustive cos "$1" 2 || status=1
  return $status
}
run_two_slices exhaustive "$logs" "checked with MPFR" "every input matches MPFR" slice_job
