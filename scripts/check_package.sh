#!/usr/bin/env bash
# Unpacks the Debian package into a scratch root (dpkg-deb -x, no root
# rights and no installation needed) and runs every program from there:
# --version and --help answer, vmrsetup finds the help file of the
# package and not one of the build tree, the manual pages render, and the
# processor runs a command on the example configuration.
# Usage: scripts/check_package.sh PACKAGE.deb
set -euo pipefail

deb=$(realpath "$1")
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

dpkg-deb -x "$deb" "$root"
echo "Package $(basename "$deb"):"
dpkg-deb -f "$deb" Package Version Architecture Depends | sed 's/^/  /'

bin="$root/usr/bin"
for program in velmor velmor286 vmrsetup vmrtofd vmrconv; do
  [ -x "$bin/$program" ] || { echo "$program is not in the package"; exit 1; }
done
# Every program of the package, also those added later.
for path in "$bin"/*; do
  program=$(basename "$path")
  version=$("$bin/$program" --version)
  [ "$version" = "$program (Velmor) 1.01a" ] || { echo "$program --version: $version"; exit 1; }
  "$bin/$program" --help | grep -q "Usage: $program" || { echo "$program --help: no usage"; exit 1; }
  echo "  $version"
done

# The help file, looked for from a data folder that has none.
data="$root/data"
mkdir "$data"
help=$(cd "$data" && env -u VELMOR "$bin/vmrsetup" --help | grep -A1 'This start would use' | tail -n 1)
[ "$help" = "  $root/usr/share/velmor/VMRSETUP.HLP" ] || { echo "vmrsetup help file: $help"; exit 1; }
[ -s "$root/usr/share/velmor/VMRSETUP.HLP" ]
echo "  vmrsetup finds$help"

# And it starts: in a pseudo-terminal of 80 x 25 (script(1)), past the
# help file to the question about the missing NODE.VMR, answered with N.
cp "$root/usr/share/doc/velmor/examples/VELMOR.CFG" "$data/"
screen=$( (sleep 1; printf 'n') | timeout 20 script -qec \
  "stty rows 25 cols 80; cd '$data' && env -u VELMOR TERM=xterm '$bin/vmrsetup'" /dev/null |
  tr -d '\r' || true)
if grep -q "Helpfile" <<<"$screen" || ! grep -q "NODE.VMR does not exist" <<<"$screen"; then
  echo "vmrsetup did not start from the package:"; echo "$screen"; exit 1
fi
rm -f "$data"/*.VMR
echo "  vmrsetup started from the package (up to its question about NODE.VMR)"

for page in man1/velmor.1 man1/vmrsetup.1 man1/vmrtofd.1 man1/vmrconv.1 man1/vmrcheck.1 man5/velmor.cfg.5; do
  file="$root/usr/share/man/$page"
  warnings=$(MANWIDTH=80 man -l --warnings "$file" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$page: $warnings"; exit 1; }
done
echo "  manual pages render without warnings"

# A run on the example configuration: no command shows the banner and
# ends with 0; its log lies in the data folder, not in the current one.
cp "$root/usr/share/doc/velmor/examples/VELMOR.CFG" "$data/"
(cd "$root" && VELMOR="$data" VELMOR_NOSHARE=1 "$bin/velmor" --plain-exit >/dev/null)
[ -f "$data/VELMOR.LOG" ] && [ ! -e "$root/VELMOR.LOG" ]
echo "  velmor ran from the package; its log is in the data folder"
