#!/usr/bin/env bash
# Builds everything and shows Velmor at work on the sample system of
# examples/. The sample is copied to build/demo first, so the demonstration
# never changes the files in the repository.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc 2>/dev/null || echo 2)"

bin="$PWD/build"
demo="$PWD/build/demo"
rm -rf "$demo"
mkdir -p "$demo"
cp -R examples/. "$demo"
cd "$demo"
unset VELMOR RA

step() { printf '\n==== %s\n' "$*"; }
run() {
  printf '$ %s\n' "$*"
  set +e
  "$@"
  local code=$?
  set -e
  printf '(exit code %d)\n' "$code"
}

step "vmrconv: the node and area files of the previous version become today's"
cp old/NODE.VMR old/AREAS.VMR .
run "$bin/vmrconv"
ls -l NODE.VMR AREAS.VMR NODE.SAV AREAS.SAV

step "vmrtofd: FrontDoor's FOLDER.FD from the sample areas"
run "$bin/vmrtofd"
od -A d -c FOLDER.FD | head -8

step "A run with no command: the banner and the environment"
run "$bin/velmor"

step "The 80286 build"
run "$bin/velmor286"

step "A command word Velmor does not know: the usage text and a failing exit code"
run "$bin/velmor" TOSSIT

step "A bad line in the configuration file"
cp VELMOR.CFG VELMOR.GOOD
printf 'MAXMSGSIZE lots\nFROBNICATE yes\n' >> VELMOR.CFG
run "$bin/velmor" IMPORT
mv VELMOR.GOOD VELMOR.CFG

step "An import run: the message base is created, then the command says its work is not built yet"
run "$bin/velmor" IMPORT

step "REATTACH: the bundles waiting in the outbound are announced to binkd again (none yet)"
run "$bin/velmor" REATTACH

step "The log of these runs (VELMOR.LOG)"
cat VELMOR.LOG
