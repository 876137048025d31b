#!/usr/bin/env bash
# Tosses the same echomail with Velmor (velmor IMPORT) and with CrashMail II
# and prints how long each took, their ratio, and Velmor's peak memory.
#
# Usage: bench/toss_vs_crashmail.sh [-b BUILD_DIR] [N]
#   N          messages to toss (default 100000)
#   -b DIR     Velmor's build directory (default build/); velmor and
#              toss_bench_gen are built there first
#
# The input (bench/toss_bench_gen.cpp): N messages in packets of 1000 from
# three linked systems, 2:201/300, 400 and 500, to us, 2:201/100, round 20
# echoes. Both tossers get the same packets in their inbound and the same
# system: 20 *.MSG directory areas, each linked to all three systems, so
# that every message is stored and forwarded to the two other links
# (uncompressed packets for them in both), SEEN-BY and PATH kept in the
# stored copies, password check on. Each figure is measured on a fresh
# copy of the system, with dupe checking on and then off. A further
# Velmor system keeps 30% of the messages (30,000 of 100,000) in Hudson
# boards instead of directories. Requires crashmail (Debian package
# crashmail) and /usr/bin/time.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=bench/lib.sh
. "$here/bench/lib.sh"
build="$here/build"
while getopts "b:" opt; do
  case $opt in
    b) build="$(cd "$OPTARG" && pwd)" ;;
    *) echo "usage: $0 [-b BUILD_DIR] [N]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
n="${1:-100000}"
hudson=$((n * 3 / 10))

for tool in crashmail /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool not found" >&2; exit 1; }
done
cmake --build "$build" --target velmor toss_bench_gen fs_floor >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/toss_bench_gen" "$work/input" "$n" "$hudson"

echoes=$(seq -f "%02g" 1 20)

# A Velmor system: velmor_system DIR FLAVOUR(msg|hudson) DUPES(Yes|No)
velmor_system() {
  local dir=$1
  mkdir -p "$dir"/{msgbase,netmail,inbound,unpack,outpkt,outbound,sema,bad,dupes}
  for e in $echoes; do mkdir -p "$dir/area$e"; done
  cp "$work/input/velmor-$2"/{AREAS.VMR,NODE.VMR} "$dir/"
  velmor_config "AKA 2:201/100" "CHECKDUPES $3" > "$dir/VELMOR.CFG"
  # Into the unpack directory: the toss reads them as if from bundles,
  # with the password check.
  cp "$work/input/packets/"*.pkt "$dir/unpack/"
}

# A CrashMail system: crashmail_system DIR DUPEMODE(BAD|IGNORE)
crashmail_system() {
  local dir=$1
  mkdir -p "$dir"/{in,out,tmp,create,pkt,bad,net}
  for e in $echoes; do mkdir -p "$dir/area$e"; done
  {
    cat <<EOF
SYSOP "Bench Sysop"
LOGFILE "$dir/crashmail.log"
LOGLEVEL 1
DUPEFILE "$dir/dupes" 65535
DUPEMODE $2
DEFAULTZONE 2
INBOUND "$dir/in"
OUTBOUND "$dir/out"
TEMPDIR "$dir/tmp"
CREATEPKTDIR "$dir/create"
PACKETDIR "$dir/pkt"
STATSFILE "$dir/stats"
IMPORTSEENBY
CHECKSEENBY
AKA 2:201/100.0
NODE 2:201/300.0 "" "P13"
NODE 2:201/400.0 "" "P14"
NODE 2:201/500.0 "" "P15"
NETMAIL "NETMAIL" 2:201/100.0 MSG "$dir/net"
AREA "BAD" 2:201/100.0 MSG "$dir/bad"
EOF
    for e in $echoes; do
      echo "AREA \"BENCH.$e\" 2:201/100.0 MSG \"$dir/area$e\""
      echo "EXPORT 2:201/300.0 2:201/400.0 2:201/500.0"
    done
  } > "$dir/crashmail.prefs"
  cp "$work/input/packets/"*.pkt "$dir/in/"
}

count_msgs() { find "$1" -path "$1/area*" -iname '*.msg' | wc -l; }

# Stops the benchmark when a tosser lost messages. A few may be put aside
# as duplicates: Velmor's dupe key (the date to the hour and a CRC-16)
# takes about one in 100,000 distinct messages for another.
check() {  # NAME STORED PUT_ASIDE
  if [ $(($2 + $3)) -ne "$n" ]; then
    echo "$1 stored $2 of $n messages ($3 put aside; exit code $code):" >&2
    tail -20 "$work/out.txt" >&2
    exit 1
  fi
}

run_velmor() {  # FLAVOUR DUPES
  local dir="$work/velmor-$1-$2"
  velmor_system "$dir" "$1" "$2"
  timed env -C "$dir" -u VELMOR -u RA "$build/velmor" IMPORT
  v_secs=$secs
  v_peak=$peak_kb
  v_stored=$(count_msgs "$dir")
  v_dupes=$(find "$dir/dupes" "$dir/bad" -iname '*.msg' | wc -l)
  # MSGIDX.BBS holds one 3-byte record per message of the Hudson base.
  v_boards=$(($(stat -c %s "$dir/msgbase/MSGIDX.BBS" 2>/dev/null || echo 0) / 3))
  check Velmor $((v_stored + v_boards)) "$v_dupes"
  v_out=$(bytes_in "$dir"/outbound "$dir"/outpkt)
  rm -rf "$dir"
}

run_crashmail() {  # DUPEMODE
  local dir="$work/crashmail-$1"
  crashmail_system "$dir" "$1"
  timed env -C "$dir/tmp" crashmail SETTINGS "$dir/crashmail.prefs" TOSS
  c_secs=$secs
  c_stored=$(count_msgs "$dir")
  c_bad=$(find "$dir/bad" -iname '*.msg' | wc -l)
  check CrashMail "$c_stored" "$c_bad"
  c_out=$(bytes_in "$dir"/out "$dir"/pkt "$dir"/create)
  rm -rf "$dir"
}

ratio() { awk -v v="$1" -v c="$2" 'BEGIN { if (c > 0) printf "%.2f", v / c; else print "-" }'; }

echo
echo "N = $n messages from 3 links, 20 echoes, each stored and forwarded to the 2 other links"
printf '%-34s %10s %10s %8s %14s\n' "" "Velmor s" "CrashMail s" "ratio" "Velmor peak"
for dupes in on off; do
  if [ $dupes = on ]; then vd=Yes; cd=BAD; else vd=No; cd=IGNORE; fi
  run_velmor msg "$vd"
  run_crashmail "$cd"
  printf '%-34s %10s %10s %8s %11s KB   (stored: %s, %s; put aside: %s, %s; forwarded bytes: %s, %s)\n' \
    "*.MSG areas, dupe check $dupes" "$v_secs" "$c_secs" "$(ratio "$v_secs" "$c_secs")" \
    "$v_peak" "$v_stored" "$c_stored" "$v_dupes" "$c_bad" "$v_out" "$c_out"
done
for dupes in on off; do
  if [ $dupes = on ]; then vd=Yes; else vd=No; fi
  run_velmor hudson "$vd"
  printf '%-34s %10s %10s %8s %11s KB   (stored: %s in boards, %s in *.MSG areas; put aside: %s)\n' \
    "$hudson in Hudson, dupe check $dupes" "$v_secs" "" "" "$v_peak" "$v_boards" "$v_stored" "$v_dupes"
done

# The floor under both figures: the same number of *.MSG files written and
# read by the file system alone (bench/fs_floor.cpp).
floor_of "$n"
