#!/usr/bin/env bash
# The desktop program under a real X server: with an empty configuration it starts, shows the
# "Password" dialog, and ends when that dialog is cancelled.
# Usage: desktop_smoke.sh PATH-TO-selvane
set -euo pipefail
program=$1
for tool in xvfb-run xdotool; do
  command -v "$tool" >/dev/null || { echo "skipped: needs $tool"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config HOME=$work
unset QT_QPA_PLATFORM

cat >"$work/session.sh" <<'SESSION'
set -euo pipefail
"$1" >"$2/program.log" 2>&1 &
pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Password$' | head -1)
[[ -n "$window" ]] || { echo "no Password dialog appeared"; kill $pid; exit 1; }
echo "Password dialog shown: window $window"
xdotool windowfocus --sync "$window"
xdotool key --window "$window" Escape
for _ in $(seq 1 100); do
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
if kill -0 $pid 2>/dev/null; then
  echo "the program did not end after Cancel"
  kill $pid
  exit 1
fi
wait $pid
echo "the program ended with status $?"
SESSION
xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/session.sh" "$program" "$work"
