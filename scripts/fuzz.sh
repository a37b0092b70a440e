#!/usr/bin/env bash
# Fuzzes the host's command router with libFuzzer for N seconds (default 30):
#   bash scripts/fuzz.sh [N]
# Builds host/tests/fuzz with clang (ASan and UBSan) in its own folder
# (LV_FUZZ_BUILD, default build/fuzz), keeps the corpus there between runs,
# and prints the executions and the coverage reached. A crash, a hang or a
# broken rule fails the run and leaves its input in <build>/artifacts/ and in
# the corpus, so every later run starts with it and fails too until the fault
# is mended.
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-30}"
build="${LV_FUZZ_BUILD:-build/fuzz}"
command -v clang++ >/dev/null || { echo "fuzz: clang++ not found: install package clang (scripts/setup-debian.sh)"; exit 1; }

cmake -S host/tests/fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"${LV_FUZZ_JOBS:-4}" >/dev/null
mkdir -p "$build/corpus" "$build/artifacts"
build="$(cd "$build" && pwd)"
log="$build/last-run.log"

# The fuzzer's scratch folder, on a RAM disk where there is one: book_end's
# flushes cost nothing there. The fuzzer removes its own folder at the end,
# so anything left here afterwards was written where it must not be.
shm=/dev/shm; [ -d "$shm" ] && [ -w "$shm" ] || shm="${TMPDIR:-/tmp}"
scratch="$(mktemp -d "$shm/lv-fuzz-run-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

status=0
TMPDIR="$scratch" "$build/router_fuzz" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -print_final_stats=1 -dict="$PWD/host/tests/fuzz/router.dict" -artifact_prefix="$build/artifacts/" \
  "$build/corpus" >"$log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  tail -n 60 "$log"
  # The input that failed, as libFuzzer names it, goes where the next run starts.
  unit="$(grep -o 'Test unit written to .*' "$log" | tail -1 | sed 's/^Test unit written to //')"
  if [ -n "$unit" ] && [ -f "$unit" ]; then
    cp "$unit" "$build/corpus/"
    echo "fuzz: FAILED (exit $status); the input is $unit, kept in the corpus too"
  else
    echo "fuzz: FAILED (exit $status); no input was written"
  fi
  exit "$status"
fi
if [ -n "$(ls -A "$scratch")" ]; then
  echo "fuzz: FAILED: left behind in the scratch folder:"; ls -A "$scratch"
  exit 1
fi
edges="$(grep -o 'Loaded [0-9]* modules *([0-9]* inline 8-bit counters)' "$log" | grep -o '([0-9]*' | tr -d '(' | head -1)"
last="$(grep -E '^#[0-9]+' "$log" | tail -1)"
runs="$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$')"
cov="$(echo "$last" | grep -o 'cov: [0-9]*' | grep -o '[0-9]*')"
ft="$(echo "$last" | grep -o 'ft: [0-9]*' | grep -o '[0-9]*')"
corp="$(echo "$last" | grep -o 'corp: [0-9]*' | grep -o '[0-9]*')"
echo "fuzz: ${runs} executions in ${secs} s; coverage ${cov} of ${edges} edges, ${ft} features; corpus ${corp} inputs"
