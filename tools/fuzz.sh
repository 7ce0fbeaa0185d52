#!/usr/bin/env bash
# fuzz.sh [SECONDS]: builds the libFuzzer targets of fuzz/ with clang in
# build-fuzz/ and runs each for SECONDS (default 10), starting from its seed
# corpus. What a run learns goes to build-fuzz/fuzz-work/<target>/, never
# into fuzz/corpus/. Exits non-zero, naming the saved input, when a target
# crashes, times out or runs out of memory.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
secs="${1:-10}"
dir="$here/build-fuzz"
work="$dir/fuzz-work"

bash "$here/tools/deps.sh" --with-fuzz || exit 1
mkdir -p "$work"
if ! { cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
         -DVEZA_FUZZ=ON -DVEZA_BENCH=OFF && ninja -C "$dir" veza_fuzz; } >"$work/build.txt" 2>&1; then
  tail -n 40 "$work/build.txt"
  echo "fuzz: the build failed"
  exit 1
fi

found=()
for exe in "$dir"/fuzz/*_fuzz; do
  [ -x "$exe" ] || continue
  name="$(basename "$exe" _fuzz)"
  out="$work/$name"
  mkdir -p "$out/corpus"
  rm -f "$out"/crash-* "$out"/timeout-* "$out"/oom-* "$out"/leak-*
  seeds=()
  [ -d "$here/fuzz/corpus/$name" ] && seeds=("$here/fuzz/corpus/$name")
  # Short inputs keep every run quick; the first corpus folder is the one written to.
  "$exe" -max_total_time="$secs" -max_len=4096 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/" "$out/corpus" "${seeds[@]}" >"$out/log.txt" 2>&1
  rc=$?
  runs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$out/log.txt" | tail -n 1)
  saved=$(ls "$out"/crash-* "$out"/timeout-* "$out"/oom-* "$out"/leak-* 2>/dev/null | head -n 1)
  if [ "$rc" -ne 0 ] || [ -n "$saved" ]; then
    echo "fuzz: $name FAILED after ${runs:-?} runs: ${saved:-no input saved, see $out/log.txt}"
    grep -m 1 -E 'ERROR: |fuzz property broken|runtime error|terminate called|deadly signal' "$out/log.txt"
    found+=("${saved:-$out/log.txt}")
  else
    echo "fuzz: $name ok, ${runs:-?} runs in ${secs}s"
  fi
done
[ ${#found[@]} -eq 0 ] || { printf 'fuzz: input to reproduce: %s\n' "${found[@]}"; exit 1; }
