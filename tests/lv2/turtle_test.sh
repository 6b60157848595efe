#!/usr/bin/env bash
# sord_validate checks the bundle's Turtle against the schemas of the LV2 specification (the
# bundles that the lv2-dev package installs, and no other plugin's, whose own mistakes are not
# ours). It exits 0 whatever it finds, so its summary line is what counts.
# turtle_test.sh BUNDLE
set -euo pipefail
bundle=$1
command -v sord_validate >/dev/null || { echo "FAIL: sord_validate is not installed (sordi)"; exit 1; }
mapfile -t specs < <(dpkg -L lv2-dev 2>/dev/null | grep -E '^/usr/lib/lv2/[^/]+\.lv2$' || true)
[ "${#specs[@]}" -gt 0 ] || { echo "FAIL: no LV2 specification bundles (lv2-dev) found"; exit 1; }
schemas=()
for spec in "${specs[@]}"; do schemas+=("$spec"/*.ttl); done
out=$(sord_validate "${schemas[@]}" "$bundle"/*.ttl 2>&1)
echo "$out"
grep -q "^Found 0 errors" <<<"$out" || { echo "FAIL: the schemas find errors"; exit 1; }
! grep -qi "warning" <<<"$out" || { echo "FAIL: the schemas give warnings"; exit 1; }
