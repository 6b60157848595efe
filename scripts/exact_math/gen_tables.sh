#!/usr/bin/env bash
# Regenerates module/exact_math_tables.h from gen_tables.cpp (needs libmpfr-dev).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O2 -Wall -Wextra -Werror -o "$work/gen_tables" "$here/gen_tables.cpp" -lmpfr -lgmp
"$work/gen_tables" > "$here/../../module/exact_math_tables.h"
