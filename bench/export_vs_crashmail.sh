#!/usr/bin/env bash
# Exports the same local messages with Velmor (velmor EXPORT) and with
# CrashMail II (crashmail SCAN) and prints how long each took, their ratio,
# and the peak memory of both.
#
# Usage: bench/export_vs_crashmail.sh [-b BUILD_DIR] [N]
#   N          local messages to export (default 100000)
#   -b DIR     Velmor's build directory (default build/); velmor and
#              export_bench_gen are built there first
#
# The input (bench/export_bench_gen.cpp): N local messages, not yet sent,
# spread round 50 *.MSG folders (BENCH.01 .. BENCH.50); both programs get
# the same files and the same system: every echo linked to the three
# systems 2:201/300, 400 and 500, uncompressed packets for them. Velmor is
# measured again with a tenth of the messages, to show that its memory does
# not grow with N, and once with 30,000 messages waiting in 50 boards of
# the Hudson base (which holds at most 32,766). Requires crashmail (Debian
# package crashmail) and /usr/bin/time.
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
hudson=30000
[ "$hudson" -le "$n" ] || hudson=$n

for tool in crashmail /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool not found" >&2; exit 1; }
done
cmake --build "$build" --target velmor export_bench_gen fs_floor >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/export_bench_gen" "$work/input" "$n" "$hudson"
small="$work/small"
"$build/export_bench_gen" "$small" "$((n / 10))" 0

echoes=$(seq -f "%02g" 1 50)

velmor_system() {  # DIR INPUT FLAVOUR(msg|hudson)
  local dir=$1
  mkdir -p "$dir"/{msgbase,netmail,inbound,unpack,outpkt,outbound,sema,bad,dupes}
  cp "$2/velmor-$3"/{AREAS.VMR,NODE.VMR} "$dir/"
  if [ "$3" = msg ]; then
    cp -R "$2/msgs/." "$dir/"
  else
    cp "$2/velmor-hudson/msgbase/"* "$dir/msgbase/"
  fi
  velmor_config > "$dir/VELMOR.CFG"
}

crashmail_system() {  # DIR
  local dir=$1
  mkdir -p "$dir"/{in,out,tmp,create,pkt,bad,net}
  cp -R "$work/input/msgs/." "$dir/"
  # CrashMail names its *.MSG files in lower case.
  python3 - "$dir" <<'PY'
import os, sys
for area in os.listdir(sys.argv[1]):
    path = os.path.join(sys.argv[1], area)
    if area.startswith("area") and os.path.isdir(path):
        for name in os.listdir(path):
            if name.endswith(".MSG"):
                os.rename(os.path.join(path, name), os.path.join(path, name[:-4] + ".msg"))
PY
  {
    cat <<CFG
SYSOP "Bench Sysop"
LOGFILE "$dir/crashmail.log"
LOGLEVEL 1
DUPEFILE "$dir/dupes" 65535
DUPEMODE BAD
DEFAULTZONE 2
INBOUND "$dir/in"
OUTBOUND "$dir/out"
TEMPDIR "$dir/tmp"
CREATEPKTDIR "$dir/create"
PACKETDIR "$dir/pkt"
STATSFILE "$dir/stats"
AKA 2:201/100.0
NODE 2:201/300.0 "" ""
NODE 2:201/400.0 "" ""
NODE 2:201/500.0 "" ""
NETMAIL "NETMAIL" 2:201/100.0 MSG "$dir/net"
AREA "BAD" 2:201/100.0 MSG "$dir/bad"
CFG
    for e in $echoes; do
      echo "AREA \"BENCH.$e\" 2:201/100.0 MSG \"$dir/area$e\""
      echo "EXPORT 2:201/300.0 2:201/400.0 2:201/500.0"
    done
  } > "$dir/crashmail.prefs"
}

# Messages handed to the links: what the packets of the outbound hold.
sent_by_velmor() {
  grep -o '[0-9]* messages exported out of [a-z ]*' "$1/VELMOR.LOG" | awk '{ s += $1 } END { print s + 0 }'
}

run_velmor() {  # INPUT FLAVOUR COUNT -> v_secs v_peak
  local dir="$work/velmor-$2-$3"
  velmor_system "$dir" "$1" "$2"
  timed env -C "$dir" -u VELMOR -u RA "$build/velmor" EXPORT
  v_secs=$secs
  v_peak=$peak_kb
  local sent
  sent=$(sent_by_velmor "$dir")
  if [ "$sent" -ne "$3" ]; then
    echo "Velmor exported $sent of $3 messages (exit code $code):" >&2
    tail -20 "$work/out.txt" >&2
    exit 1
  fi
  v_out=$(bytes_in "$dir/outbound" "$dir/outpkt")
  rm -rf "$dir"
}

dir="$work/crashmail"
crashmail_system "$dir"
timed crashmail SETTINGS "$dir/crashmail.prefs" SCAN
c_secs=$secs
c_peak=$peak_kb
c_out=$(bytes_in "$dir/out" "$dir/pkt" "$dir/create")
rm -rf "$dir"

run_velmor "$work/input" msg "$n"
m_secs=$v_secs m_peak=$v_peak m_out=$v_out
run_velmor "$small" msg "$((n / 10))"
s_secs=$v_secs s_peak=$v_peak
run_velmor "$work/input" hudson "$hudson"
h_secs=$v_secs h_peak=$v_peak

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f", a / b; else print "inf" }'; }
rate() { awk -v n="$1" -v s="$2" 'BEGIN { if (s > 0) printf "%d", n / s; else print "inf" }'; }

echo "Export of $n local messages in 50 *.MSG areas, each to 3 links"
printf '  CrashMail II SCAN  %8.2f s  peak %7d KB  packets %d bytes\n' "$c_secs" "$c_peak" "$c_out"
printf '  Velmor EXPORT      %8.2f s  peak %7d KB  packets %d bytes  (%s messages/s)\n' \
  "$m_secs" "$m_peak" "$m_out" "$(rate "$n" "$m_secs")"
echo "  Velmor is $(ratio "$c_secs" "$m_secs") times as fast as CrashMail"
printf '  Velmor, %d messages   %8.2f s  peak %7d KB (memory at a tenth of N)\n' "$((n / 10))" "$s_secs" "$s_peak"
printf '  Velmor, %d messages waiting in Hudson boards  %8.2f s  peak %7d KB  (%s messages/s)\n' \
  "$hudson" "$h_secs" "$h_peak" "$(rate "$hudson" "$h_secs")"

# The floor under both figures: the same number of *.MSG files written and
# read by the file system alone (bench/fs_floor.cpp).
floor_of "$n"
