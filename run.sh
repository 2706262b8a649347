#!/usr/bin/env bash
# Builds the door and its tools and brings up the demo as a sysop meets it:
# the node host on localhost with a sample board (nodes 1 and 2), this
# terminal showing node 1's console. A caller connects from another terminal
# with the telnet line printed below. Detaching (Ctrl-b d) stops the demo.
#   ./run.sh                 the demo; the port is CYCLONE_PORT, default 2323
#   ./run.sh local [SWITCHES]  the door alone in local mode on this terminal
#   ./run.sh --help          this text
set -euo pipefail
cd "$(dirname "$0")"
. scripts/usage.sh
[ "${1:-}" = local ] || usage_check "$@"
scripts/deps.sh
echo "building the door and its tools..." >&2
cmake -S . -B build >/dev/null
cmake --build build --target door boardfile screendump nodehost launch -j"$(nproc)" >&2
if [ "${1:-}" = local ]; then
  shift
  exec build/bin/door "$@"
fi

port=${CYCLONE_PORT:-2323}
server=cyclone-demo-$port
board=$PWD/build/demo-board
out=$PWD/build/demo-host.out
build/bin/nodehost --port "$port" --board "$board" --tmux "$server" --nodes 1-2 \
  --board-name "Cyclone Demo Board" >"$out" 2>&1 &
host=$!
trap 'kill -TERM "$host" 2>/dev/null && wait "$host" 2>/dev/null' EXIT
for _ in $(seq 100); do
  grep -q "node consoles:" "$out" 2>/dev/null && break
  if ! kill -0 "$host" 2>/dev/null; then
    cat "$out" >&2
    exit 1
  fi
  sleep 0.1
done
echo "The demo board is up: nodes 1 and 2, the call log in $board/nodehost.log."
echo "Call it from another terminal:   telnet localhost $port"
if [ -t 0 ] && [ -t 1 ]; then
  echo "This terminal becomes node 1's console (Ctrl-b n and Ctrl-b p: the other nodes"
  echo "and the call log; Ctrl-b d: stop the demo)."
  sleep 2
  TMUX='' tmux -L "$server" attach -t nodes:1 || true
else
  echo "No terminal here to show the consoles: the demo stops again."
fi
