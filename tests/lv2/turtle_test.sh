#!/usr/bin/env bash
# sord_validate checks the bundle's Turtle against the LV2 schemas in /usr/lib/lv2. It exits
# 0 whatever it finds, so its summary line is what counts.
# turtle_test.sh BUNDLE
set -euo pipefail
bundle=$1
command -v sord_validate >/dev/null || { echo "FAIL: sord_validate is not installed (sordi)"; exit 1; }
out=$(sord_validate /usr/lib/lv2/*.lv2/*.ttl "$bundle"/*.ttl 2>&1)
echo "$out"
grep -q "^Found 0 errors" <<<"$out" || { echo "FAIL: the schemas find errors"; exit 1; }
! grep -qi "warning" <<<"$out" || { echo "FAIL: the schemas give warnings"; exit 1; }
