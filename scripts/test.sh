#!/usr/bin/env bash
# Builds Lumaveil and runs every test: host unit tests, page tests in headless
# Chromium, and the end-to-end tests of the real window under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
LV_WITH_TESTS=1 bash scripts/setup-debian.sh
cmake -S host -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
cd build
ctest --output-on-failure --timeout 1500
