#!/usr/bin/env bash
# Installs everything Lumaveil needs to build, run and be tested on Debian 12.
# This is the one place where the project's Debian packages are named.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

BUILD_PKGS="build-essential cmake pkg-config libgtk-3-dev libwebkit2gtk-4.1-dev
  nlohmann-json3-dev libbrotli-dev brotli libgtest-dev"
# Media playback, recording and encoding inside WebKitGTK go through GStreamer.
# fonts-noto-core holds Noto Sans Egyptian Hieroglyphs: without it no sign is drawn.
RUN_PKGS="gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-libav fonts-noto-core fonts-noto-color-emoji"
# Browsers and drivers for the page and window tests, X tools, and the media
# tools that check what the program writes; clang builds the fuzz target and
# libclang-rt-14-dev holds its libFuzzer and sanitizer runtimes. The desktop
# tests validate and query the installed files (desktop-file-utils, appstream,
# shared-mime-info, xdg-utils with gio from libglib2.0-bin), build the Debian
# package (dpkg-dev's dpkg-shlibdeps) and talk to the player over a session
# bus of their own (dbus's dbus-run-session, gdbus).
TEST_PKGS="chromium xvfb xauth webkit2gtk-driver xdotool x11-utils imagemagick fonttools
  ffmpeg mkvtoolnix clang libclang-rt-14-dev
  desktop-file-utils appstream shared-mime-info xdg-utils libglib2.0-bin dpkg-dev dbus"

wanted="$BUILD_PKGS $RUN_PKGS ${LV_WITH_TESTS:+$TEST_PKGS}"
echo "setup: packages needed:" $wanted
need=""
for p in $wanted; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need="$need $p"
done
if [ -n "$need" ]; then
  echo "setup: installing:$need"
  $SUDO apt-get update -qq
  # shellcheck disable=SC2086
  $SUDO apt-get install -y -qq --no-install-recommends $need
else
  echo "setup: all installed"
fi

if [ -n "${LV_WITH_TESTS:-}" ]; then
  command -v node >/dev/null || { echo "setup: installing: nodejs npm"; $SUDO apt-get install -y -qq nodejs npm; }
  npm ci --no-audit --no-fund
fi
