#!/usr/bin/env bash
# Runs every libFuzzer target in fuzz/ for a bounded time each (default 60 s; FUZZ_SECONDS to
# change) in a clang build of its own. Not part of `make test`. A crash stops the run with
# the fuzzer's report and the input that caused it.
#   benchmarks/fuzz/run.sh [build dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"
command -v clang++ >/dev/null || bash "$root/scripts/install-deps.sh"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DWORKERS_FUZZ=ON -DWORKERS_BUILD_TESTS=OFF >/dev/null
targets=$(sed -n 's/^workers_add_fuzzer(\([a-z_]*\) .*/\1/p' "$root/fuzz/CMakeLists.txt")
cmake --build "$build" -j "${JOBS:-4}" --target $targets

status=0
for target in $targets; do
  corpus="$build/fuzz-corpus/$target"
  seeds="$root/fuzz/corpus/${target#fuzz_}"
  mkdir -p "$corpus"
  echo "fuzzing $target for ${seconds}s"
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
      -artifact_prefix="$build/fuzz-artifact-$target-" "$corpus" $( [ -d "$seeds" ] && echo "$seeds" ); then
    echo "$target found a crash (see $build/fuzz-artifact-$target-*)" >&2
    status=1
  fi
done
exit $status
