#!/usr/bin/env bash
# Builds the Debian package of the suite with CPack: the programs, the
# help file, the manual pages, the documentation and the example
# configuration, under /usr. Usage: scripts/package.sh [build-dir]
# (default build/, configured and built when needed). The package is
# left in build-dir/package/ and its name is printed last.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
jobs=$(nproc 2>/dev/null || echo 2)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# The programs and the pages only: the tests are not in the package.
cmake --build "$build" -j"$jobs" --target velmor velmor286 vmrsetup vmrtofd vmrconv vmr_man_pages
rm -rf "$build/package"
(cd "$build" && cpack -G DEB -B "$PWD/package" >/dev/null)
ls "$build"/package/*.deb
