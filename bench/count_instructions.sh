#!/usr/bin/env bash
# Instructions per sample of the module's process entry in the cases that modulate the
# streams one group at a time and all at once, counted by callgrind: figures that, unlike the
# timings, do not move with the machine's load.
# Usage: bash bench/count_instructions.sh [BUILD_DIR] [CASE...]
#   BUILD_DIR defaults to build/default; the cases to the six below.
set -euo pipefail

cd "$(dirname "$0")/.."
build=${1:-build/default}
shift || true
cases=("$@")
((${#cases[@]})) || cases=(vorbel_steady/256 vorbel_pitch_mod/256 vorbel_peak_mod/256
  vorbel_placement_mod/256 vorbel_controls_mod/256 vorbel_all_mod/256)
bench=$build/bin/vorbel-bench
[[ -x $bench ]] || { echo "count_instructions: $bench not built" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "count_instructions: valgrind is not installed" >&2; exit 1; }

out=$(mktemp)
trap 'rm -f "$out"' EXIT
for case in "${cases[@]}"; do
  block=$(cut -d/ -f2 <<<"$case")  # the block size is the first argument
  # Only the process entry is counted: the warm-up and the timed blocks of the case, all
  # with the same controls and the same block size.
  valgrind --tool=callgrind --compress-strings=no --callgrind-out-file="$out" \
    --toggle-collect='*Module::ProcessEntry*' \
    "$bench" --benchmark_filter="^$case\$" --benchmark_min_time=0.001 >/dev/null 2>&1

  # The calls into the process entry (each a block of $block samples) and the cost collected.
  awk -v block="$block" -v name="$case" '
    /^cfn=.*Module::ProcessEntry/ { entry = 1; next }
    entry && /^calls=/ { split($1, c, "="); calls += c[2]; entry = 0; next }
    /^totals:/ { total = $2 }
    END {
      if (calls == 0) { print "count_instructions: no process calls found" > "/dev/stderr"; exit 1 }
      samples = calls * block
      printf "%s: %d instructions in %d samples (%d blocks): %.1f instructions per sample\n",
             name, total, samples, calls, total / samples
    }' "$out"
done
