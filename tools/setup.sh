#!/usr/bin/env bash
# Installs what building and testing Concierge needs on Debian 12 and builds the
# crypto dependencies. Safe to run again: it only does what is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
SUDO=
[ "$(id -u)" = 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive

packages=(
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-tools
  wine wine32:i386 wine64 wine64-tools
  cmake ninja-build googletest python3 osslsigncode dpkg-dev xz-utils locales
  clang clang-format libclang-rt-14-dev libmbedtls-dev libssl-dev
  chromium nodejs npm fonts-wqy-microhei
  librsvg2-bin icoutils imagemagick
)

missing=()
for p in "${packages[@]}"; do
  # node may come from elsewhere than Debian; any working node and npm will do
  case $p in nodejs) command -v node >/dev/null && continue ;; npm) command -v npm >/dev/null && continue ;; esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Wine takes code page 936 from the locale name; a generated locale silences the tools.
if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$'; then
  $SUDO sed -i 's/^# *\(zh_CN.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi

if [ -n "$SUDO" ]; then $SUDO env CONCIERGE_DEPS_DIR="${CONCIERGE_DEPS_DIR:-$here/.deps}" bash "$here/tools/deps.sh"
else bash "$here/tools/deps.sh"; fi

# Page tests: playwright-core drives the system's chromium.
if [ -f "$here/tests/pages/package.json" ]; then
  (cd "$here/tests/pages" && { [ -d node_modules ] || npm ci --no-audit --no-fund --silent; })
fi
