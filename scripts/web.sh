#!/usr/bin/env bash
# vorbel in the browser. `web.sh` installs what the build needs (setup.sh web), builds the
# page's module (the `web` preset: wasm32, no tests), puts the page together in build/web-site/
# (web/'s files, vorbel.wasm and the demo score) and serves it on localhost with python3's
# static server until Ctrl-C; `web.sh stage` only puts it together. PORT chooses the port
# (default 8020); VORBEL_WASM names a module built elsewhere (nothing is then built).
set -euo pipefail
cd "$(dirname "$0")/.."

SITE=build/web-site
PORT=${PORT:-8020}

build_module() {
  if [[ -n ${VORBEL_WASM:-} ]]; then
    echo "$VORBEL_WASM"
    return
  fi
  bash scripts/setup.sh web >&2
  cmake --preset web >/dev/null
  cmake --build --preset web >&2
  echo build/web/bin/vorbel_web.wasm
}

stage() {
  local wasm
  wasm=$(build_module)
  rm -rf "$SITE"
  mkdir -p "$SITE"
  cp web/*.html web/*.css web/*.js "$SITE/"
  cp "$wasm" "$SITE/vorbel.wasm"
  cp examples/phrase.score "$SITE/phrase.score"
}

case "${1:-serve}" in
  stage)
    stage
    ;;
  serve)
    stage
    echo "vorbel in the browser: http://localhost:$PORT/ (Ctrl-C stops the server)"
    exec python3 -m http.server --bind 127.0.0.1 --directory "$SITE" "$PORT"
    ;;
  *)
    echo "usage: web.sh [serve|stage]" >&2
    exit 2
    ;;
esac
