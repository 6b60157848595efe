#!/usr/bin/env bash
# cmake --install leaves a bundle in <prefix>/lib/lv2 that lv2ls lists and lv2info describes
# in full: both plugins, every port, the presets, the library inside the prefix.
# install_test.sh BUILD_FOLDER WORK_FOLDER
set -euo pipefail
build=$1 prefix=$2/prefix
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
export LV2_PATH=$prefix/lib/lv2
listed=$(lv2ls)
for uri in urn:vorbel:string urn:vorbel:string-cv; do
  grep -qx "$uri" <<<"$listed" || { echo "FAIL: lv2ls does not list $uri: $listed"; exit 1; }
done
expect() {  # expect URI TEXT...
  local uri=$1 info
  shift
  info=$(lv2info "$uri")
  for text in "$@"; do
    grep -qF -- "$text" <<<"$info" || { echo "FAIL: lv2info $uri lacks '$text'"; echo "$info"; exit 1; }
  done
}
expect urn:vorbel:string "Binary:            file://$prefix/lib/lv2/vorbel.lv2/" \
  "Symbol:      in" "Symbol:      out1" "Symbol:      out2" "Symbol:      midi" \
  "Symbol:      pitch" "Symbol:      segment_b_pitch" "Symbol:      junction" \
  "Symbol:      excitation_position" "Symbol:      pickup1_position" "Symbol:      decay" \
  "Symbol:      brightness" "Symbol:      peak_frequency" "Symbol:      peak_q" \
  "Symbol:      peak_mix" "Symbol:      pickup2_position" "Symbol:      release" \
  "pluck" "two-strings" "resonant" "Port 15:"
expect urn:vorbel:string-cv "Binary:            file://$prefix/lib/lv2/vorbel.lv2/" \
  "Symbol:      p_str" "Symbol:      o_pos2" "CVPort" "Port 13:"
echo "installed into $prefix/lib/lv2: both plugins listed and described"
