#!/usr/bin/env bash
# The page suite in headless Chromium, from the repository root: one test file
# at a time for every two cores (at most four), because each file drives a
# browser that draws and encodes 1080p frames and a starved one misses its
# deadlines. Arguments go to node's test runner (a file, a name pattern).
set -euo pipefail
cd "$(dirname "$0")/.."
n=$(( $(nproc) / 2 ))
(( n < 1 )) && n=1
(( n > 4 )) && n=4
if (( $# )); then exec node --test --test-concurrency="$n" "$@"; fi
exec node --test --test-concurrency="$n" tests/page/
