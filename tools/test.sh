#!/usr/bin/env bash
# Every test: the suite in a plain build and under AddressSanitizer with
# UBSan, the threaded tests under ThreadSanitizer, and the page script in
# Chromium. Ends with one line that counts passes and failures.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash tools/deps.sh --with-browser || { echo "0 passed, 1 failed"; exit 1; }

passed=0; failed=0
log="$here/build-test-logs"; mkdir -p "$log"

count_ctest() {  # FILE: adds "x% tests passed, N tests failed out of M"
  local line m n
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1)
  if [ -z "$line" ]; then
    grep -q 'No tests were found' "$1" && return 0
    failed=$((failed + 1)); return 0
  fi
  n=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  m=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
  passed=$((passed + m - n)); failed=$((failed + n))
}

run_suite() {  # NAME DIR CTEST-ARGS... -- CMAKE-ARGS...
  local name="$1" dir="$2"; shift 2
  local ctest_args=() cmake_args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do ctest_args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  cmake_args=("$@")
  echo "== $name: building in $dir"
  if ! bash tools/build.sh "$dir" "${cmake_args[@]}" >"$log/$name-build.txt" 2>&1; then
    tail -n 40 "$log/$name-build.txt"
    echo "== $name: build failed"; failed=$((failed + 1)); return
  fi
  echo "== $name: running tests"
  (cd "$dir" && ctest --output-on-failure --timeout 300 -j "$(nproc)" "${ctest_args[@]}") >"$log/$name-ctest.txt" 2>&1
  grep -E '(\*\*\*|tests passed)' "$log/$name-ctest.txt" | tail -n 30
  count_ctest "$log/$name-ctest.txt"
}

run_suite plain build -- 
run_suite asan build-asan -- -DVEZA_SANITIZE=address -DVEZA_BENCH=OFF
run_suite tsan build-tsan -R Threaded -- -DVEZA_SANITIZE=thread -DVEZA_BENCH=OFF

if [ -f tests/page/package.json ]; then
  echo "== page: Chromium tests"
  (cd tests/page && node --test --test-reporter=tap) >"$log/page.txt" 2>&1
  p=$(grep -E '^# pass [0-9]+' "$log/page.txt" | awk '{print $3}' | tail -n 1)
  f=$(grep -E '^# fail [0-9]+' "$log/page.txt" | awk '{print $3}' | tail -n 1)
  if [ -z "$p" ]; then tail -n 40 "$log/page.txt"; failed=$((failed + 1));
  else
    [ "${f:-0}" != "0" ] && grep -E '^not ok|# Subtest' "$log/page.txt" | grep -B1 '^not ok' | head -n 40
    passed=$((passed + p)); failed=$((failed + ${f:-0})); echo "page: $p passed, ${f:-0} failed"
  fi
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
