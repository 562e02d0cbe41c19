#!/usr/bin/env bash
# Runs every libFuzzer target for a bounded time (seconds per target, default 60) in a
# clang build of its own: bash benchmarks/fuzz/run.sh [seconds]
# A crash stops the script with the fuzzer's report and the input that caused it.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
command -v clang++ >/dev/null || apt-get install -y --no-install-recommends clang
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DWORKERS_FUZZ=ON -DWORKERS_BUILD_TESTS=OFF >/dev/null
targets=$(sed -n 's/^workers_add_fuzzer(\([a-z_]*\) .*/\1/p' fuzz/CMakeLists.txt)
cmake --build "$build" --target $targets
for target in $targets; do
  corpus="$build/fuzz/corpus-$target"
  mkdir -p "$corpus"
  echo "== $target for ${seconds}s"
  "$build/fuzz/$target" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 "$corpus"
done
