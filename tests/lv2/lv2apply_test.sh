#!/usr/bin/env bash
# lv2apply renders a file through the DAW plugin (its MIDI port left unconnected): a click
# excites the string, the Pitch control sets it, and the result is in tune.
# lv2apply_test.sh WAV_TOOL WORK_FOLDER
set -euo pipefail
tool=$1 work=$2
command -v lv2apply >/dev/null || { echo "FAIL: lv2apply is not installed (lilv-utils)"; exit 1; }
mkdir -p "$work"
"$tool" click "$work/click.wav" 48000 2
if ! timeout 60 lv2apply -i "$work/click.wav" -o "$work/string.wav" -c pitch 196 \
    urn:vorbel:string; then
  echo "FAIL: lv2apply did not render (LV2_PATH=$LV2_PATH)"
  exit 1
fi
"$tool" pitch "$work/string.wav" 196
