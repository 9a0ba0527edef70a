#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking need.
# Idempotent and quiet when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  zlib1g-dev libpng-dev liblcms2-dev libjpeg62-turbo-dev libopenjp2-7-dev
  libgtest-dev libgmock-dev libbenchmark-dev libgif-dev
  clang libclang-rt-14-dev
  libstb-dev libturbojpeg0-dev python3 python3-pil imagemagick file time libimage-exiftool-perl
  libopenjp2-tools libtiff-tools libtiff-dev
  qt6-base-dev qt6-qpa-plugins qt6-translations-l10n locales
  fonts-material-design-icons-iconfont fonts-dejavu-core
  libpixman-1-dev
  libcharls-dev dcmtk python3-pydicom python3-numpy python3-psd-tools
  libheif-dev libwebp-dev libjxl-dev
  libraw-dev libraw-bin
  libcurl4-openssl-dev xdg-utils openssl
  xvfb xauth xdotool x11-utils
  librsvg2-bin desktop-file-utils appstream shared-mime-info dpkg-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The folder-order test sorts names under a German locale as well as under C.UTF-8.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  echo "Generating the de_DE.UTF-8 locale"
  "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
