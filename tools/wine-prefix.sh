#!/usr/bin/env bash
# Makes the private Wine prefix that the tests run in, once, before anything runs in it
# (Wine's lazy parallel creation of a prefix fails at random).
#   tools/wine-prefix.sh make  <prefix>
#   tools/wine-prefix.sh clone <prefix> <copy>   a copy for suites that change the machine
#   tools/wine-prefix.sh fork  <prefix> <copy>   the same while the prefix's server runs
#                                                (a test fixture), the copy served at once
#   tools/wine-prefix.sh drop  <copy>            ends the copy's server and removes it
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

# The registry files as the running server last saved them (it saves whole files), then
# a persistent server of the copy's own and one warm-up run with no pipes attached, as
# for the prefix itself.
fork_prefix() {
  local src=$1 dst=$2
  drop_prefix "$dst"
  cp -a "$src" "$dst"
  WINEPREFIX=$dst wineserver -p </dev/null >/dev/null 2>&1 || true
  WINEPREFIX=$dst wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

drop_prefix() {
  local dst=$1
  if [ -d "$dst" ]; then
    WINEPREFIX=$dst wineserver -k </dev/null >/dev/null 2>&1 || true
    WINEPREFIX=$dst wineserver -w </dev/null >/dev/null 2>&1 || true
    rm -rf "$dst"
  fi
}

case "${1:-}" in
  make)  make_prefix "$2" ;;
  clone) clone_prefix "$2" "$3" ;;
  fork)  fork_prefix "$2" "$3" ;;
  drop)  drop_prefix "$2" ;;
  *) echo "usage: $0 make <prefix> | clone <prefix> <copy> | fork <prefix> <copy> | drop <copy>" >&2; exit 2 ;;
esac
