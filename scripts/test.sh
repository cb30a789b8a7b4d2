#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: the native suites, the
# page suites in jsdom, the page in headless Chromium, the real window under
# Xvfb, and the fuzz targets for a bounded time under the sanitizers.
# Ends with one line per runner and exits non-zero when any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh || { echo "setup failed"; exit 1; }

export NO_AT_BRIDGE=1
declare -a summary=()
failed=0
step() {  # step NAME COMMAND...
  local name=$1; shift
  echo "==> $name"
  local start=$SECONDS
  if "$@"; then
    summary+=("PASS  $name ($((SECONDS - start)) s)")
  else
    summary+=("FAIL  $name ($((SECONDS - start)) s)")
    failed=1
  fi
}

step "native tests (ctest)" ctest --test-dir build --output-on-failure -j"$(nproc)"
step "page tests (node --test, jsdom)" node --test tests/js/
[ -d tests/browser ] && step "page in headless Chromium" node --test tests/browser/
[ -x tests/e2e/run.sh ] && step "real window under Xvfb" tests/e2e/run.sh build
[ -x native/fuzz/run.sh ] && step "fuzz targets (ASan+UBSan, ${FUZZ_SECONDS:-30} s each)" \
  env FUZZ_SECONDS="${FUZZ_SECONDS:-30}" native/fuzz/run.sh

echo
echo "==== QIRON test summary ===="
printf '%s\n' "${summary[@]}"
if ((failed)); then echo "RESULT: FAILED"; exit 1; fi
echo "RESULT: ALL PASSED"
