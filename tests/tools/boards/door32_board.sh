#!/usr/bin/env bash
# A board that hands its caller to a door the way DOOR32.SYS boards do:
# it listens on PORT, accepts one caller, writes door32.sys into NODEDIR
# and starts the launcher with the caller's socket inherited as handle 5,
# or (with "stdio") on the door's standard input and output with a handle
# of -1. The door's exit code lands in NODEDIR/errorlevel.
#   door32_board.sh PORT NODEDIR LAUNCH [socket|stdio]
set -euo pipefail
if [ "${1:-}" = "--call" ]; then
  nodedir=$2 launch=$3 how=$4
  handle=-1
  [ "$how" = socket ] && handle=5
  printf '2\r\n%s\r\n57600\r\nScript BBS 1.0\r\n7\r\nJane Q. Public\r\nJaneQ\r\n30\r\n25\r\n1\r\n4\r\n' \
    "$handle" > "$nodedir/door32.sys"
  rc=0
  if [ "$how" = socket ]; then
    # The socket is this process's standard input: the door gets it as 5.
    exec 5<&0
    "$launch" "$nodedir/door32.sys" --board-name "Script BBS" </dev/null >/dev/null 2>"$nodedir/launch.err" || rc=$?
  else
    "$launch" "$nodedir/door32.sys" --board-name "Script BBS" 2>"$nodedir/launch.err" || rc=$?
  fi
  echo "$rc" > "$nodedir/errorlevel"
  exit 0
fi
port=$1 nodedir=$2 launch=$3 how=${4:-socket}
# nofork: the accepted TCP socket itself is the script's standard input and output.
exec socat "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr" \
  "EXEC:$0 --call $nodedir $launch $how,nofork"
