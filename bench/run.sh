#!/usr/bin/env bash
# Runs the window benchmarks under a virtual X server and prints figures.
# Usage: bench/run.sh [build-dir]   (default: build)
set -eu
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-$here/../build}"
export NO_AT_BRIDGE=1
exec xvfb-run -a -s "-screen 0 1920x1080x24" python3 "$here/window_bench.py" "$build"
