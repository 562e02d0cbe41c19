#!/usr/bin/env bash
# Starts the built program (or, with --demo, the demo launcher that starts it against the
# stand-in services). Without a display it runs inside a virtual one, saves a screenshot once
# window `main` has shown its page, says where, and keeps running (WORKERS_RUN_SECONDS=n ends
# it after n more seconds).
set -euo pipefail

start() {
  if [ "$2" = "--demo" ]; then
    "$1/tests/fixtures/workers_demo" "$1/demo"
  else
    "$1/src/workers"
  fi
}

if [ "${1:-}" = "--in-virtual-display" ]; then
  build_dir=$2
  screenshot="$(cd "$build_dir" && pwd)/screenshot.png"
  # No browser here: the demo signs in through a stand-in one of its own.
  export WORKERS_DEMO_BROWSER=self
  start "$build_dir" "${3:-}" &
  pid=$!
  trap 'kill "$pid" 2>/dev/null || true' INT TERM
  # Window `main` is titled after the product; its page gets a moment to paint.
  for _ in $(seq 1 150); do
    if xdotool search --name '^Tavix$' >/dev/null 2>&1 || ! kill -0 "$pid" 2>/dev/null; then
      break
    fi
    sleep 0.1
  done
  sleep 3
  if kill -0 "$pid" 2>/dev/null; then
    import -window root "$screenshot"
    echo "run: screenshot of the virtual display saved to $screenshot"
  fi
  if [ -n "${WORKERS_RUN_SECONDS:-}" ]; then
    sleep "$WORKERS_RUN_SECONDS"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    exit 0
  fi
  status=0
  wait "$pid" || status=$?
  exit "$status"
fi

build_dir=${1:-build}
mode=${2:-}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" bash "$0" --in-virtual-display "$build_dir" "$mode"
fi
start "$build_dir" "$mode"
