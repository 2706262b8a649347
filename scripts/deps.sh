#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing,
# and the web page's npm packages (pinned by web/package-lock.json).
set -euo pipefail
cd "$(dirname "$0")/.."
need=()
for pkg in cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev \
           libtelnet-dev clang libclang-rt-dev tmux telnet socat ansilove dpkg-dev file haproxy \
           libssh-dev libwebsockets-dev openssh-client rsh-redone-client chromium; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || need+=("$pkg")
done
# Node may come from elsewhere than Debian; only a missing one is installed.
command -v node >/dev/null && command -v npm >/dev/null || need+=(nodejs npm)
if ((${#need[@]})); then
  echo "installing: ${need[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${need[@]}"
fi
# xterm.js for the page, playwright-core to drive the system's Chromium in
# the tests (it downloads no browser of its own).
if [ ! -f web/node_modules/.package-lock.json ] ||
   [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
  (cd web && npm ci --no-audit --no-fund --loglevel=error)
fi
