#!/usr/bin/env bash
# The desktop program under a real X server: with an empty configuration it starts, shows the
# "Password" dialog, and ends with status 1 when that dialog is cancelled.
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
echo "Password dialog shown"
# Escape to the dialog that is showing now (Qt may replace its native window while it sets the
# dialog up), until the program has ended.
for _ in $(seq 1 50); do
  kill -0 $pid 2>/dev/null || break
  for window in $(xdotool search --onlyvisible --name '^Password$' 2>/dev/null); do
    xdotool windowfocus "$window" 2>/dev/null && xdotool key --window "$window" Escape 2>/dev/null || true
  done
  sleep 0.2
done
if kill -0 $pid 2>/dev/null; then
  echo "the program did not end after Cancel"
  kill $pid
  exit 1
fi
# Leaving without a password is no way in: the program ends with status 1.
status=0
wait $pid || status=$?
echo "the program ended with status $status"
[[ $status -eq 1 ]] || { echo "expected status 1"; exit 1; }
SESSION
xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/session.sh" "$program" "$work"
