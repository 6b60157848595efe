# Runs a check in two processes, one per core, each taking every other block of bit patterns,
# and writes its summary: sourced by exhaustive.sh and float_exhaustive.sh.
#
# run_two_slices NAME LOG_DIR RESULT_PATTERN PASS_TEXT JOB
#   JOB is a shell function, called with the slice (0 or 1); it fails if any of its checks
#   does. The summary (LOG_DIR/summary.txt) holds the result lines (those matching
#   RESULT_PATTERN), the count of mismatch lines, the wall time and the verdict. Returns 1
#   when either slice failed, when any line reports a MISMATCH, when a slice wrote no result
#   line, or when a result line's counts do not add up to its slice's share of the inputs.

# Checks that the counts of each result line in the logs add up to the slice's share: every
# input of a check is counted once, in exactly one of its columns. Prints each line that does
# not, and fails if there is one.
#   exp2 / cos:      "<f> slice S/N: A checked with MPFR, B by shortcut, C repeated arguments"
#   float cos|period "float <f> [at R] slice S/N: A decided ..., B declined, C out of its range"
#   paired           "paired <f> [at R] slice S/N: A of L lanes decided"
# exp2 and the half period see all 2^32 float patterns, cos the 2^31 non-negative ones, the
# paired check four lanes per pattern (two neighbours, both orders).
check_slice_counts() {
  awk '
    function share(total, slices) { return total / slices }
    match($0, /slice [0-9]+\/[0-9]+:/) {
      split(substr($0, RSTART + 6, RLENGTH - 7), s, "/")
      slices = s[2]
      rest = substr($0, RSTART + RLENGTH)
      n = split(rest, w, /[ ,;]+/)
      if ($1 == "paired") {
        lanes = 0
        for (i = 1; i < n; ++i) if (w[i + 1] == "lanes") lanes = w[i]
        want = share(4 * 2^32, slices); got = lanes
      } else {
        got = w[2] + 0
        for (i = 2; i < n; ++i) {
          if (w[i] ~ /^[0-9]+$/ && (w[i + 1] == "by" || w[i + 1] == "declined" || w[i + 1] == "out" || w[i + 1] == "repeated")) got += w[i]
        }
        f = ($1 == "float") ? $2 : $1
        want = share((f == "cos") ? 2^31 : 2^32, slices)
      }
      if (got != want) { printf "counts of %.0f where the share is %.0f: %s\n", got, want, $0; bad = 1 }
    }
    END { exit bad }
  ' "$@"
}

run_two_slices() {
  local name=$1 logs=$2 pattern=$3 pass=$4 job=$5
  mkdir -p "$logs"
  local start end slice pid failed=0 mismatches
  local pids=()
  start=$(date +%s)
  for slice in 0 1; do
    "$job" "$slice" > "$logs/slice$slice.log" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  end=$(date +%s)
  mismatches=$(cat "$logs"/slice*.log | grep -c MISMATCH)
  ((mismatches == 0)) || failed=1
  for slice in 0 1; do
    grep -q "$pattern" "$logs/slice$slice.log" || {
      echo "slice $slice wrote no result line"
      failed=1
    }
  done
  local counts
  counts=$(grep -h "$pattern" "$logs"/slice*.log | check_slice_counts) || failed=1
  {
    grep -h "$pattern" "$logs"/slice*.log
    echo "mismatch lines: $mismatches"
    [[ -n $counts ]] && echo "$counts"
    echo "wall time: $((end - start)) s"
    ((failed)) && echo "$name: FAILED" || echo "$name: $pass"
  } | tee "$logs/summary.txt"
  return $failed
}
