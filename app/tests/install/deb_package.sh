#!/usr/bin/env bash
# Builds the Debian package with CPack and checks its control fields and contents.
# Usage: deb_package.sh BUILD_DIR
set -euo pipefail
build=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/zetview_*.deb 2>/dev/null | head -n1)
[ -n "$deb" ] || { cat "$work/cpack.log" >&2; fail "no zetview_*.deb"; }

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zetview ] || fail "Package is $(field Package)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is $(field Architecture)"
[ "$(field Section)" = graphics ] || fail "Section is $(field Section)"
depends=$(field Depends)
names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//')
# Libraries the program links (found by dpkg-shlibdeps) and what it loads at run time.
for pkg in libc6 libstdc++6 libqt6widgets6 libqt6gui6 libqt6core6 libpng16-16 liblcms2-2 \
           libcurl4 zlib1g qt6-qpa-plugins fonts-material-design-icons-iconfont; do
  grep -qxF "$pkg" <<<"$names" || fail "Depends lacks $pkg: $depends"
done
grep -q xdg-utils <<<"$(field Recommends)" || fail "Recommends lacks xdg-utils"

dpkg-deb -c "$deb" | awk '{print $6}' >"$work/contents"
for f in ./usr/bin/zetview ./usr/share/zetview/OstrelZET_EN.lng ./usr/share/zetview/OstrelZET.ini \
         ./usr/share/applications/zetview.desktop ./usr/share/metainfo/de.ostrel.zetview.metainfo.xml \
         ./usr/share/mime/packages/zetview.xml ./usr/share/icons/hicolor/48x48/apps/zetview.png; do
  grep -qxF "$f" "$work/contents" || fail "the package lacks $f"
done
# Files belong to root, as dpkg installs them.
dpkg-deb -c "$deb" | awk '$2 != "root/root" {print; bad=1} END {exit bad}' || fail "files not owned by root"
echo "$(basename "$deb"): Depends: $depends"
