#!/usr/bin/env bash
# The web page's tests, after scripts/test.sh has built the wasm32 and default presets: the
# page's module (the wasm32 preset's) under node against the kept render hashes and the native
# render tool, the worklet's timing, then the page itself in headless Chromium. Installs the
# tests' npm packages from their lockfile. The screenshot goes to build/web-test/page.png.
set -euo pipefail
cd "$(dirname "$0")/.."

VORBEL_WASM=build/wasm32/bin/vorbel_web.wasm bash scripts/web.sh stage
(cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
VORBEL_WASM=build/web-site/vorbel.wasm node --test tests/web/
echo "web_test: the screenshot is build/web-test/page.png"
