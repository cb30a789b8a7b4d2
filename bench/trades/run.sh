#!/bin/sh
# Builds the trade table benchmark (optimised) and prints its figures:
# medians of replace and read at 10,000, 50,000 and 200,000 trades beside
# SQLite alone, their ratios, and the peak memory of a 200,000-trade replace.
# The optimised build sits beside the build folder ($QIRON_BUILD_DIR, else
# build) with "-bench" appended.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QIRON_BUILD_DIR:-$root/build}-bench
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQIRON_TESTS=OFF >/dev/null
cmake --build "$build" -j4 --target bench_trades >/dev/null
"$build/bench/trades/bench_trades" "$@"
"$build/bench/trades/bench_trades" --peak 200000
