#!/usr/bin/env bash
# Fails when an include runs from a lower layer up to a higher one. Layers,
# lowest first; a file may include its own layer and any layer below it.
set -euo pipefail
cd "$(dirname "$0")/.."
layer_of() {
  case $1 in
    pc/core/*) echo 0 ;;
    pc/bios/*) echo 1 ;;
    pc/console/*) echo 2 ;;
    pc/serial/*) echo 3 ;;
    pc/dos/*) echo 4 ;;
    pc/runtime/*) echo 5 ;;
    pc/machine.*) echo 6 ;;
    support/*) echo 7 ;;
    comm/*) echo 8 ;;
    modem/*) echo 9 ;;
    exec/*) echo 9 ;;
    kit/*) echo 10 ;;
    door/*) echo 11 ;;
    *) echo 99 ;;
  esac
}
bad=0
while IFS= read -r file; do
  from=$(layer_of "$file")
  while IFS= read -r inc; do
    to=$(layer_of "$inc")
    if ((to != 99 && to > from)); then
      echo "$file includes $inc, a higher layer"
      bad=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files -co --exclude-standard -- pc support comm modem exec kit door | grep -E '\.(h|cpp)$')
exit $bad
