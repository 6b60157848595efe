#!/usr/bin/env bash
# lv2bench runs both plugins and reports a time for each.
set -euo pipefail
command -v lv2bench >/dev/null || { echo "FAIL: lv2bench is not installed (lilv-utils)"; exit 1; }
out=$(timeout 120 lv2bench -b 256 -n 480000 2>&1) || { echo "FAIL: lv2bench: $out"; exit 1; }
echo "$out"
for uri in urn:vorbel:string urn:vorbel:string-cv; do
  grep -Eq "^[0-9.e+-]+ $uri\$" <<<"$out" || { echo "FAIL: lv2bench gave no time for $uri"; exit 1; }
done
