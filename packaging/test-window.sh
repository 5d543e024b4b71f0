#!/usr/bin/env bash
# Part of test-package.sh, run on its own X display: starts the unpacked kelpfeat on a file,
# opens the help with F1 and closes the window, which saves the chosen file; then starts it on a
# file that is no transient data, which must bring the opener's error box as Browse would.
# Needs xdotool, xprop (x11-utils) and import (imagemagick).
# Usage: test-window.sh KELPFEAT GOOD.tra BAD.tra WORK_DIR
set -euo pipefail
kelpfeat=$1 good=$2 bad=$3 work=$4
fail() { echo "FAIL: $*" >&2; [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; exit 1; }
# Each wait below ends when its event comes; the bound (seconds) only catches a hang, so it is
# minutes, stretched by KF_TEST_WAIT_SCALE as in the unit tests.
bound=$(awk -v s="${KF_TEST_WAIT_SCALE:-1}" 'BEGIN { b = 180 * s; print (b >= 1 ? int(b) : 180) }')
# Waits for a visible window whose title matches; prints its id.
window() { timeout "$bound" xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -1; }
ended() { local end=$((SECONDS + bound)); while ((SECONDS < end)); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done; return 1; }

"$kelpfeat" "$good" >"$work/window.log" 2>&1 &
pid=$!
main=$(window '^Orvane TR-Kelpfeat R') || true
[ -n "$main" ] || fail "the main window did not appear: $(cat "$work/window.log")"
# Our icon, from the unpacked share folder.
xprop -id "$main" _NET_WM_ICON | grep 'Icon (48 x 48)' >/dev/null || fail "the window has no icon of ours"
xdotool windowfocus --sync "$main"
xdotool key F1
help=$(window '^Orvane TR-Kelpfeat Help$') || true
[ -n "$help" ] || fail "F1 opened no help window"
# The page itself, not the note that there is none: its headings are drawn in #800080.
purple=0 end=$((SECONDS + bound))
while ((SECONDS < end)); do
  sleep 0.25
  purple=$(import -window "$help" -depth 8 ppm:- | python3 -c '
import sys
data = sys.stdin.buffer.read()
fields, start = [], 0
while len(fields) < 4:  # P6, width, height, maximum, each ended by white space
    while data[start:start + 1].isspace(): start += 1
    end = start
    while not data[end:end + 1].isspace(): end += 1
    fields.append(data[start:end]); start = end
pixels = data[start + 1:]
print(sum(1 for i in range(0, len(pixels) - 2, 3) if pixels[i:i + 3] == b"\x80\x00\x80"))')
  [ "$purple" -gt 100 ] && break
done
[ -z "${KF_SHOT:-}" ] || import -window root "$KF_SHOT"
[ "$purple" -gt 100 ] || fail "the help window shows no help page ($purple heading pixels)"
xdotool windowfocus --sync "$main"
xdotool key Escape
ended || fail "the window did not close"
wait "$pid" || fail "kelpfeat ended with status $?"
pid=

"$kelpfeat" "$bad" >"$work/window-bad.log" 2>&1 &
pid=$!
box=$(window '^Orvane TR-Kelpfeat$') || true
[ -n "$box" ] || fail "no error box for a file that is no transient data"
kill "$pid"
wait "$pid" 2>/dev/null || true
