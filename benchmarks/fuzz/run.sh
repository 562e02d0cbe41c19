#!/usr/bin/env bash
# Fuzzes the sign-in listener's request-line handling and its callback-query test for a
# bounded time each (default 60 s; FUZZ_SECONDS to change). Not part of `make test`.
# Needs clang with libFuzzer (scripts/install-deps.sh installs it).
#   benchmarks/fuzz/run.sh [build dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DWORKERS_FUZZ=ON -DWORKERS_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target fuzz_oauth_request_line fuzz_oauth_callback_query

status=0
for target in oauth_request_line oauth_callback_query; do
  corpus="$build/fuzz-corpus/$target"
  mkdir -p "$corpus"
  echo "fuzzing $target for ${seconds}s"
  if ! "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=9000 -print_final_stats=1 \
      -artifact_prefix="$build/fuzz-artifact-$target-" "$corpus" "$root/fuzz/corpus/$target"; then
    echo "fuzz_$target found a crash (see $build/fuzz-artifact-$target-*)" >&2
    status=1
  fi
done
exit $status
