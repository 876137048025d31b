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

step "A bundle arrives: Harald Hub (2:292/100) sends a zip bundle of CrashMail II packets"
# crashwrite (CrashMail II) writes one packet per message: FIDO.TEST
# (linked to Harald and to the sysop's point 2:292/854.1), FIDO.FILES
# (kept as *.MSG files in sample/dirarea/), PASS.THRU.ECHO (only passed
# on), and an echo this system does not carry yet.
mkdir -p work sample/dirarea
printf 'Hello from the hub.\nThis message came in a zip bundle.\n' > work/text.txt
post() {
  crashwrite DIR work FROMNAME "Harald Hub" FROMADDR 2:292/100 TONAME All \
    TOADDR 2:292/854 SUBJECT "$2" AREA "$1" ORIGIN "The hub" TEXT work/text.txt >/dev/null
}
post FIDO.TEST "Welcome to the test echo"
post FIDO.FILES "New files this week"
post PASS.THRU.ECHO "Just passing through"
post NO.SUCH.ECHO "An echo nobody ordered"
zip -jqX sample/inbound/0000FFFA.MO1 work/*.pkt
cp sample/inbound/0000FFFA.MO1 work/again.zip
ls -l sample/inbound

step "IMPORT: the bundle is unpacked and every message goes where it belongs"
run "$bin/velmor" IMPORT

step "What arrived where"
echo "-- FIDO.TEST is board 2 of the Hudson base (MSGHDR.BBS holds one 187-byte header per message):"
ls -l sample/msgbase/MSGHDR.BBS sample/msgbase/MSGTXT.BBS
echo "-- FIDO.FILES is a directory of *.MSG files:"
ls sample/dirarea
echo "-- the unknown echo became a new area (Harald may create areas), linked to him and to"
echo "   the systems that take new areas; the log says so:"
grep -a "New area" VELMOR.LOG
echo "-- FIDO.TEST was forwarded to the sysop's point, the new echo to 21:1/100 (it takes new"
echo "   areas), the pass-through echo to nobody else:"
ls -lR sample/outbound
echo "-- the run's totals in STATIST.LOG:"
tail -n 8 STATIST.LOG

step "The same bundle once more: every message is a duplicate and nothing is forwarded"
mv work/again.zip sample/inbound/0000FFFA.TU1
rm -rf work
run "$bin/velmor" IMPORT
ls sample/dupes

step "REATTACH: the bundles waiting in the outbound are announced to binkd again (none yet)"
run "$bin/velmor" REATTACH

step "The log of these runs (VELMOR.LOG)"
cat VELMOR.LOG

step "vmrsetup: the areas and links of an AREAS.BBS imported, then listed in ECHOS.LST"
# The setup program works in a copy of the converted files, so the runs
# above are not disturbed. It needs a terminal: tmux gives it one, and
# the screen is captured as the sysop sees it.
mkdir -p setup
cp NODE.VMR AREAS.VMR VELMOR.CFG setup/
cat > setup/AREAS.BBS <<'BBS'
Sample BBS origin line (the first line is not an area)
; board  tag             linked systems
2        FIDO.TEST       2:292/100 854.1
3        FIDO.FILES      2:292/100
P        PASS.THRU.ECHO  2:292/100 101 2:2000/1
BBS
if command -v tmux >/dev/null; then
  keys() { tmux -L vmrdemo send-keys -t setup "$@"; sleep 0.5; }
  tmux -L vmrdemo new-session -d -s setup -x 80 -y 25 \
    "cd '$demo/setup' && env VELMOR='$demo/setup' TERM=xterm '$bin/vmrsetup'; sleep 2"
  sleep 1
  keys i
  keys a
  keys y
  sleep 1
  tmux -L vmrdemo capture-pane -p -t setup
  keys Space
  keys e
  keys w
  keys Escape
  keys Escape
  tmux -L vmrdemo kill-server 2>/dev/null || true
  echo "-- IMPORT.LOG:"
  cat setup/IMPORT.LOG
  echo "-- ECHOS.LST:"
  cat setup/ECHOS.LST
  echo "-- the old files are kept:"
  ls setup/NODE.OLD setup/AREAS.OLD
else
  echo "(tmux is not installed: this step needs a terminal)"
fi
