#!/usr/bin/env bash
# fuzz.sh [SECONDS [DIR]]: builds the libFuzzer targets of fuzz/ with clang
# and runs each for SECONDS (default 10), starting from its seed corpus, as
# many at once as there are cores. DIR is a build folder configured with
# VEZA_FUZZ on (tools/test.sh passes its AddressSanitizer folder); without
# it, build-fuzz/ is configured here. What a run learns goes to
# DIR/fuzz-work/<target>/, never into fuzz/corpus/. Exits non-zero, naming
# the saved input, when a target crashes, times out or runs out of memory.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
secs="${1:-10}"
dir="${2:-$here/build-fuzz}"
case "$dir" in /*) ;; *) dir="$here/$dir" ;; esac
work="$dir/fuzz-work"

bash "$here/tools/deps.sh" --with-fuzz || exit 1
mkdir -p "$work"
configure=(cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DVEZA_FUZZ=ON)
[ -n "${2:-}" ] || configure+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEZA_BENCH=OFF)
if ! { "${configure[@]}" && ninja -C "$dir" veza_fuzz; } >"$work/build.txt" 2>&1; then
  tail -n 40 "$work/build.txt"
  echo "fuzz: the build failed"
  exit 1
fi

# One run; leaves its verdict in $work/<target>/verdict.
run_one() {  # EXE
  local exe="$1" name out seeds rc runs saved
  name="$(basename "$exe" _fuzz)"
  out="$work/$name"
  mkdir -p "$out/corpus"
  rm -f "$out"/crash-* "$out"/timeout-* "$out"/oom-* "$out"/leak-* "$out/verdict"
  seeds=()
  [ -d "$here/fuzz/corpus/$name" ] && seeds=("$here/fuzz/corpus/$name")
  # Long lines are reached too; the first corpus folder is the one written to.
  "$exe" -max_total_time="$secs" -max_len=4096 -len_control=0 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$out/" "$out/corpus" "${seeds[@]}" >"$out/log.txt" 2>&1
  rc=$?
  runs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$out/log.txt" | tail -n 1)
  saved=$(ls "$out"/crash-* "$out"/timeout-* "$out"/oom-* "$out"/leak-* 2>/dev/null | head -n 1)
  if [ "$rc" -ne 0 ] || [ -n "$saved" ]; then
    { echo "fuzz: $name FAILED after ${runs:-?} runs: ${saved:-no input saved, see $out/log.txt}"
      grep -m 1 -E 'ERROR: |fuzz property broken|runtime error|terminate called|deadly signal' "$out/log.txt"
      echo "input: ${saved:-$out/log.txt}"; } >"$out/verdict"
  else
    echo "fuzz: $name ok, ${runs:-?} runs in ${secs}s" >"$out/verdict"
  fi
}

# Each target runs on one thread, so the cores take one each.
jobs=$(nproc)
names=()
for exe in "$dir"/fuzz/*_fuzz; do
  [ -x "$exe" ] || continue
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  run_one "$exe" &
  names+=("$(basename "$exe" _fuzz)")
done
wait

found=()
for name in "${names[@]}"; do
  verdict="$work/$name/verdict"
  if [ ! -f "$verdict" ]; then echo "fuzz: $name left no verdict"; found+=("$work/$name/log.txt"); continue; fi
  grep -v '^input: ' "$verdict"
  grep -q ' FAILED ' "$verdict" && found+=("$(sed -n 's/^input: //p' "$verdict")")
done
[ ${#names[@]} -gt 0 ] || { echo "fuzz: no targets built"; exit 1; }
[ ${#found[@]} -eq 0 ] || { printf 'fuzz: input to reproduce: %s\n' "${found[@]}"; exit 1; }
