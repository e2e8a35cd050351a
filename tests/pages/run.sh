#!/usr/bin/env bash
# Page tests: the pages, script and style sheet of ui/ in headless Chromium (the
# system's chromium, driven by playwright-core), plus checks of the files themselves.
# Ends with the line "# tests N"; exits non-zero when a test fails or none ran.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"

command -v node >/dev/null || { echo "node is not installed (tools/setup.sh installs it)" >&2; exit 1; }
if [ ! -d node_modules ]; then
  npm ci --no-audit --no-fund --silent || exit 1
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
node --test --test-reporter=tap ./*.test.js 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}

n=$(sed -n 's/^# tests \([0-9]*\)$/\1/p' "$log" | tail -n1)
n=${n:-0}
if [ "$n" -eq 0 ]; then
  echo "no page test ran" >&2
  rc=1
fi
echo "# tests $n"
exit "$rc"
