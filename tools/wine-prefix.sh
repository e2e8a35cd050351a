#!/usr/bin/env bash
# Makes the private Wine prefix that the tests run in, once, before anything runs in it
# (Wine's lazy parallel creation of a prefix fails at random).
#   tools/wine-prefix.sh make  <prefix>
#   tools/wine-prefix.sh clone <prefix> <copy>   a copy for suites that change the machine
set -euo pipefail

export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d"
export LC_ALL=zh_CN.UTF-8

# wineboot links the user's folders (Desktop, Documents, ...) to the home it is given,
# a scratch folder that goes right after: real folders instead. Without a desktop
# folder explorer has no shell view of the desktop, and the desktop's shell cannot
# start programs. Also mends prefixes made before this.
real_user_folders() {
  local link
  for link in "$1"/drive_c/users/*/*; do
    if [ -L "$link" ] && [ ! -e "$link" ]; then rm -f "$link"; mkdir -p "$link"; fi
  done
}

make_prefix() {
  local pfx=$1
  if [ -f "$pfx/.concierge-ready" ]; then real_user_folders "$pfx"; return 0; fi
  rm -rf "$pfx"
  mkdir -p "$pfx"
  local home; home=$(mktemp -d)
  export WINEPREFIX=$pfx
  HOME=$home wineboot -i </dev/null >/dev/null 2>&1
  # No display: the null graphics driver lets windows and dialogs exist headless.
  # A crash prints its backtrace and exits instead of waiting on an invisible dialog.
  local reg=$home/concierge.reg
  printf '%s\r\n' 'REGEDIT4' '' \
    '[HKEY_CURRENT_USER\Software\Wine\Drivers]' '"Graphics"="null"' '' \
    '[HKEY_CURRENT_USER\Software\Wine\WineDbg]' '"ShowCrashDialog"=dword:00000000' '' > "$reg"
  HOME=$home wine regedit /S "$(winepath -w "$reg" 2>/dev/null)" </dev/null >/dev/null 2>&1
  HOME=$home wineserver -w
  rm -rf "$home"
  real_user_folders "$pfx"
  touch "$pfx/.concierge-ready"
}

clone_prefix() {
  local src=$1 dst=$2
  WINEPREFIX=$src wineserver -w 2>/dev/null || true
  rm -rf "$dst"
  cp -a --reflink=auto "$src" "$dst"
}

case "${1:-}" in
  make)  make_prefix "$2" ;;
  clone) clone_prefix "$2" "$3" ;;
  *) echo "usage: $0 make <prefix> | clone <prefix> <copy>" >&2; exit 2 ;;
esac
