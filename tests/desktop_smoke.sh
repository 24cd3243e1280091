#!/usr/bin/env bash
# The desktop program under a real X server: with an empty configuration it starts, shows the
# "Password" dialog, and ends with status 1 when that dialog is cancelled. Then, as a file manager's menu
# starts it (no terminal on its input), "selvane --lock PATH" and "selvane --unlock ARCHIVE"
# ask the password in a dialog and tell how it went in a notice; in an English locale they do
# so in the program's plain English.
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
program=$1
work=$2

# Escape to every visible window named $1 until the program $2 has ended.
escape_until_gone() {
  for _ in $(seq 1 50); do
    kill -0 "$2" 2>/dev/null || return 0
    for window in $(xdotool search --onlyvisible --name "$1" 2>/dev/null); do
      # The key goes to the focused window through XTest: with --window, xdotool ends on the
      # BadWindow of the closed dialog between press and release, and the server keeps Escape down.
      xdotool windowfocus --sync "$window" 2>/dev/null && xdotool key Escape 2>/dev/null || true
    done
    sleep 0.2
  done
  kill -0 "$2" 2>/dev/null && { echo "the program did not end"; kill "$2"; return 1; }
  return 0
}

# Waits for a visible window named $1 and types $2 (xdotool key names) into it, once it has
# the focus. Qt may replace its native window while it sets a dialog up, so the window is
# looked up again until one takes the keys.
type_into() {
  timeout 30 xdotool search --sync --onlyvisible --name "$1" >/dev/null ||
    { echo "no window named $1 appeared"; return 1; }
  for _ in $(seq 1 20); do
    sleep 0.3
    local window
    window=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1)
    [[ -n "$window" ]] || continue
    xdotool windowfocus --sync "$window" 2>/dev/null || continue
    [[ "$(xdotool getwindowfocus 2>/dev/null)" == "$window" ]] || continue
    xdotool key --delay 50 $2 && { echo "$1: typed into it"; return 0; }
  done
  echo "could not type into $1"
  return 1
}

"$program" >"$work/program.log" 2>&1 &
pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Password$' | head -1)
[[ -n "$window" ]] || { echo "no Password dialog appeared"; kill $pid; exit 1; }
echo "Password dialog shown"
escape_until_gone '^Password$' $pid
# Leaving without a password is no way in: the program ends with status 1.
status=0
wait $pid || status=$?
echo "the program ended with status $status after Cancel"
[[ $status -eq 1 ]] || { echo "expected status 1"; exit 1; }

# The file manager's lock, in the C locale: the program's own texts.
"$program" --set-password --password-file "$work/password" </dev/null >/dev/null
LANG=C.UTF-8 "$program" --lock "$work/items/My Data" </dev/null >"$work/lock.log" 2>&1 &
pid=$!
type_into '^Input box$' 'r i g h t Return'
type_into '^Notice$' 'Return'
wait $pid || { echo "the lock failed"; cat "$work/lock.log"; exit 1; }
[[ -f "$work/items/My Data.DirectoryOrFileEncrypeName" && ! -e "$work/items/My Data" ]] ||
  { echo "the folder was not locked"; exit 1; }
echo "locked from the menu's command line"

# The file manager's unlock, in an English locale: the English wording names the dialog.
LANG=en_US.UTF-8 "$program" --unlock "$work/items/My Data.DirectoryOrFileEncrypeName" \
  </dev/null >"$work/unlock.log" 2>&1 &
pid=$!
type_into '^Password$' 'r i g h t Return'
type_into '^Notice$' 'Return'
wait $pid || { echo "the unlock failed"; cat "$work/unlock.log"; exit 1; }
[[ "$(cat "$work/items/My Data/a.txt")" == alpha && ! -e "$work/items/My Data.DirectoryOrFileEncrypeName" ]] ||
  { echo "the archive was not unlocked"; exit 1; }
echo "unlocked from the menu's command line"
SESSION
printf 'right\n' >"$work/password"
mkdir -p "$work/items/My Data"
printf 'alpha\n' >"$work/items/My Data/a.txt"
# -noreset: by default the server resets when its last client leaves, and a client that connects
# during the reset (the next step's first xdotool, just after a program ended) is refused.
xvfb-run -a -s "-screen 0 1024x768x24 -noreset" bash "$work/session.sh" "$program" "$work"
