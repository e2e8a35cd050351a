#!/usr/bin/env bash
# Builds OpenSSL (libcrypto) and mbed TLS for the i686 MinGW target from Debian's
# source packages into a cache that later builds reuse.
#   tools/deps.sh            -> prints nothing but progress; the prefix is <cache>/prefix
# The cache is .deps/ in the repository unless CONCIERGE_DEPS_DIR says otherwise.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cache=${CONCIERGE_DEPS_DIR:-$here/.deps}
prefix=$cache/prefix
stamp=$prefix/.built-v2
jobs=$(nproc)
triple=i686-w64-mingw32

if [ -f "$stamp" ]; then
  echo "deps: cached in $prefix"
  exit 0
fi

# A cache of an earlier recipe is built again from scratch.
rm -rf "$prefix"
mkdir -p "$cache/src" "$prefix"
cd "$cache/src"

want_src() {
  # Source packages need deb-src entries; add them beside the configured ones
  # (no host is named here: the lines already configured are reused).
  local changed=0 f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    if grep -q '^Types:' "$f" && ! grep -q '^Types:.*deb-src' "$f"; then
      sed -i 's/^Types:\(.*\)\bdeb\b\(.*\)$/Types:\1deb deb-src\2/' "$f"
      changed=1
    fi
  done
  if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list \
     && ! grep -q '^deb-src ' /etc/apt/sources.list; then
    sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list >> /etc/apt/sources.list
    changed=1
  fi
  if [ $changed = 1 ] || ! apt-cache showsrc mbedtls >/dev/null 2>&1; then
    apt-get update -qq
  fi
}

fetch() {  # fetch <package> <tarball glob>
  local pkg=$1 glob=$2
  if ! compgen -G "$glob" >/dev/null; then
    # The Debian diff of the newest version may not apply; only the upstream tarball matters.
    apt-get source --download-only -qq "$pkg" >/dev/null 2>&1 || true
  fi
  if ! compgen -G "$glob" >/dev/null; then
    local v
    for v in $(apt-cache showsrc "$pkg" | sed -n 's/^Version: //p'); do
      apt-get source --download-only -qq "$pkg=$v" >/dev/null 2>&1 || true
      compgen -G "$glob" >/dev/null && break
    done
  fi
  compgen -G "$glob" >/dev/null || { echo "deps: no source tarball for $pkg" >&2; exit 1; }
}

if ! compgen -G "openssl_3.0*.orig.tar.gz" >/dev/null || ! compgen -G "mbedtls_2.28*.orig.tar.*" >/dev/null; then
  want_src
fi
fetch openssl "openssl_3.0*.orig.tar.gz"
fetch mbedtls "mbedtls_2.28*.orig.tar.*"

# OpenSSL: static libcrypto only. Without the CryptoAPI engine, whose certificate-store
# calls would put crypt32 into the program's import table.
rm -rf openssl-build && mkdir openssl-build
tar -xf $(ls openssl_3.0*.orig.tar.gz | tail -n1) -C openssl-build --strip-components=1
(
  cd openssl-build
  ./Configure mingw no-shared no-asm no-tests no-capieng --cross-compile-prefix=$triple- \
    CC=gcc-posix --prefix="$prefix" --libdir=lib >/dev/null
  make -s -j"$jobs" build_libs >/dev/null
  make -s install_dev >/dev/null
)
echo "deps: openssl built"

# mbed TLS with the project's toolchain.
rm -rf mbedtls-src mbedtls-build && mkdir mbedtls-src
tar -xf $(ls mbedtls_2.28*.orig.tar.* | tail -n1) -C mbedtls-src --strip-components=1
cmake -S mbedtls-src -B mbedtls-build -G "Unix Makefiles" \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DENABLE_TESTING=OFF -DENABLE_PROGRAMS=OFF -DMBEDTLS_FATAL_WARNINGS=OFF \
  -DUSE_SHARED_MBEDTLS_LIBRARY=OFF -DUSE_STATIC_MBEDTLS_LIBRARY=ON >/dev/null
cmake --build mbedtls-build -j"$jobs" >/dev/null
cmake --install mbedtls-build >/dev/null
echo "deps: mbedtls built"

touch "$stamp"
