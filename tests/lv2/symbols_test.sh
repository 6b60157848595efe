#!/usr/bin/env bash
# The plugin library exports lv2_descriptor alone and imports no locking: nothing in it can
# wait on a mutex, a condition, a semaphore or a futex.
# symbols_test.sh PLUGIN_LIBRARY
set -euo pipefail
library=$1
exports=$(nm -D --defined-only "$library" | awk '{print $3}')
[[ $exports == lv2_descriptor ]] || { echo "FAIL: exports: $exports"; exit 1; }
locks=$(nm -D --undefined-only "$library" | awk '{print $2}' |
  grep -E '^(pthread_(mutex|cond|rwlock|spin|barrier)|sem_|futex|mtx_|cnd_)' || true)
[[ -z $locks ]] || { echo "FAIL: the plugin imports locking: $locks"; exit 1; }
echo "exports lv2_descriptor only; imports no locking"
