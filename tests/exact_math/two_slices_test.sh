#!/usr/bin/env bash
# The exhaustive checks' two-process runner (scripts/exact_math/two_slices.sh) passes only a
# run whose slices both succeed, report no MISMATCH, write their result lines and count every
# input of their share once. Each case is a stand-in job with one fault.
set -uo pipefail
source "$1/scripts/exact_math/two_slices.sh"
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

line() { echo "exp2 slice $1/2: $2 checked with MPFR, $3 by shortcut, $4 repeated arguments; 0 mismatches; 1 s"; }
sound() { line "$1" 1000000000 1000000000 147483648; }
short_count() { line "$1" 1000000000 1000000000 147483647; }
mismatch() { echo "MISMATCH exp2 input 0x00000000"; sound "$1"; }
silent() { :; }
failing() { sound "$1"; return 1; }
cos_share() { echo "cos slice $1/2: 1073741824 checked with MPFR, 0 by shortcut, 0 repeated arguments; 0 mismatches; 1 s"; }
paired() { echo "paired cos slice $1/2: 5 of 8589934592 lanes decided; 0 mismatches; 1 s"; }
float_period() { echo "float period at 48000 slice $1/2: 2147483000 decided by the short path, 48 declined, 600 out of its range; 0 mismatches; 1 s"; }

status=0
expect() {
  local want=$1 job=$2 pattern=${3:-slice}
  run_two_slices "$job" "$logs/$job" "$pattern" ok "$job" > /dev/null
  local got=$?
  if ((got != want)); then
    echo "FAIL: $job returned $got, expected $want"
    status=1
  fi
}
expect 0 sound
expect 0 cos_share
expect 0 paired
expect 0 float_period
expect 1 short_count
expect 1 mismatch
expect 1 silent
expect 1 failing
((status == 0)) && echo "PASS: two_slices.sh"
exit $status
