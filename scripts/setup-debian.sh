#!/usr/bin/env bash
# Installs everything Lumaveil needs to build, run and be tested on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

BUILD_PKGS="build-essential cmake pkg-config libgtk-3-dev libwebkit2gtk-4.1-dev
  nlohmann-json3-dev libbrotli-dev brotli libgtest-dev"
# Media playback, recording and encoding inside WebKitGTK go through GStreamer.
RUN_PKGS="gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-libav fonts-noto-extra fonts-noto-color-emoji"
TEST_PKGS="chromium xvfb xauth webkit2gtk-driver xdotool x11-utils imagemagick fonttools"

need=""
for p in $BUILD_PKGS $RUN_PKGS ${LV_WITH_TESTS:+$TEST_PKGS}; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need="$need $p"
done
if [ -n "$need" ]; then
  $SUDO apt-get update -qq
  # shellcheck disable=SC2086
  $SUDO apt-get install -y -qq --no-install-recommends $need
fi

if [ -n "${LV_WITH_TESTS:-}" ]; then
  command -v node >/dev/null || { $SUDO apt-get install -y -qq nodejs npm; }
  npm ci --no-audit --no-fund
fi
