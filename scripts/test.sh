#!/usr/bin/env bash
# Builds Lumaveil and runs every test: host unit tests, page tests in headless
# Chromium, and the end-to-end tests of the real window under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
LV_WITH_TESTS=1 bash scripts/setup-debian.sh
cmake -S host -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
cd build
# Entries side by side, as many as the cores allow: each names the cores it
# takes (a window or the page suite four, so at most two side by side: a
# recording starved of the CPU rightly reports its lost end).
ctest --output-on-failure --timeout 1500 -j"$(nproc)"
