#!/usr/bin/env bash
# Installs what is missing, builds Velmor with warnings as errors, runs every
# test, then builds again with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs the tests once more.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

# What git shows before the tests, to prove at the end that no test, no
# build and no package step wrote into the source tree.
in_git=false
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  in_git=true
  status_before=$(git status --porcelain)
fi

jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -DVMR_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")

# The Debian package from the release build, unpacked into a scratch root
# and every program run from there.
deb=$(scripts/package.sh build | tail -n 1)
scripts/check_package.sh "$deb"

# The benchmarks are built (and so checked) by the release build above.
cmake -S . -B build-asan -DVMR_WERROR=ON -DVMR_SANITIZE=ON -DVMR_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$jobs")

# The fuzz targets (clang's libFuzzer): the kept inputs first, then a bounded
# run of each over new inputs. A crash fails the run and leaves its input in
# build-fuzz/ to be kept under fuzz/corpus/.
fuzz_seconds=${VMR_FUZZ_SECONDS:-60}
cmake -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$jobs"
(cd build-fuzz && ctest --output-on-failure)
for target in control_lines packet_reader; do
  work="build-fuzz/work-$target"
  mkdir -p "$work"
  echo "Fuzzing $target for $fuzz_seconds s"
  "build-fuzz/${target}_fuzz" -max_total_time="$fuzz_seconds" -print_final_stats=1 \
    -artifact_prefix="build-fuzz/$target-" "$work" "fuzz/corpus/$target" 2>&1 | tail -n 12
done

if $in_git; then
  status_after=$(git status --porcelain)
  if [ "$status_after" != "$status_before" ]; then
    echo "The tests left files in the source tree (git status --porcelain):"
    diff <(printf '%s\n' "$status_before") <(printf '%s\n' "$status_after") || true
    exit 1
  fi
  echo "The source tree is as it was before the tests."
fi
