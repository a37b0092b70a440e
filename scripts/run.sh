#!/usr/bin/env bash
# Builds Lumaveil and starts it; any arguments (a book file) are passed on.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
cmake -S host -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target lumaveil
exec ./build/lumaveil "$@"
