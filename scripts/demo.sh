#!/usr/bin/env bash
# Installs what the demo needs (Debian packages, with apt-get), builds the program and the
# module (preset demo: no tests), shows the module's pins and renders the demo phrase
# (examples/phrase.score, plucked) to a WAV file and its picture under out/.
set -euo pipefail

cd "$(dirname "$0")/.."
bash scripts/setup.sh demo
cmake --preset demo
cmake --build --preset demo --parallel 2
build/demo/bin/vorbel info
echo
mkdir -p out
build/demo/bin/vorbel render out/demo.wav --preset pluck --score examples/phrase.score \
  --plot out/demo.png
echo
echo "demo: listen to $PWD/out/demo.wav"
echo "demo: look at   $PWD/out/demo.png"
echo "demo: the program is $PWD/build/demo/bin/vorbel (README: Rendering, to install it)"
