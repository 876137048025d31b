#!/usr/bin/env bash
# Writes the packet fixtures of tests/fixtures/packets/ with CrashMail II
# (Debian package crashmail), a tosser that shares no code with Velmor:
#
#   echomail.pkt   crashwrite: one echomail message (AREA, MSGID, tear and
#                  origin lines), packet password SECRET, 2:201/300 -> 2:201/100
#   netmail.pkt    crashwrite: one netmail from 2:201/300.5 to 1:100/200.7
#                  (INTL, FMPT, TOPT, MSGID), packet 2:201/300 -> 2:201/100
#   forwarded.pkt  a small CrashMail system 2:201/100 tosses three
#                  crashwrite packets of 2:201/300 in TEST.ECHO and forwards
#                  them to its downlink 2:201/200 (password DOWNPW): three
#                  messages with SEEN-BY and PATH, as an uplink sends them
#
# The texts are fixed here; dates, MSGID serials and the packet names come
# from the clock. tests/import/packet_crashmail_test.cpp reads the fixtures
# with the same expectations, and makes the same packets afresh when the
# tools are installed.
#
# Usage: scripts/make_crashmail_packets.sh [output directory]
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$here/tests/fixtures/packets}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

for tool in crashwrite crashmail; do
  command -v "$tool" >/dev/null || { echo "$tool not found (apt-get install crashmail)" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The only packet crashwrite or crashmail left in a directory.
only_packet() {
  local found=("$1"/*.pkt)
  [ ${#found[@]} -eq 1 ] && [ -f "${found[0]}" ] || { echo "expected one packet in $1" >&2; exit 1; }
  echo "${found[0]}"
}

# ---- echomail.pkt ----
mkdir -p "$work/echo"
printf 'Hello world\nSecond line  \n\nThird\n' > "$work/echo.txt"
crashwrite DIR "$work/echo" FROMNAME "John Doe" FROMADDR 2:201/300 \
  TONAME "All" TOADDR 2:201/100 SUBJECT "Test subject" AREA TEST.ECHO \
  ORIGIN "My system" TEXT "$work/echo.txt" PASSWORD SECRET >/dev/null
cp "$(only_packet "$work/echo")" "$out/echomail.pkt"

# ---- netmail.pkt ----
mkdir -p "$work/net"
crashwrite DIR "$work/net" FROMNAME "John Doe" FROMADDR 2:201/300.5 \
  TONAME "Jane Roe" TOADDR 1:100/200.7 SUBJECT "Netmail subject" \
  TEXT "$work/echo.txt" PKTFROMADDR 2:201/300 PKTTOADDR 2:201/100 >/dev/null
cp "$(only_packet "$work/net")" "$out/netmail.pkt"

# ---- forwarded.pkt ----
sys="$work/system"
mkdir -p "$sys"/{in,out,tmp,create,pkt,bad,net}
cat > "$sys/crashmail.prefs" <<EOF
SYSOP "Test Sysop"
LOGFILE "$sys/crashmail.log"
LOGLEVEL 1
DUPEFILE "$sys/crashmail.dupes" 200
DUPEMODE BAD
DEFAULTZONE 2
INBOUND "$sys/in"
OUTBOUND "$sys/out"
TEMPDIR "$sys/tmp"
CREATEPKTDIR "$sys/create"
PACKETDIR "$sys/pkt"
AKA 2:201/100.0
NODE 2:201/300.0 "" ""
NODE 2:201/200.0 "" "DOWNPW"
NETMAIL "NETMAIL" 2:201/100.0 MSG "$sys/net"
AREA "BAD" 2:201/100.0 MSG "$sys/bad"
AREA "TEST.ECHO" 2:201/100.0
EXPORT %2:201/300.0 2:201/200.0
EOF
for i in 1 2 3; do
  printf 'Message number %s\nline two\n' "$i" > "$work/t$i.txt"
  crashwrite DIR "$sys/in" FROMNAME "Poster $i" FROMADDR 2:201/300 TONAME "All" \
    TOADDR 2:201/100 SUBJECT "Subject $i" AREA TEST.ECHO ORIGIN "Origin $i" \
    TEXT "$work/t$i.txt" >/dev/null
  sleep 1  # crashwrite names its packets after the clock
done
crashmail SETTINGS "$sys/crashmail.prefs" TOSSDIR "$sys/in" NOSECURITY >/dev/null
cp "$(only_packet "$sys/pkt")" "$out/forwarded.pkt"

ls -l "$out"/*.pkt
