# What the benchmark scripts share; sourced by them, not run on its own.
# The caller sets `work` (its scratch directory) before calling timed.

# The VELMOR.CFG of a benchmark system (our address 2:201/100, binkd's
# outbound, the folders below the system's directory), then the lines
# given as arguments.
velmor_config() {
  cat <<CFG
NODEADR 2:201/100
MAILER BinkleyTerm
MESSAGEBASE msgbase/
NETMAIL netmail/
FILES inbound/
INPACKETS unpack/
OUTPACKETS outpkt/
OUTBOUND outbound/
SEMAPHOREDIR sema/
BADMESSAGES bad/
DUPEMESSAGES dupes/
ILLEGALMESSAGES bad/
LOGFILE VELMOR.LOG
MINIMPFREE 1
MINEXPFREE 1
SHOWDETAILS No
DUPECAPACITY 65535
CFG
  if [ $# -gt 0 ]; then printf '%s\n' "$@"; fi
}

# Runs a command under /usr/bin/time; sets `secs`, `peak_kb` and `code`
# (velmor's exit code carries its result bits).
timed() {
  local t="$work/time.txt"
  code=0
  # What the runs before left unwritten goes to the disk first: otherwise
  # the kernel may make this run wait for it, and the figures show
  # whichever run met the limit of unwritten pages.
  sync
  /usr/bin/time -f "%e %M" -o "$t" "$@" >"$work/out.txt" 2>&1 || code=$?
  read -r secs peak_kb < <(tail -n 1 "$t")
}

# Bytes in the files below the given directories.
bytes_in() { find "$@" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }

# Prints what the file system alone takes for N *.MSG files of 1,200 bytes
# round 20 folders (bench/fs_floor.cpp); needs `build` and `work`.
floor_of() {
  echo "File system alone, $1 files of 1,200 bytes in 20 folders:"
  "$build/fs_floor" "$work/floor" "$1" | sed 's/^/  /'
  rm -rf "$work/floor"
}
