#!/usr/bin/env bash
# veza-verify-file on a 256 MiB installer that another process cuts short
# while it is being verified: exit status 1 with a clear error, never a
# signal (a mapped file ends its reader with SIGBUS). The file is sparse, so
# growing it back to 256 MiB gives the signed bytes again.
set -u
tool="$1"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
f="$dir/TALVEN-VEZA-Setup-9.9.9.exe"
truncate -s 256M "$f"
minisign -G -W -p "$dir/k.pub" -s "$dir/k.sec" </dev/null >/dev/null 2>&1 &&
  minisign -S -s "$dir/k.sec" -m "$f" -x "$dir/f.sig" </dev/null >/dev/null 2>&1 || { echo "minisign failed"; exit 1; }
"$tool" "$f" "$dir/f.sig" "$dir/k.pub" || { echo "the whole file was refused"; exit 1; }
fail=0
for to in 128M 1M 0; do
  truncate -s 256M "$f"
  "$tool" "$f" "$dir/f.sig" "$dir/k.pub" 2>"$dir/err" &
  pid=$!
  # Cut once the tool has read 32 MiB of it, watched with shell builtins
  # only, so that the watch keeps up however busy the machine is.
  read_so_far=0
  while [ "$read_so_far" -lt 33554432 ] && kill -0 $pid 2>/dev/null; do
    while read -r key value; do [ "$key" = "rchar:" ] && read_so_far=$value; done <"/proc/$pid/io" 2>/dev/null
  done
  truncate -s "$to" "$f"
  wait $pid
  rc=$?
  if [ $rc -ne 1 ] || ! grep -q "^the file changed size while it was read (268435456 bytes, then " "$dir/err"; then
    echo "cut to $to: exit status $rc, error: $(cat "$dir/err")"
    fail=1
  fi
done
exit $fail
