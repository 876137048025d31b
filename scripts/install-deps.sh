#!/usr/bin/env bash
# Installs, with apt-get, what building Velmor and running its tests needs
# and the machine does not have yet. Does nothing when all is there.
set -euo pipefail

packages=(
  g++ cmake make pkg-config   # the build
  libncurses-dev libvterm-dev tmux  # vmrsetup's screen; its tests read it through a terminal emulator
  clang libclang-rt-14-dev # the fuzz targets (libFuzzer)
  googletest libgtest-dev libgmock-dev   # the tests
  zip unzip arj lhasa p7zip-full         # archivers the bundle tests run
  jlha-utils                             # makes LHA bundles (lhasa only unpacks)
  crashmail binkd                        # FidoNet peers the tests exchange mail with
  python3                                # writes velmor.cfg(5) from docs/CONFIG.md
  man-db groff-base                      # the manual pages' test renders them
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
