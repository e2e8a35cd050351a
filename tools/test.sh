#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds Concierge and its tests for
# Windows, runs them under Wine in a private prefix, runs the page tests in headless
# Chromium and the host build with sanitizers and fuzzers. Fails when any test fails
# or when no test ran at all.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
jobs=$(nproc)

bash tools/setup.sh

# Formatting and the direction of use between the folders, before anything is built.
status=0
bash tools/check-source.sh || status=1

export LC_ALL=zh_CN.UTF-8
export WINEPREFIX=$here/build/wine-prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d"

cmake --preset mingw >/dev/null
cmake --build --preset mingw -j"$jobs"

bash tools/wine-prefix.sh make "$WINEPREFIX"
# The main road's test machine starts from a copy of the test prefix taken while no
# server runs for it (the main-road test prepares its own copy of this one).
bash tests/mainroad/machine.sh base "$WINEPREFIX" "$here/build/mingw/main-road-base"
# A persistent wineserver and one warm-up run with no pipes attached, so that Wine's
# own system processes never inherit ctest's pipes.
wineserver -p >/dev/null 2>&1 || true  # one may run already
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1 || true

total=0
summary=()
ended_badly=()
run_ctest() {  # run_ctest <label> <ctest args...>
  local label=$1; shift
  local log; log=$(mktemp)
  local rc=0
  ctest "$@" --output-on-failure -j"$jobs" 2>&1 | tee "$log" || rc=$?
  [ "${PIPESTATUS[0]}" = 0 ] || rc=1
  local n
  n=$(sed -n 's/.*tests passed, [0-9]* tests\? failed out of \([0-9]*\).*/\1/p' "$log" | tail -n1)
  rm -f "$log"
  n=${n:-0}
  total=$((total + n))
  summary+=("$label: $n tests")
  return $rc
}

# The Windows tests. A failed test runs once more only when its output shows that every
# case passed and its process then failed to end (Wine has crashed or hung a process on
# its way out); it is named below. Any other failure fails the run.
if ! run_ctest "Windows (Wine)" --preset mingw --timeout 300; then
  failures=$(python3 tools/failed-tests.py build/mingw)
  [ -n "$failures" ] || status=1  # the run failed without a failed test to show for it
  while read -r kind name; do
    [ -n "$name" ] || continue
    if [ "$kind" = ended ] &&
       ctest --preset mingw --timeout 300 --output-on-failure -R "^${name//./\\.}\$"; then
      ended_badly+=("$name")
    else
      echo "failed: $name" >&2
      status=1
    fi
  done <<< "$failures"
fi

if [ -x tests/pages/run.sh ]; then
  n=0
  out=$(mktemp)
  # The page replay of the main road reads what the main-road test recorded here.
  CONCIERGE_MAIN_ROAD=$here/build/mingw/main-road bash tests/pages/run.sh 2>&1 | tee "$out" || status=1
  n=$(sed -n 's/^# tests \([0-9]*\)$/\1/p; s/^ *\([0-9]*\) passed.*/\1/p' "$out" | tail -n1)
  rm -f "$out"
  total=$((total + ${n:-0}))
  summary+=("pages (Chromium): ${n:-0} tests")
fi

if [ -f keydev/host/CMakeLists.txt ]; then
  (unset LC_ALL; cmake --preset host >/dev/null && cmake --build --preset host -j"$jobs") || status=1
  run_ctest "host (ASan/UBSan, fuzz)" --preset host --timeout 300 || status=1
fi

echo
printf '%s\n' "${summary[@]}"
echo "total: $total tests"
if [ ${#ended_badly[@]} -gt 0 ]; then
  echo "passed every case but did not end, passed on a second run (see above): ${ended_badly[*]}"
fi
if [ "$total" -eq 0 ]; then
  echo "no tests ran" >&2
  exit 1
fi
exit $status
