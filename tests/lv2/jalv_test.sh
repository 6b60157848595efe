#!/usr/bin/env bash
# End to end in a real host process: a JACK server with the dummy backend (no sound card),
# jalv hosting the DAW plugin, jack_midiseq striking A3 (MIDI note 57, 220 Hz) every 4 s,
# jack_rec recording both outputs for 6 s; the recording must hold the string in tune.
# Everything started here is stopped here; a host that cannot start fails the test.
# jalv_test.sh WAV_TOOL WORK_FOLDER
set -uo pipefail
tool=$1 work=$2
rate=48000 note=57 hz=220
server=vorbel-test-$$-$RANDOM  # a name of its own: tests may run side by side

rm -rf "$work"
mkdir -p "$work"
pids=()
# Stops a process: asked first, then ended after 5 s.
stop() {
  local pid=$1 i
  kill "$pid" 2>/dev/null || return 0
  for i in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}
# The clients first, the server last.
cleanup() {
  exec 3>&- 2>/dev/null
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop "${pids[i]}"; done
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  local log
  for log in "$work"/*.log; do
    [[ -s $log ]] && { echo "--- $(basename "$log")"; tail -n 20 "$log"; }
  done
  exit 1
}
# Waits up to 10 s for a JACK port to appear.
await_port() {
  local i
  for i in $(seq 50); do
    jack_lsp 2>/dev/null | grep -qx "$1" && return 0
    sleep 0.2
  done
  return 1
}

for program in jackd jalv jack_midiseq jack_rec jack_connect jack_lsp jack_wait; do
  command -v "$program" >/dev/null || fail "$program is not installed (scripts/setup.sh)"
done

export JACK_DEFAULT_SERVER=$server JACK_NO_START_SERVER=1
# Synchronous mode: a cycle waits for every client instead of dropping a late one, so that a
# busy machine delays the recording but never cuts pieces out of it.
jackd --no-realtime --sync --timeout 5000 -n "$server" -d dummy -r "$rate" -p 1024 >"$work/jackd.log" 2>&1 &
pids+=($!)
timeout 15 jack_wait -s "$server" -w -t 10 >"$work/wait.log" 2>&1 ||
  fail "the JACK server '$server' did not start"

# jalv stops when its standard input ends: a pipe that this script holds open feeds it.
mkfifo "$work/jalv.in"
exec 3<>"$work/jalv.in"
jalv -x -n vorbel urn:vorbel:string <"$work/jalv.in" >"$work/jalv.log" 2>&1 &
pids+=($!)
await_port vorbel:midi || fail "jalv did not bring up urn:vorbel:string (LV2_PATH=$LV2_PATH)"

jack_midiseq seq $((4 * rate)) 0 "$note" $((2 * rate)) >"$work/seq.log" 2>&1 &
pids+=($!)
await_port seq:out || fail "jack_midiseq did not start"
jack_connect seq:out vorbel:midi >"$work/connect.log" 2>&1 || fail "cannot connect the MIDI"

# A second recording only when the first one misses; both are shown.
for attempt in 1 2; do
  timeout 30 jack_rec -f "$work/jalv$attempt.wav" -d 6 -b 24 vorbel:out1 vorbel:out2 \
    >"$work/rec.log" 2>&1 || fail "jack_rec did not record"
  "$tool" pitch "$work/jalv$attempt.wav" "$hz" && exit 0
  echo "recording $attempt is not the string at $hz Hz"
done
fail "neither recording is the string at $hz Hz"
