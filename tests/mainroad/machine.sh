#!/usr/bin/env bash
# The main road's test machine: a Wine prefix that looks like a customer's PC with a
# second-generation key before a repair (MainRoadMachine.h says what is on it).
#   machine.sh base <test prefix> <base>        a clone of the test prefix while no
#                                               wineserver runs for it (tools/test.sh)
#   machine.sh up <base> <machine> <preparer> <desktop keeper>
#                                               a fresh clone of the base, its own
#                                               persistent wineserver and desktop, then
#                                               the preparer
#   machine.sh down <machine>                   ends the machine's wineserver
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d"
export LC_ALL=zh_CN.UTF-8

case "${1:-}" in
  base)
    # A server left running for the test prefix (a persistent one) ends first: the copy
    # needs the registry as a server writes it when it ends.
    WINEPREFIX=$2 wineserver -k >/dev/null 2>&1 || true
    bash "$here/tools/wine-prefix.sh" clone "$2" "$3"
    ;;
  up)
    base=$2 machine=$3 preparer=$4 keeper=$5
    if [ ! -f "$base/.concierge-ready" ]; then
      echo "no base machine at $base: tools/test.sh makes it (machine.sh base)" >&2
      exit 1
    fi
    WINEPREFIX=$machine wineserver -k >/dev/null 2>&1 || true
    bash "$here/tools/wine-prefix.sh" clone "$base" "$machine"
    export WINEPREFIX=$machine
    # As for the test prefix: a persistent server, and Wine's system processes started
    # with no pipes of ctest's attached.
    wineserver -p </dev/null >/dev/null 2>&1
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
    # The desktop too, from a keeper that holds none of ctest's pipes (the test's dialog
    # would otherwise start it and lend it the test's output; tests/support/
    # DesktopKeeper.cpp says why). The machine's wineserver ends it with the rest.
    setsid wine "$keeper" hold </dev/null >/dev/null 2>&1 &
    if ! wine "$keeper" wait </dev/null >/dev/null 2>&1; then
      echo "machine: no keeper brought the desktop up" >&2
      exit 1
    fi
    wine "$preparer" </dev/null
    ;;
  down)
    WINEPREFIX=$2 wineserver -k >/dev/null 2>&1 || true
    ;;
  *)
    echo "usage: $0 base <test prefix> <base> | up <base> <machine> <preparer> <keeper> | down <machine>" >&2
    exit 2
    ;;
esac
