#!/usr/bin/env bash
# Renews the pictures of the windows in docs/screenshots/ from the screenshot test, on a
# virtual X server with a window manager, so that they show real frames and placement. An X
# server already given in $DISPLAY is used as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target screenshots_qtest

started=()
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

if [[ -z "${DISPLAY:-}" ]]; then
  display=:$((90 + RANDOM % 100))
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp &
  started+=($!)
  export DISPLAY=$display
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  openbox --sm-disable &
  started+=($!)
  sleep 1
fi

SELVANE_SCREENSHOT_DIR=$PWD/docs/screenshots QT_QPA_PLATFORM=xcb build/tests/screenshots_qtest
