#!/usr/bin/env bash
# Runs every tests/e2e/test_*.py against the built binary in a virtual X
# server. Usage: tests/e2e/run.sh [build-dir]   (default: $QIRON_BUILD_DIR,
# else build)
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
build="${1:-${QIRON_BUILD_DIR:-build}}"
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
export QIRON_BUILD_DIR="$build"
export NO_AT_BRIDGE=1

if [ ! -x "$build/qiron" ]; then
  echo "e2e: $build/qiron is missing: build first" >&2
  exit 1
fi

file_limit="${QIRON_E2E_FILE_LIMIT:-1200}"  # seconds per test file
total=0 failed=0 failed_names=()
for test in "$here"/test_*.py; do
  [ -e "$test" ] || continue
  name="$(basename "$test" .py)"
  total=$((total + 1))
  echo "== e2e $name"
  # A file that hangs ends here, not at CI's own limit: the other files
  # still run and the summary names it.
  if ! (cd "$here" && timeout -k 30 "$file_limit" \
        xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" python3 -m unittest -v "$name"); then
    failed=$((failed + 1))
    failed_names+=("$name")
  fi
done
if [ "$failed" -eq 0 ]; then
  echo "e2e: $total test files, all passed"
else
  echo "e2e: $total test files, $failed failed: ${failed_names[*]}"
  exit 1
fi
