#!/usr/bin/env bash
# Installs the Debian packages the tree needs; does nothing when all are present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config lld clang-format clang-tidy
  libgtest-dev libgmock-dev python3-pytest
  zlib1g-dev libdeflate-dev libbz2-dev lzma-dev libdynamite-dev libexpat1-dev libpcre2-dev
  libcurl4-openssl-dev libssl-dev libcrypto++-dev libx11-dev
  curl apache2-utils lsof util-linux procps binutils time
  bsdiff libogg-dev libvorbis-dev vorbis-tools sox openssl
  rapidjson-dev libsimdjson-dev
  libtorrent-rasterbar-dev libboost-dev mktorrent opentracker aria2 transmission-cli
  nginx-light libproxy-tools libproxy1-plugin-webkit tinyproxy
  pkexec strace linux-perf
  libtheora-dev libminizip-dev uuid-dev libpci-dev pciutils libasound2-dev libgl-dev libgl1-mesa-dri
  qtbase5-dev qttools5-dev qttools5-dev-tools libqt5webkit5-dev qttranslations5-l10n
  libxml2-utils xmlstarlet pcre2-utils imagemagick xvfb xauth xcompmgr xdotool ffmpeg unzip
  fonts-dejavu-core
  tesseract-ocr tesseract-ocr-eng
  openbox x11-utils desktop-file-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
