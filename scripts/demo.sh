#!/usr/bin/env bash
# Builds the programs and shows a day of the sample node of examples/
# (2:292/854, whose hub is Harald Hub, 2:292/100): the data files of the
# previous version converted, a bundle tossed, the sysop's message
# exported, an areafix request answered and packed, and everything sent to
# the hub through binkd where binkd is installed. The sample is copied to
# build/demo first, so the demonstration never changes the files in the
# repository. Only the programs are built; the tests are scripts/test.sh's.
# JOBS sets the number of compiler jobs (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"${JOBS:-$(nproc 2>/dev/null || echo 2)}" \
  --target velmor velmor286 vmrsetup vmrtofd vmrconv vmrcheck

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

step "vmrcheck: what the converted files hold, checked against VELMOR.CFG and the folders"
mkdir -p sample/dirarea
run "$bin/vmrcheck"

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
mkdir -p work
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

step "Reading the screen"
cat <<'TEXT'
Each message of a packet gets a line: its area, then one mark for each
thing done with it, in order:
  e   a copy was written for a linked system (one e per system)
  s   stored in the Hudson message base (MSGHDR.BBS ...)
  w   written as a *.MSG file into the area's directory
  l   chained to the message it answers (LINKDATABASE Yes)
  bs/bw, ds/dw, is/iw   put aside as a bad message, a duplicate or an
      illegal import, into a board (s, with its number) or a directory (w)
A pass-through area has no mark of its own (it is only forwarded). The
NO.SUCH.ECHO line shows "es": the hub may create areas, so the echo became
a new area, was sent on to the system that takes new areas and stored.

"Memory left ..." is what the DOS program showed as its free memory. On
Linux it is the memory the kernel reports as available (MemAvailable in
/proc/meminfo), in bytes, which is why the number is so large; a run needs
only two messages' worth (2 x MAXMSGSIZE + 10000 bytes) and stops with
"Not enough memory" below that.

The exit code carries the run's result bits for batch files: 1 echomail
imported, 2 netmail imported, 4 echomail exported, 8 mail written for the
mailer; 90 and above are failures (README, "Exit codes"). For cron and
systemd, velmor --plain-exit ends every successful run with 0.
TEXT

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

step "EXPORT: the sysop answers in FIDO.FILES, a *.MSG area, and the answer goes to the hub"
# A *.MSG file as a message editor writes it: the 190-byte header
# (from, to, subject, date, numbers, attributes: local) and the text.
msgfile() { # file from to subject text
  local f=$1
  {
    printf '%s' "$2"; head -c $((36 - ${#2})) /dev/zero
    printf '%s' "$3"; head -c $((36 - ${#3})) /dev/zero
    printf '%s' "$4"; head -c $((72 - ${#4})) /dev/zero
    printf '05 Jan 27  08:15:00'; head -c 1 /dev/zero
    # times read, destination node 854, origin node 854, cost, origin and
    # destination net 292, two dates, reply, attributes 0100h (local), next reply
    printf '\000\000\126\003\126\003\000\000\044\001\044\001'
    head -c 10 /dev/zero
    printf '\000\001\000\000'
    printf '%s' "$5"; head -c 1 /dev/zero
  } > "$f"
}
msgfile sample/dirarea/2.MSG "Jane Sysop" "Harald Hub" "Re: New files this week" \
  $'Thanks, Harald. The files are on the board now.\r--- vmrdemo\r * Origin: Velmor sample system, Testville (2:292/854)\r'
run "$bin/velmor" EXPORT
echo "-- the bundle for Harald (zip) and the flow line that tells binkd of it:"
ls -l sample/outbound
cat sample/outbound/0124*.?LO 2>/dev/null | tr -d '\r' || true

step "Areafix: Harald asks by netmail which echoes he has and drops PASS.THRU.ECHO"
mkdir -p work
printf '%%QUERY\n-PASS.THRU.ECHO\n' > work/request.txt
crashwrite DIR work FROMNAME "Harald Hub" FROMADDR 2:292/100 TONAME Areafix TOADDR 2:292/854 \
  SUBJECT SECRET TEXT work/request.txt >/dev/null
mv work/*.pkt sample/inbound/
rm -rf work
run "$bin/velmor" IMPORT
echo "-- the request (marked received) and the answer, in the netmail folder:"
for f in sample/netmail/*.MSG; do
  echo "--- $f"
  tail -c +191 "$f" | tr '\r' '\n' | tr -d '\001\000' | grep -v '^INTL\|^MSGID\|^PID' || true
done
grep -a "Areafix" VELMOR.LOG | tail -n 3

step "PACK: the answer is packed into binkd's netmail packet for Harald"
run "$bin/velmor" PACK
ls -l sample/outbound

step "binkd: the node calls Harald, and binkd sends the bundle and the netmail packet"
if command -v binkd >/dev/null 2>&1 || [ -x /usr/sbin/binkd ]; then
  binkd=$(command -v binkd || echo /usr/sbin/binkd)
  port=$((20000 + RANDOM % 20000))
  mkdir -p hub/inbound hub/outbound hub/tmp
  common='sysname "Velmor demo"
sysop "Demo"
location "Loopback"
nodeinfo 115200,TCP,BINKP
loglevel 4
conlog 0
try 1
'
  printf '%sdomain fidonet %s/hub/outbound 2\naddress 2:292/100@fidonet\niport %d\nlog %s/hub/binkd.log\ninbound %s/hub/inbound\ninbound-nonsecure %s/hub/inbound\ntemp-inbound %s/hub/tmp\nnode 2:292/854@fidonet -\n' \
    "$common" "$demo" "$port" "$demo" "$demo" "$demo" "$demo" > hub/binkd.cfg
  printf '%sdomain fidonet %s/sample/outbound 2\naddress 2:292/854@fidonet\niport %d\nlog %s/binkd.log\ninbound %s/sample/inbound\ninbound-nonsecure %s/sample/inbound\ntemp-inbound %s/hub/tmp\nnode 2:292/100@fidonet 127.0.0.1:%d\n' \
    "$common" "$demo" "$((port + 1))" "$demo" "$demo" "$demo" "$demo" "$port" > binkd.cfg
  "$binkd" -s hub/binkd.cfg >/dev/null 2>&1 &
  hubpid=$!
  sleep 1
  run "$binkd" -p -P 2:292/100 binkd.cfg
  kill "$hubpid" 2>/dev/null || true
  wait "$hubpid" 2>/dev/null || true
  echo "-- what arrived at the hub:"
  ls -l hub/inbound
  echo "-- the outbound of the node after the call:"
  ls -l sample/outbound
else
  echo "(binkd is not installed: the bundles wait in sample/outbound for the mailer)"
fi

step "REATTACH: the bundles still waiting in the outbound are announced to binkd again"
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
