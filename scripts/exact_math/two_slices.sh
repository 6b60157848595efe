# Runs a check in two processes, one per core, each taking every other block of bit patterns,
# and writes its summary: sourced by exhaustive.sh and float_exhaustive.sh.
#
# run_two_slices NAME LOG_DIR RESULT_PATTERN PASS_TEXT JOB
#   JOB is a shell function, called with the slice (0 or 1); it fails if any of its checks
#   does. The summary (LOG_DIR/summary.txt) holds the result lines (those matching
#   RESULT_PATTERN), the count of mismatch lines, the wall time and the verdict. Returns 1
#   when either slice failed.
run_two_slices() {
  local name=$1 logs=$2 pattern=$3 pass=$4 job=$5
  mkdir -p "$logs"
  local start end slice pid failed=0
  local pids=()
  start=$(date +%s)
  for slice in 0 1; do
    "$job" "$slice" > "$logs/slice$slice.log" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  end=$(date +%s)
  {
    grep -h "$pattern" "$logs"/slice*.log
    echo "mismatch lines: $(grep -h -c MISMATCH "$logs"/slice*.log | paste -sd+ | bc)"
    echo "wall time: $((end - start)) s"
    ((failed)) && echo "$name: FAILED" || echo "$name: $pass"
  } | tee "$logs/summary.txt"
  return $failed
}
