#!/usr/bin/env bash
# Starts the program from a copy of its folder on the X display this script runs on,
# waits for the window "OSTREL Zetview", takes a screenshot and checks that it is not
# blank, closes the window with Ctrl+Q and checks the settings file it wrote.
# Usage: e2e_window.sh APP_DIR SHIPPED_INI SCREENSHOT_OUT
set -euo pipefail
app_dir=$1 shipped_ini=$2 shot_out=$3

fail() { echo "FAIL: $*" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] || fail "no X display (xvfb-run missing? run scripts/setup.sh)"
for tool in xdotool xwininfo import convert iconv; do
  command -v "$tool" >/dev/null || fail "$tool is missing (run scripts/setup.sh)"
done

work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cp "$app_dir"/zetview "$app_dir"/OstrelZET_*.lng "$app_dir"/OstrelZET_QuickStart_*.pdf "$work"/
cp "$shipped_ini" "$work"/OstrelZET.ini
unset QT_QPA_PLATFORM
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"

"$work"/zetview >"$work"/log 2>&1 &
pid=$!

wid=
for _ in $(seq 1 300); do
  wid=$(xdotool search --onlyvisible --name '^OSTREL Zetview$' 2>/dev/null | head -n1 || true)
  [ -n "$wid" ] && break
  kill -0 "$pid" 2>/dev/null || { cat "$work"/log >&2; fail "the program ended before showing its window"; }
  sleep 0.2
done
[ -n "$wid" ] || { cat "$work"/log >&2; fail "no window titled \"OSTREL Zetview\" within 60 s"; }
sleep 2  # let it paint

import -window root "$work"/shot.png
cp "$work"/shot.png "$shot_out"
colours=$(convert "$work"/shot.png -format %k info:)
geometry=$(xwininfo -id "$wid" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
echo "window $wid $geometry, screenshot with $colours colours: $shot_out"
[ "$colours" -ge 16 ] || fail "the screenshot is blank ($colours colours)"
# The window itself must hold more than a flat fill.
x=$(xwininfo -id "$wid" | awk '/Absolute upper-left X:/ {print $4}')
y=$(xwininfo -id "$wid" | awk '/Absolute upper-left Y:/ {print $4}')
win_colours=$(convert "$work"/shot.png -crop "${geometry}+${x}+${y}" -format %k info:)
[ "$win_colours" -ge 16 ] || fail "the window is blank ($win_colours colours)"

xdotool windowfocus --sync "$wid" 2>/dev/null || xdotool windowfocus "$wid"
xdotool key --clearmodifiers ctrl+q
for _ in $(seq 1 150); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
if kill -0 "$pid" 2>/dev/null; then fail "the window did not close on Ctrl+Q"; fi
rc=0
wait "$pid" || rc=$?
pid=
[ "$rc" -eq 0 ] || { cat "$work"/log >&2; fail "the program exited with $rc"; }

ini="$work"/OstrelZET.ini
[ "$(head -c2 "$ini" | od -An -tx1 | tr -d ' ')" = "feff" ] || fail "settings are not UTF-16 BE with a mark"
text=$(iconv -f UTF-16 -t UTF-8 "$ini" | tr -d '\r')
for line in "UTF=1" "WindowMax=0" "WindowWidth=${geometry%x*}" "WindowHeight=${geometry#*x}" \
            "Language=DE" "SkinName=Deep (internal)" "OLMail=0" "EL=Ελληνική"; do
  grep -qxF "$line" <<<"$text" || { echo "$text" >&2; fail "settings lack \"$line\""; }
done
echo "window closed, settings written"
