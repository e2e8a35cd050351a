#!/usr/bin/env bash
# The benchmarks (programs that print figures; no test runs them): the start against
# its floor (as Wine runs it, then without Wine's HTML-engine installer), the full check on the prepared machine with healthy and with dead peers,
# and the delivery of triples from a worker to the page set against a full check's
# time. Builds what they need first and runs them in the build's test prefix, so no
# test run may use that prefix meanwhile.
#   tools/bench.sh [start runs] [full-check runs] [triples]     (15, 5, 20000)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
start_runs=${1:-15}
check_runs=${2:-5}
triples=${3:-20000}

export LC_ALL=zh_CN.UTF-8
export WINEPREFIX=$here/build/wine-prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d"

cmake --preset mingw >/dev/null
cmake --build --preset mingw -j"$(nproc)" --target bench_start bench_fullcheck bench_bridge >/dev/null
bash tools/wine-prefix.sh make "$WINEPREFIX"
wineserver -p >/dev/null 2>&1 || true  # one may run already
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1 || true

run=build/mingw/wine-run
tests=build/mingw/tests

"$run" "$tests/bench/bench_start.exe" "$start_runs" 2> >(grep -v "Wine Gecko" >&2)
echo
# Wine has no HTML engine here: the browser's first navigation starts Wine's engine
# installer and waits for it, which no Windows machine does. The same once more without it.
echo "the same without Wine's HTML-engine installer (control.exe disabled):"
WINEDLLOVERRIDES="$WINEDLLOVERRIDES;control.exe=d" "$run" "$tests/bench/bench_start.exe" "$start_runs" 2> >(grep -v "Wine Gecko" >&2)
echo
check=$("$run" "$tests/fullcheck/bench_fullcheck.exe" "$check_runs")
echo "$check"
echo
bridge=$("$run" "$tests/bridge/bench_bridge.exe" "$triples")
echo "$bridge"

# One full check's triples at the measured rate, against the healthy check's median time
# (the shortest check, so the largest share).
healthy=$(sed -n 's/^healthy.* median *\([0-9.]*\) s .*, \([0-9]*\) triples).*/\1 \2/p' <<< "$check")
dead=$(sed -n 's/^dead.* median *\([0-9.]*\) s .*/\1/p' <<< "$check" | sort -n | tail -n1)
rate=$(sed -n 's/.*: \([0-9]*\) triples per second.*/\1/p' <<< "$bridge")
read -r check_s check_triples <<< "$healthy"
awk -v s="$check_s" -v n="$check_triples" -v r="$rate" -v d="$dead" 'BEGIN {
  t = n / r
  printf "\ndelivery of a full check'"'"'s %d triples at %d per second: %.2f ms, %.3f %% of the healthy check (%.3f s)", n, r, 1000 * t, 100 * t / s, s
  printf "; goal: at most 1 %%\n"
  printf "goals: full check under 1 s healthy (%.3f s), under 15 s with dead peers (slowest %.3f s)\n", s, d
}'
