#!/usr/bin/env bash
# Cross-builds the host's core and configuration for Windows with mingw-w64
# and runs their tests under wine, in a wine prefix of their own inside the
# build folder, with no display. Usage: windows-tests.sh [BUILD_DIR]
# (default build/win); extra arguments go to the test program.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/win}"
shift || true
mkdir -p "$build"
build="$(cd "$build" && pwd)"

for tool in x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix /usr/lib/wine/wine64:wine64 \
            /usr/src/googletest/googletest/CMakeLists.txt:googletest; do
  path="${tool%%:*}"
  if ! command -v "$path" >/dev/null 2>&1 && [ ! -e "$path" ]; then
    echo "windows-tests: $path is missing: install the Debian package ${tool##*:} (scripts/setup-debian.sh)" >&2
    exit 1
  fi
done

# -O1 without debug information compiles in half the time of -O2 -g, and the
# tests run the very same code.
cmake -S host/windows -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O1 \
      -DCMAKE_TOOLCHAIN_FILE="$PWD/host/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build" -j"$(nproc)"

wine=/usr/lib/wine/wine64
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEARCH=win64
# No display, no desktop, and neither the .NET nor the HTML engine installer.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
# The prefix's own server: ended when the tests end, however they end.
trap '"${wine%/*}/wineserver" -k >/dev/null 2>&1 || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "windows-tests: making the wine prefix $WINEPREFIX"
  "$wine" wineboot --init >/dev/null 2>&1
  "${wine%/*}/wineserver" -w
fi

cd "$build"
"$wine" ./windows_tests.exe --gtest_color=no "$@"
