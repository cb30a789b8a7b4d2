#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: the native suites, the
# page suites in jsdom, the page in headless Chromium, the real window under
# Xvfb, and the fuzz targets for a bounded time under the sanitizers.
# Ends with one line per runner and exits non-zero when any failed. The
# build folder is $QIRON_BUILD_DIR, else build/; the fuzz build sits beside
# it with "-fuzz" appended.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh || { echo "setup failed"; exit 1; }
build_dir=${QIRON_BUILD_DIR:-build}

export NO_AT_BRIDGE=1
declare -a summary=()
failed=0
log_dir=$(mktemp -d)
step() {  # step NAME COMMAND...: runs it, shows its output, keeps its closing line
  local name=$1; shift
  echo "==> $name"
  local start=$SECONDS log="$log_dir/step-${#summary[@]}.log" status
  "$@" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  # The runner's own closing line: ctest's tally, node's pass/fail counts,
  # the e2e and fuzz runners' last line.
  local closing
  closing=$(grep -E '^(100%|[0-9]+%) tests passed|^# (pass|fail) |^e2e: |^fuzz: ' "$log" | tr '\n' ' ')
  if [ "$status" -eq 0 ]; then
    summary+=("PASS  $name ($((SECONDS - start)) s)  ${closing}")
  else
    summary+=("FAIL  $name ($((SECONDS - start)) s)  ${closing}")
    failed=1
  fi
}

step "native tests (ctest)" ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)"
# A test that hangs fails after five minutes instead of holding the run.
step "page tests (node --test, jsdom)" node --test --test-timeout=300000 tests/js/
[ -d tests/browser ] && step "page in headless Chromium" node --test --test-timeout=300000 tests/browser/
[ -x tests/e2e/run.sh ] && step "real window under Xvfb" tests/e2e/run.sh "$build_dir"
[ -x native/fuzz/run.sh ] && step "fuzz targets (ASan+UBSan, ${FUZZ_SECONDS:-30} s each)" \
  env FUZZ_SECONDS="${FUZZ_SECONDS:-30}" native/fuzz/run.sh

echo
echo "==== QIRON test summary ===="
printf '%s\n' "${summary[@]}"
if ((failed)); then echo "RESULT: FAILED"; exit 1; fi
echo "RESULT: ALL PASSED"
