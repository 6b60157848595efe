#!/usr/bin/env bash
# Checks HalfPeriodToFloat and CosToFloat on every float input of their call sites against the
# same formulas on ExactExp2 and ExactCos: cos for the 2^31 floats f >= 0 (x = pi_f f; cos is
# even), the half period for all 2^32 floats v (x = 10 v - 5) at each sample rate given. Two
# processes (one per core), each taking every other block of bit patterns. Not part of the
# tests.
# Usage: bash scripts/exact_math/float_exhaustive.sh [PROGRAM] [LOG_DIR] [RATE...]
#   PROGRAM defaults to build/default/bin/vorbel_exact_math_check (the release preset),
#   LOG_DIR to /tmp/vorbel-float-exhaustive; the summary is LOG_DIR/summary.txt. The rates
#   default to 44100 48000 96000 22050 8000 192000 44099.5.
set -uo pipefail

cd "$(dirname "$0")/../.."
program=${1:-build/default/bin/vorbel_exact_math_check}
logs=${2:-/tmp/vorbel-float-exhaustive}
shift 2 2>/dev/null || shift $#
rates=("$@")
((${#rates[@]})) || rates=(44100 48000 96000 22050 8000 192000 44099.5)
[[ -x $program ]] || { echo "float_exhaustive: $program not built" >&2; exit 1; }
source scripts/exact_math/two_slices.sh

slice_job() {
  local status=0 rate
  "$program" float cos "$1" 2 || status=1
  for rate in "${rates[@]}"; do "$program" float period "$1" 2 "$rate" || status=1; done
  return $status
}
run_two_slices float_exhaustive "$logs" "^float " "every input matches" slice_job
