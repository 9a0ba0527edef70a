#!/usr/bin/env bash
# Clicks the window's Mail, Support mail, Update and About buttons as a user would, on
# the X display this script runs on. The mail program is a script that records what it
# gets; the update server is a loopback HTTPS server with a certificate of its own.
# Usage: e2e_dialogs.sh APP_DIR SHIPPED_INI SERVER_SCRIPT ABOUT_SCREENSHOT_OUT
set -euo pipefail
app_dir=$1 shipped_ini=$2 server_script=$3 shot_out=$4

source "$(dirname "$0")/e2e_common.sh"
need xdotool xwininfo import convert python3 openssl

server_pid=
stop_server() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  cleanup
}
trap stop_server EXIT

# The mail program records its arguments, each ended by a NUL byte.
mkdir -p "$work/bin"
printf '#!/bin/sh\nprintf "%%s\\0" "$@" > "$0.args.tmp" && mv "$0.args.tmp" "$0.args"\n' \
  >"$work/bin/xdg-email"
chmod 755 "$work/bin/xdg-email"
export PATH="$work/bin:$PATH"

# The update server: a newer release in its table and the archive to download.
mkdir -p "$work/srv/www/upd" "$work/srv/www/dl"
python3 "$server_script" --dir "$work/srv" --lifetime 200 >"$work/srv.out" 2>&1 &
server_pid=$!
for _ in $(seq 1 100); do [ -s "$work/srv.out" ] && break; sleep 0.1; done
port=$(cut -d' ' -f1 "$work/srv.out")
[ -n "$port" ] || fail "the loopback server did not start: $(cat "$work/srv.out")"
printf '[OSTRELZET]\r\nRelease=2.2\r\nDate2=45000\r\nUpdateDLZip=https://127.0.0.1:%s/dl/zet.zip\r\n' \
  "$port" >"$work/srv/www/upd/updates.ini"
echo "update archive" >"$work/srv/www/dl/zet.zip"
sed -i "s|^UTF=0|UTF=0\nUpdateServer=https://127.0.0.1:$port|" "$work/OstrelZET.ini"
export ZETVIEW_TEST_CA_FILE="$work/srv/cert.pem"

picture="$work/a, \"b\" 'c'.bmp"
convert -size 40x30 xc:red "BMP3:$picture"
start_and_wait "$picture"
eval "$(xwininfo -id "$wid" | awk '/Absolute upper-left X:/ {print "wx=" $4} /Absolute upper-left Y:/ {print "wy=" $4} /Width:/ {print "ww=" $2}')"

# click_button X RIGHT_ANCHORED: a 30 x 30 tool bar button at its designed x.
click_button() {
  local x=$1
  [ "$2" = right ] && x=$((x + ww - 970))
  xdotool mousemove --sync $((wx + x + 15)) $((wy + 20)) click 1
}
# wait_window NAME: the id of the visible window of that title (not the main one).
wait_window() {
  local id
  for _ in $(seq 1 100); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | grep -vx "$wid" | head -n1 || true)
    [ -n "$id" ] && { echo "$id"; return; }
    sleep 0.1
  done
  fail "no window \"$1\""
}
wait_gone() {
  for _ in $(seq 1 100); do
    xwininfo -id "$1" 2>/dev/null | grep -q 'IsViewable' || return 0
    sleep 0.1
  done
  fail "window $1 is still open"
}
key_to() {
  xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
  xdotool key --clearmodifiers "$2"
}
recorded() {
  for _ in $(seq 1 100); do [ -f "$work/bin/xdg-email.args" ] && break; sleep 0.1; done
  [ -f "$work/bin/xdg-email.args" ] || fail "the mail program was not started"
  tr '\0' '\n' <"$work/bin/xdg-email.args"
  rm "$work/bin/xdg-email.args"
}

# Mail: the shown file, name intact.
click_button 148 left
args=$(recorded)
[ "$args" = "$(printf -- '--utf8\n--attach\n%s' "$picture")" ] || fail "Mail handed over: $args"
echo "Mail handed the file to the mail program"

# Support mail: the support address and the subject.
click_button 787 right
args=$(recorded)
[ "$args" = "$(printf -- '--utf8\n--subject\nOstrel_ZET\n--to\nsupport@ostrel.de')" ] ||
  fail "Support mail handed over: $args"
echo "Support mail handed over"

# Update: check, download, confirm, close.
click_button 823 right
dlg=$(wait_window '^Update-Checker: OSTREL Zetview$')
eval "$(xwininfo -id "$dlg" | awk '/Absolute upper-left X:/ {print "dx=" $4} /Absolute upper-left Y:/ {print "dy=" $4}')"
xdotool mousemove --sync $((dx + 286)) $((dy + 72)) click 1
sleep 2  # the table is evaluated a second after the transfer
xdotool mousemove --sync $((dx + 457)) $((dy + 298)) click 1
box=$(wait_window '^OSTREL Zetview$')
[ "$(cat "$work/Update/zet.zip" 2>/dev/null)" = "update archive" ] || fail "no archive in Update/"
[ ! -e "$work/updates.ini" ] || fail "the update table was left behind"
key_to "$box" Return
wait_gone "$box"
key_to "$dlg" Escape
wait_gone "$dlg"
echo "Update found the newer release and downloaded it"

# About: shown with its credits; Esc closes it.
click_button 859 right
about=$(wait_window '^OSTREL Zetview - Info$')
import -window "$about" "$work/about.png"
cp "$work/about.png" "$shot_out"
colours=$(convert "$work/about.png" -format %k info:)
[ "$colours" -ge 16 ] || fail "the about box is blank"
key_to "$about" Escape
wait_gone "$about"
echo "About shown and closed"

quit
