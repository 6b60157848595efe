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
mkdir -p "$logs"

start=$(date +%s)
pids=()
for slice in 0 1; do
  (
    "$program" exhaustive exp2 $slice 2
    "$program" exhaustive cos $slice 2
  ) > "$logs/slice$slice.log" 2>&1 &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
end=$(date +%s)

{
  grep -h "checked with MPFR" "$logs"/slice*.log
  echo "mismatch lines: $(grep -h -c MISMATCH "$logs"/slice*.log | paste -sd+ | bc)"
  echo "wall time: $((end - start)) s"
  ((failed)) && echo "exhaustive: FAILED" || echo "exhaustive: every input matches MPFR"
} | tee "$logs/summary.txt"
exit $failed
