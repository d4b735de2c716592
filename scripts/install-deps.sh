#!/usr/bin/env bash
# Installs what the build, the tests and the demo need on a fresh Debian
# machine. Safe to run again: it only installs what is missing.
set -euo pipefail

need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi

for pkg in cmake g++ make googletest libgtest-dev libbenchmark-dev clang \
           libclang-rt-14-dev clang-format clang-tidy valgrind \
           g++-mingw-w64-i686 binutils-mingw-w64-i686 llvm lld wine wine64 wine32:i386 \
           bluez-test-tools bluez socat tshark nodejs; do
  have "$pkg" || need+=("$pkg")
done

if [ "${#need[@]}" -gt 0 ]; then
  echo "install-deps: installing ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${need[@]}"
fi

# The end-to-end tests' real host stack: ble-host from the npm registry, its
# version pinned by tests/e2e/ble-host/package-lock.json, installed beside it
# (no install scripts: its optional native HCI socket module is not used).
if ! command -v npm >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends npm
fi
ble_host_dir=$(cd "$(dirname "$0")/../tests/e2e/ble-host" && pwd)
pinned=$(node -p "require('$ble_host_dir/package-lock.json').packages['node_modules/ble-host'].version")
installed=$(node -p "try { require('$ble_host_dir/node_modules/ble-host/package.json').version } catch (e) { '' }")
if [ "$pinned" != "$installed" ]; then
  echo "install-deps: installing the npm packages of $ble_host_dir"
  npm ci --prefix "$ble_host_dir" --omit=optional --ignore-scripts --no-audit --no-fund
fi
