#!/usr/bin/env bash
# Starts the program from a copy of its folder on the X display this script runs on,
# waits for the window "OSTREL Zetview", takes a screenshot and checks that it is not
# blank, closes the window with Ctrl+Q and checks the settings file it wrote.
# Usage: e2e_window.sh APP_DIR SHIPPED_INI SCREENSHOT_OUT
set -euo pipefail
app_dir=$1 shipped_ini=$2 shot_out=$3

source "$(dirname "$0")/e2e_common.sh"
need xdotool xwininfo import convert iconv

start_and_wait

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

quit

ini="$work"/OstrelZET.ini
[ "$(head -c2 "$ini" | od -An -tx1 | tr -d ' ')" = "feff" ] || fail "settings are not UTF-16 BE with a mark"
text=$(iconv -f UTF-16 -t UTF-8 "$ini" | tr -d '\r')
for line in "UTF=1" "WindowMax=0" "WindowWidth=${geometry%x*}" "WindowHeight=${geometry#*x}" \
            "Language=DE" "SkinName=Deep (internal)" "OLMail=0" "EL=Ελληνική"; do
  grep -qxF "$line" <<<"$text" || { echo "$text" >&2; fail "settings lack \"$line\""; }
done
echo "window closed, settings written"
