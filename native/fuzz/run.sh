#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and the sanitizers, then runs each
# one for a bounded time on a seed corpus of its own.
#
#   FUZZ_SECONDS     time per target (default 60)
#   QIRON_BUILD_DIR  the build folder (default build at the repository
#                    root); the fuzz build sits beside it with "-fuzz" appended
#
# Ends with one line "fuzz: N passed, N failed"; exit status 1 if any
# target found a failure (the crashing input is kept under the build folder).
set -uo pipefail
cd "$(dirname "$0")/../.."

seconds="${FUZZ_SECONDS:-60}"
build="${QIRON_BUILD_DIR:-build}-fuzz"

mkdir -p "$build"
CC=clang CXX=clang++ cmake -S . -B "$build" -DQIRON_FUZZ=ON -DQIRON_SANITIZE=ON -DQIRON_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; echo "fuzz: 0 passed, 1 failed"; exit 1; }
cmake --build "$build" -j4 >"$build/build.log" 2>&1 || { tail -50 "$build/build.log"; echo "fuzz: 0 passed, 1 failed"; exit 1; }

corpus="$build/corpus"
artifacts="$build/artifacts"
mkdir -p "$corpus/kv_args" "$corpus/text" "$artifacts"

# Seeds: the first byte picks the command (0 get, 1 set, 2 remove, 3 keys,
# 4 ping; +8 for a key and a value split at the first 0xFF byte).
seed() { printf "$2" >"$corpus/$1/seed-$3"; }
seed kv_args '\x00{"key":"k"}' get
seed kv_args '\x01{"key":"k","value":"v"}' set
seed kv_args '\x01{"key":"trades","value":"[]"}' set-trades
seed kv_args '\x01{"key":"","value":""}' set-empty
seed kv_args '\x01{"Key":"k","value":null}' set-bad
seed kv_args '\x02{"key":"a"}' remove
seed kv_args '\x03{}' keys
seed kv_args '\x04' ping
seed kv_args '\x09k\xffv' set-split
seed kv_args '\x09\xe2\x82\xac\xffx' set-split-utf8
seed text '{"b":[1,2.5,"\\u00e9"],"a":{"d":null,"c":true}}' json
seed text 'a\xf1\x80\x80\xe1\x80\xc2b\x80' utf8

passed=0
failed=0
for src in native/fuzz/*_fuzz.cpp; do
  target=$(basename "$src" _fuzz.cpp)
  bin="$build/native/fuzz/${target}_fuzz"
  mkdir -p "$corpus/$target"
  # Committed seeds, when a target has them, are read but never written.
  seeds=()
  [ -d "native/fuzz/corpus/$target" ] && seeds=("native/fuzz/corpus/$target")
  dict=()
  [ -f "native/fuzz/${target}.dict" ] && dict=("-dict=native/fuzz/${target}.dict")
  echo "== ${target}_fuzz for ${seconds}s"
  if "$bin" "${dict[@]}" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts/${target}-" "$corpus/$target" "${seeds[@]}" >"$build/${target}.log" 2>&1; then
    passed=$((passed + 1))
    grep -E "^(Done|stat::number_of_executed_units|stat::peak_rss_mb)" "$build/${target}.log"
    grep -E "DONE +cov" "$build/${target}.log" | tail -1
  else
    failed=$((failed + 1))
    tail -40 "$build/${target}.log"
  fi
done
echo "fuzz: ${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ]
