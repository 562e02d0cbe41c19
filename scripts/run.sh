#!/usr/bin/env bash
# Starts the built program; without a display it starts a virtual one first.
set -euo pipefail
build_dir=${1:-build}
program="$build_dir/src/workers"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$program"
fi
exec "$program"
