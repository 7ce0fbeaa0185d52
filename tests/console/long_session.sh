#!/usr/bin/env bash
# A long console session: page calls and world events sent in batches to one
# run of the program, which must answer every call while its thread count and
# resident memory stay where they were after the first batch. The world events
# repeat the same connect_to rule and the same failure, which replace the
# earlier ones, and bring failures for new keys, refused past the bound.
# usage: long_session.sh PATH-TO-talven-veza HOST [CALLS]
set -u
exe="$1"; host="$2"; calls="${3:-100000}"
batches=10; per=$((calls / batches))
work=$(mktemp -d)
pid=
cleanup() {
  { exec 3>&-; } 2>/dev/null
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work" TMPDIR="$work/tmp"; mkdir "$TMPDIR"  # the toast logo goes there
# Freed memory parked by AddressSanitizer would read as growth.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=4"

mkfifo "$work/in"
"$exe" <"$work/in" >"$work/out" 2>"$work/err" &
pid=$!
exec 3>"$work/in"

status() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$pid/status"; }
synced() { grep -c '"synced":true' "$work/out"; }

line="{\"do\":\"invoke\",\"id\":1,\"url\":\"https://$host/employee-dashboard\",\"cmd\":\"talven_app_info\",\"args\":{}}"
rule="{\"do\":\"connect_to\",\"host\":\"$host\",\"port\":443,\"to\":\"127.0.0.1:9\"}"
never='{"do":"fail","op":"never.happens","match":{"label":"x"},"error":"e"}'
keys=100  # failures for new keys in each batch
base_rss=0; base_threads=0; max_threads=0; rss=0
for ((i = 1; i <= batches; i++)); do
  yes "$line" | head -n "$per" >&3
  yes "$rule" | head -n "$per" >&3
  yes "$never" | head -n "$per" >&3
  for ((k = 0; k < keys; k++)); do echo "{\"do\":\"fail\",\"op\":\"never.happens\",\"match\":{\"n\":$((i * keys + k))}}"; done >&3
  echo '{"do":"sync"}' >&3
  for ((t = 0; t < 1200 && $(synced) < i; t++)); do sleep 0.1; done
  if [ "$(synced)" -lt "$i" ]; then echo "not ok - batch $i was not answered"; exit 1; fi
  rss=$(status VmRSS); threads=$(status Threads)
  [ "$i" -eq 1 ] && { base_rss=$rss; base_threads=$threads; }
  [ "$threads" -gt "$max_threads" ] && max_threads=$threads
done
exec 3>&-
wait "$pid"; rc=$?; pid=

fails=0
replies=$(grep -c '^{"reply":1,"ok":true,' "$work/out")
if [ "$replies" -eq $((per * batches)) ]; then echo "ok - every call answered"; else echo "not ok - $replies replies"; fails=1; fi
# The identical failure holds one key of 256.
refused=$(grep -c '^{"error":"at most 256 pending failures are kept: this op and match would be one more","event":"fail"}$' "$work/out")
if [ "$refused" -eq $((keys * batches - 255)) ]; then echo "ok - failures for new keys refused past the bound"
else echo "not ok - $refused failures refused"; fails=1; fi
if [ "$max_threads" -le $((base_threads + 2)) ]; then echo "ok - threads stay at $base_threads (at most $max_threads)"
else echo "not ok - threads grew from $base_threads to $max_threads"; fails=1; fi
growth=$((rss - base_rss))
if [ "$growth" -le 8192 ]; then echo "ok - resident memory grew by $growth kB"
else echo "not ok - resident memory grew by $growth kB (from $base_rss kB)"; fails=1; fi
if [ "$rc" -eq 0 ]; then echo "ok - exit code 0"; else echo "not ok - exit code $rc"; fails=1; fi
[ "$fails" -eq 0 ]
