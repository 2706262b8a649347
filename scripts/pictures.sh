#!/usr/bin/env bash
# Makes the README's pictures from BIN screen dumps: a remote call of the
# door on a sample board, the key pressed once the front screen is up. The
# sysop's console is the door's local screen (status bar and all); the
# caller's screen is the same window without the bar (the two are the same
# cell for cell, as the door's tests check). ansilove draws both.
# The machine's clock starts at a fixed time (DOORPC_CLOCK_START), so the
# pictures change only when the screens do.
#   scripts/pictures.sh [OUTDIR]      (default docs/pictures)
#   scripts/pictures.sh --help        this text
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/usage.sh
USAGE_WORDS=ANY usage_check "$@"
[ $# -le 1 ] || { echo "pictures.sh: one OUTDIR only (see pictures.sh --help)" >&2; exit 2; }
out=${1:-docs/pictures}
command -v ansilove >/dev/null || scripts/deps.sh
cmake -S . -B build >/dev/null
cmake --build build --target door boardfile -j"$(nproc)" >&2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
DOORPC_DRIVE_C=$work build/bin/boardfile write "$work" -n 1 --remote --baud 38400 \
  --name "Dana Demo" --calls 7 --board-name "Cyclone Demo Board" >/dev/null
# The caller on standard input and output; the key comes once the screen is drawn.
(
  cd "$work"
  (sleep 1; printf x; sleep 1) | DOORPC_DRIVE_C=$work PCEXPRESS='C:\' DOORPC_CONSOLE=none \
    DOORPC_COM1=stdio DOORPC_CLOCK_START="1994-03-07 21:45:00" DOORPC_SCREEN_DUMP=$work/sysop.bin "$OLDPWD/build/bin/door" -N1 >/dev/null
)
# 25 rows of 160 bytes; the caller's screen is rows 3 to 25 and two blank rows.
dd if="$work/sysop.bin" of="$work/caller.bin" bs=160 skip=2 count=23 status=none
printf ' \007%.0s' $(seq 160) >>"$work/caller.bin"
# A picture cannot blink: the blink bit would be drawn as a bright
# background, so blinking text is shown steady.
for bin in sysop caller; do
  perl -0777 -pe 's/(.)(.)/$1.chr(ord($2) & 0x7f)/gse' "$work/$bin.bin" >"$work/$bin.steady"
  mv "$work/$bin.steady" "$work/$bin.bin"
done
mkdir -p "$out"
ansilove -q -c 80 -o "$out/sysop-console.png" "$work/sysop.bin" >/dev/null
ansilove -q -c 80 -o "$out/caller-screen.png" "$work/caller.bin" >/dev/null
echo "wrote $out/sysop-console.png and $out/caller-screen.png"
