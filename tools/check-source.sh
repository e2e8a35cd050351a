#!/usr/bin/env bash
# Source checks that need no build: every C++ file is formatted with the checked-in
# .clang-format (Debian's clang-format 14), and use runs one way between the folders
# (shell/ -> checks/ -> framework/; keydev/ uses none of them). Prints what is wrong and
# fails; prints nothing when all is well.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
status=0

format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$format" ]; then
  echo "check-source: clang-format is not installed" >&2
  exit 1
fi
unformatted=()
while IFS= read -r -d '' f; do
  "$format" --style=file --dry-run -Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done < <(git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.h' '*.c')
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "check-source: not formatted with .clang-format (run $format -i on them):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  status=1
fi

# layer: the folders whose headers it must not include
declare -A forbidden=(
  [keydev]='shell|checks|framework'
  [checks]='shell'
  [framework]='shell|checks'
)
for layer in "${!forbidden[@]}"; do
  hits=$(git grep --untracked -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]+\"(${forbidden[$layer]})/" -- "$layer/" 2>/dev/null || true)
  if [ -n "$hits" ]; then
    echo "check-source: $layer/ includes a header of a layer above it:" >&2
    printf '  %s\n' "$hits" >&2
    status=1
  fi
done
exit $status
