#!/usr/bin/env bash
# Builds Lumaveil and runs every test: host unit tests, page tests in headless
# Chromium, and the end-to-end tests of the real window under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
LV_WITH_TESTS=1 bash scripts/setup-debian.sh
cmake -S host -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
cd build
# This WebKitGTK's web process sometimes ends in the middle of a heavy
# real-window test on a loaded machine; a failing entry runs once more.
ctest --output-on-failure --timeout 1500 --repeat until-pass:2
