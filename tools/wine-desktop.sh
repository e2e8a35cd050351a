#!/usr/bin/env bash
# The setup and cleanup of the fixture that every Windows test requires: Wine's desktop,
# brought up before the tests by a keeper process and let go after them.
#   tools/wine-desktop.sh start|stop <wine-run> <desktop_keeper.exe>
# Every Wine process here runs with its stdio on /dev/null: a process that Wine starts
# keeps its starter's stderr, and nothing started for the desktop may hold ctest's pipe
# (tests/support/DesktopKeeper.cpp says why).
set -euo pipefail
action=$1 run=$2 keeper=$3
case $action in
  start)
    setsid "$run" "$keeper" hold </dev/null >/dev/null 2>&1 &
    if ! "$run" "$keeper" wait </dev/null >/dev/null 2>&1; then
      echo "wine-desktop: no keeper brought the desktop up" >&2
      exit 1
    fi ;;
  stop) "$run" "$keeper" stop </dev/null >/dev/null 2>&1 ;;
  *) echo "usage: $0 start|stop <wine-run> <desktop_keeper.exe>" >&2; exit 2 ;;
esac
