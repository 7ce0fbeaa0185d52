#!/usr/bin/env bash
# Every test: the suite in a plain (Release) build and under AddressSanitizer
# with UBSan, the threaded tests under ThreadSanitizer, the page script in
# Chromium, and the fuzz targets for a few seconds each. Ends with one line
# that counts passes and failures.
#
# The plain build is the one users get (g++, Release). The sanitizer builds
# use clang, which compiles them in about half the time g++ takes, and the
# AddressSanitizer build also holds the fuzz targets, so the shell is
# compiled three times, not four.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash tools/deps.sh --with-browser --with-fuzz || { echo "0 passed, 1 failed"; exit 1; }

passed=0; failed=0
log="$here/build-test-logs"; mkdir -p "$log"
cores=$(nproc)
# Most tests wait on the shell's event loop rather than compute, so twice as
# many run at once as there are cores.
jobs=$((cores * 2))

# Runs a test command with a temporary folder of its own; anything the tests
# leave in it counts as one failure.
with_clean_tmp() {  # NAME OUTPUT-FILE COMMAND...
  local name="$1" out="$2" tmp="$log/tmp-$1" left; shift 2
  rm -rf "$tmp"; mkdir -p "$tmp"
  TMPDIR="$tmp" "$@" >"$out" 2>&1
  left=$(ls -A "$tmp")
  if [ -n "$left" ]; then
    echo "== $name: left in the temporary folder: $(head -c 300 <<<"$left" | tr '\n' ' ')"
    failed=$((failed + 1))
  fi
  rm -rf "$tmp"
}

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

# Builds one folder; its output goes to $log/NAME-build.txt, its exit code
# to $log/NAME-build.rc, its time to $log/NAME-build.secs.
build_suite() {  # NAME DIR CMAKE-ARGS...
  local name="$1" dir="$2" start=$SECONDS rc=0; shift 2
  bash tools/build.sh "$dir" "$@" >"$log/$name-build.txt" 2>&1 || rc=$?
  echo $((SECONDS - start)) >"$log/$name-build.secs"
  echo "$rc" >"$log/$name-build.rc"
}

# Waits for the build of NAME, then runs its tests; a failed build counts once.
test_suite() {  # NAME DIR CTEST-ARGS...
  local name="$1" dir="$2" start=$SECONDS; shift 2
  # The builds beside the tests write their code once done; a build that
  # ended without it (killed) counts as failed.
  while [ ! -f "$log/$name-build.rc" ]; do
    if [ "$name" != plain ] && ! kill -0 "$builds" 2>/dev/null && [ ! -f "$log/$name-build.rc" ]; then
      echo 1 >"$log/$name-build.rc"; echo 0 >"$log/$name-build.secs"
    fi
    sleep 1
  done
  if [ "$(cat "$log/$name-build.rc")" != 0 ]; then
    tail -n 40 "$log/$name-build.txt"
    echo "== $name: build failed"; failed=$((failed + 1)); return
  fi
  echo "== $name: built in $(cat "$log/$name-build.secs") s (waited $((SECONDS - start)) s for it), running tests"
  start=$SECONDS
  with_clean_tmp "$name" "$log/$name-ctest.txt" \
    ctest --test-dir "$dir" --output-on-failure --timeout 300 -j "$jobs" "$@"
  grep -E '(\*\*\*|tests passed)' "$log/$name-ctest.txt" | tail -n 30
  echo "== $name: tests ran in $((SECONDS - start)) s"
  count_ctest "$log/$name-ctest.txt"
}

rm -f "$log"/*-build.rc
# The build users get; the benchmarks are compiled here (not run).
echo "== plain: building in build"
build_suite plain build -DCMAKE_BUILD_TYPE=Release
# Sanitizer builds at -O1 with line tables only: what the reports need, at
# about half the compile time of -O2 -g. No benchmarks; TSan builds only the
# files with threaded suites.
sanitizer_flags=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1"
                 -DVEZA_BENCH=OFF)
# Most tests wait rather than compute, so the sanitizer builds go on beside
# the plain suite, one after the other, on the processor time it leaves
# idle: at the idle scheduling class, which yields to a test at once.
echo "== asan, tsan: building in build-asan, build-tsan beside the tests"
idle=(nice -n 19)
chrt --idle 0 true 2>/dev/null && idle=(chrt --idle 0 nice -n 19)
"${idle[@]}" bash -c "$(declare -f build_suite); log='$log'; cd '$here'
  build_suite asan build-asan -DVEZA_SANITIZE=address -DVEZA_FUZZ=ON ${sanitizer_flags[*]@Q}
  build_suite tsan build-tsan -DVEZA_SANITIZE=thread -DVEZA_THREADED_TESTS_ONLY=ON ${sanitizer_flags[*]@Q}" &
builds=$!
test_suite plain build
test_suite asan build-asan
test_suite tsan build-tsan -R Threaded
wait

if [ -f tests/page/package.json ]; then
  echo "== page: Chromium tests"
  start=$SECONDS
  # Chromium keeps the cores busy: the runner's default of one file at a time
  # on two cores was as fast as four at once.
  with_clean_tmp page "$log/page.txt" env -C tests/page node --test --test-reporter=tap
  p=$(grep -E '^# pass [0-9]+' "$log/page.txt" | awk '{print $3}' | tail -n 1)
  f=$(grep -E '^# fail [0-9]+' "$log/page.txt" | awk '{print $3}' | tail -n 1)
  if [ -z "$p" ]; then tail -n 40 "$log/page.txt"; failed=$((failed + 1));
  else
    [ "${f:-0}" != "0" ] && grep -E '^not ok|# Subtest' "$log/page.txt" | grep -B1 '^not ok' | head -n 40
    passed=$((passed + p)); failed=$((failed + ${f:-0})); echo "page: $p passed, ${f:-0} failed in $((SECONDS - start)) s"
  fi
fi

# Fuzz smoke runs: every target for a short fixed time, from the
# AddressSanitizer build; any failure counts once.
if [ -f tools/fuzz.sh ]; then
  echo "== fuzz: 5 s a target"
  start=$SECONDS
  if bash tools/fuzz.sh 5 build-asan >"$log/fuzz.txt" 2>&1; then
    passed=$((passed + 1)); echo "fuzz: passed in $((SECONDS - start)) s"
  else
    tail -n 40 "$log/fuzz.txt"; failed=$((failed + 1)); echo "fuzz: failed"
  fi
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
