#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the tree, the desktop entry and
# the metainfo with their validators, that every extension the program reads maps (through
# the desktop's MIME database plus the installed definitions) to a type the desktop entry
# lists, and that the installed program starts on the X display this script runs on and
# shows a picture given by path, keeping its settings in the user's config folder.
# Usage: install_tree.sh BUILD_DIR ZETMIME SHIPPED_INI SCREENSHOT_OUT
set -euo pipefail
build=$1 zetmime=$2 shipped_ini=$3 shot_out=$4

source "$(dirname "$0")/../e2e/e2e_common.sh"
need xdotool xwininfo import convert python3 desktop-file-validate appstreamcli \
  update-mime-database

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log" >&2; fail "cmake --install failed"; }
for f in bin/zetview lib/zetview/libzeraw.so share/zetview/OstrelZET.ini \
         share/zetview/OstrelZET_DE.lng share/zetview/OstrelZET_EN.lng share/zetview/OstrelZET_EL.lng \
         share/zetview/OstrelZET_QuickStart_DE.pdf share/zetview/OstrelZET_QuickStart_EN.pdf \
         share/zetview/history_ostrel_zet_de.pdf share/zetview/history_ostrel_zet_en.pdf \
         share/zetview/OstrelZET.png share/zetview/Ostrel_3_1.png \
         share/applications/zetview.desktop share/metainfo/de.ostrel.zetview.metainfo.xml \
         share/mime/packages/zetview.xml share/icons/hicolor/scalable/apps/zetview.svg; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
for size in 16 22 24 32 48 64 128 256; do
  icon="$prefix/share/icons/hicolor/${size}x${size}/apps/zetview.png"
  [ "$(identify -format %wx%h "$icon" 2>/dev/null)" = "${size}x${size}" ] || fail "icon $icon is not ${size}x${size}"
done
[ -x "$prefix/bin/zetview" ] || fail "bin/zetview is not executable"
cmp -s "$shipped_ini" "$prefix/share/zetview/OstrelZET.ini" || fail "the installed settings differ from the shipped ones"
# Nothing that only builds or tests the program: the program, its raw plug-in and its data.
extra=$(cd "$prefix" && find . -type f |
  grep -v -e '^./bin/zetview$' -e '^./lib/zetview/libzeraw.so$' -e '^./share/' || true)
[ -z "$extra" ] || fail "unexpected files installed: $extra"

desktop="$prefix/share/applications/zetview.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects zetview.desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/de.ostrel.zetview.metainfo.xml" ||
  fail "appstreamcli rejects the metainfo"
update-mime-database "$prefix/share/mime" 2>"$work/mime.log" ||
  { cat "$work/mime.log" >&2; fail "update-mime-database rejects zetview.xml"; }

# The type the desktop gives each readable extension must be one the entry lists.
"$zetmime" extensions >"$work/extensions"
python3 - "$desktop" "$work/extensions" /usr/share/mime "$prefix/share/mime" <<'PY' || fail "MIME types"
import sys
desktop, extensions, *dirs = sys.argv[1:]
listed = next(l.split('=', 1)[1] for l in open(desktop) if l.startswith('MimeType='))
listed = set(t for t in listed.strip().split(';') if t)
globs, aliases = {}, {}
for d in dirs:
    for line in open(d + '/globs2'):
        if line.startswith('#'): continue
        weight, mime, pattern = line.rstrip('\n').split(':')[:3]
        best = globs.get(pattern, (0, []))
        if int(weight) > best[0]: globs[pattern] = (int(weight), [mime])
        elif int(weight) == best[0]: best[1].append(mime)
    for line in open(d + '/aliases'):
        alias, canonical = line.split()
        aliases[alias] = canonical
bad = []
for line in open(extensions):
    ext, ours = line.split()
    # Equal-weight globs (*.vst) leave the choice to the content: ours must be one of them.
    known = [aliases.get(t, t) for t in globs.get('*.' + ext, (0, []))[1]]
    if ours not in known or ours not in listed:
        bad.append(f'*.{ext}: the desktop says {known}, the program says {ours}')
for must in ('image/bmp', 'image/png', 'image/gif', 'image/x-dcx'):
    if must not in listed: bad.append(f'{must} is not in MimeType')
print('\n'.join(bad), file=sys.stderr)
sys.exit(1 if bad else 0)
PY
grep -qx 'Exec=zetview %f' "$desktop" || fail "the desktop entry does not start zetview with a file"

# The installed program shows an orange picture given by path. Its data folder is writable
# here, as it is for root on a system install, and still holds nobody's settings.
python3 - "$work/orange.bmp" <<'PY'
import struct, sys
w, h = 300, 200
row = bytes([0, 128, 255]) * w  # BGR
pixels = row * h
head = struct.pack('<2sIHHI', b'BM', 54 + len(pixels), 0, 0, 54)
info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
open(sys.argv[1], 'wb').write(head + info + pixels)
PY
program="$prefix/bin/zetview"
start_and_wait "$work/orange.bmp"
eval "$(xwininfo -id "$wid" | awk '/Absolute upper-left X:/ {print "wx=" $4} /Absolute upper-left Y:/ {print "wy=" $4} /Width:/ {print "ww=" $2} /Height:/ {print "wh=" $2}')"
import -window root "$work/shot.png"
cp "$work/shot.png" "$shot_out"
centre=$(convert "$work/shot.png" -format "%[hex:u.p{$((wx + ww / 2)),$((wy + 41 + (wh - 41 - 24) / 2))}]" info: | cut -c1-6)
[ "$centre" = "FF8000" ] || { cat "$work/log" >&2; fail "the view's centre is $centre, not the picture's orange"; }
quit
[ -f "$XDG_CONFIG_HOME/zetview/OstrelZET.ini" ] || fail "no settings in the user's config folder"
cmp -s "$shipped_ini" "$prefix/share/zetview/OstrelZET.ini" || fail "the program changed the installed settings"
echo "installed tree, desktop entry, metainfo and MIME types are fine; the installed program showed the picture"
