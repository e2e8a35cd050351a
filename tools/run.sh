#!/usr/bin/env bash
# Builds Concierge.exe and starts it under Wine on this machine's display.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash tools/setup.sh
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j"$(nproc)" --target Concierge
exe=build/mingw/shell/Concierge.exe
export LC_ALL=zh_CN.UTF-8
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d"
export WINEDEBUG=${WINEDEBUG:--all}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting under a virtual X display (xvfb-run)." >&2
  command -v xvfb-run >/dev/null || { SUDO=; [ "$(id -u)" = 0 ] || SUDO=sudo; $SUDO apt-get install -y -qq xvfb >/dev/null; }
  exec xvfb-run -a wine "$exe" "$@"
fi
exec wine "$exe" "$@"
