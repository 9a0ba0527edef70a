#!/usr/bin/env bash
# Starts the program with a three-page file on the X display this script runs on, steps
# through the pages with the arrow keys and checks what the window shows: the picture's
# centre pixel has the page's colour, and the status bar (where only the position panel
# changes while paging) reads the same for the same page and does not move past the end.
# Usage: e2e_pages.sh APP_DIR SHIPPED_INI SCREENSHOT_OUT
set -euo pipefail
app_dir=$1 shipped_ini=$2 shot_out=$3

source "$(dirname "$0")/e2e_common.sh"
need xdotool xwininfo import convert python3

# A DCX file of three solid 24-bit PCX pages: red, green, blue.
python3 - "$work/pages.dcx" <<'PY'
import struct, sys
def pcx(w, h, rgb):
    head = bytearray(128)
    head[0:4] = bytes([10, 5, 0, 8])
    struct.pack_into('<HHHH', head, 4, 0, 0, w - 1, h - 1)
    head[65] = 3
    struct.pack_into('<HH', head, 66, w, 1)
    return bytes(head) + b''.join(bytes([c]) * w for _ in range(h) for c in rgb)
pages = [pcx(400, 300, c) for c in ((255, 0, 0), (0, 255, 0), (0, 0, 255))]
offset, table = 4 + 4 * (len(pages) + 1), b''
for p in pages:
    table += struct.pack('<I', offset)
    offset += len(p)
open(sys.argv[1], 'wb').write(struct.pack('<I', 987654321) + table + b'\0\0\0\0' + b''.join(pages))
PY

start_and_wait "$work/pages.dcx"
eval "$(xwininfo -id "$wid" | awk '/Absolute upper-left X:/ {print "wx=" $4} /Absolute upper-left Y:/ {print "wy=" $4} /Width:/ {print "ww=" $2} /Height:/ {print "wh=" $2}')"

# Centre of the image view: below the 41-pixel tool bar, above the status bar.
cx=$((wx + ww / 2)) cy=$((wy + 41 + (wh - 41 - 24) / 2))
shot() {  # NAME: screenshot, the view's centre colour, and the status bar strip
  import -window root "$work/$1.png"
  convert "$work/$1.png" -format '%[hex:u.p{'"$cx,$cy"'}]' info: >"$work/$1.centre"
  convert "$work/$1.png" -crop "${ww}x18+${wx}+$((wy + wh - 20))" +repage "$work/$1.bar.png"
}
centre() { cut -c1-6 "$work/$1.centre"; }
same_bar() { [ "$(compare -metric AE "$work/$1.bar.png" "$work/$2.bar.png" null: 2>&1 || true)" = "0" ]; }
key() {
  xdotool windowfocus --sync "$wid" 2>/dev/null || xdotool windowfocus "$wid"
  xdotool key --clearmodifiers "$1"
  sleep 0.7
}

shot start
[ "$(centre start)" = "FF0000" ] || fail "page 1 should be red, the centre is $(centre start)"
key Right
shot page2
cp "$work/page2.png" "$shot_out"
[ "$(centre page2)" = "00FF00" ] || fail "Right should show the green page 2, the centre is $(centre page2)"
same_bar start page2 && fail "the position panel did not change after Right"
key Left
shot back
[ "$(centre back)" = "FF0000" ] || fail "Left should show page 1 again"
key Right
shot again
same_bar page2 again || fail "page 2 shows a different status bar the second time"
key End
shot last
[ "$(centre last)" = "0000FF" ] || fail "End should show the blue page 3"
key Right  # beeps and stays
shot beyond
[ "$(centre beyond)" = "0000FF" ] || fail "Right on the last page must stay there"
same_bar last beyond || fail "the position moved past the last page"
echo "pages stepped: red, green, red, green, blue, blue; screenshot: $shot_out"

quit
