#!/usr/bin/env bash
# Makes the README's picture of the web page: the node host with a sample
# board and its page, headless Chromium calling it (web/test/drive_call.mjs),
# the page taken once the front screen stands.
#   scripts/web_picture.sh [OUTDIR]      (default docs/pictures)
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-docs/pictures}")
scripts/deps.sh
cmake -S . -B build >/dev/null
cmake --build build --target door nodehost -j"$(nproc)" >/dev/null
work=$(mktemp -d)
build/bin/nodehost --port 0 --web-port 0 --board "$work/board" --nodes 1 --tmux "webpicture$$" \
  --board-name "Cyclone Demo Board" >"$work/host.out" 2>&1 &
host=$!
trap 'kill "$host" 2>/dev/null; wait "$host" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do
  port=$(sed -n 's/.* web port \([0-9]*\)$/\1/p' "$work/host.out")
  [ -n "$port" ] && break
  sleep 0.1
done
mkdir -p "$out"
node web/test/drive_call.mjs "http://127.0.0.1:$port/" "$work" --name "Dana Demo" \
  --then key --screenshot "$out/web-caller.png" >/dev/null
echo "wrote $out/web-caller.png"
