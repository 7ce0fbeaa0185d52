#!/usr/bin/env bash
# Two shells on one Chromium profile (the same HOME): the second says that
# another TALVEN VEZA runs with the profile and ends non-zero without
# starting a browser; the first goes on undisturbed.
# usage: two_shells_one_profile.sh PATH-TO-talven-veza HOST
set -u
exe="$1"; host="$2"
export HOME TMPDIR; HOME=$(mktemp -d)
TMPDIR="$HOME/tmp"; mkdir "$TMPDIR"
out="$HOME/first.jsonl"
fails=0
ok() { echo "ok - $1"; }
not_ok() { echo "not ok - $1"; fails=$((fails + 1)); }
webview='--webview={"engine":"chromium"}'

coproc FIRST { "$exe" "$webview" 2>"$HOME/first.err"; }
in_fd=${FIRST[1]} out_fd=${FIRST[0]} first_pid=$FIRST_PID
cleanup() {
  kill "$first_pid" 2>/dev/null
  wait "$first_pid" 2>/dev/null
  rm -rf "$HOME"
}
trap cleanup EXIT
# Copies the first shell's output until a line matches (60 s at most: a cold browser start).
until_line() {  # REGEX
  local line
  while IFS= read -r -t 60 line <&"$out_fd"; do
    echo "$line" >> "$out"
    if grep -Eq -- "$1" <<<"$line"; then return 0; fi
  done
  return 1
}

if until_line '^\{"op":"webview.page","label":"main"'; then ok "the first shell runs main in its browser"
else not_ok "the first shell did not start: $(cat "$HOME/first.err")"; exit 1; fi

"$exe" "$webview" </dev/null >/dev/null 2>"$HOME/second.err"; rc=$?
[ "$rc" -ne 0 ] && ok "the second shell ends non-zero ($rc)" || not_ok "the second shell ended with 0"
if grep -Fq "error while running TALVEN VEZA: another TALVEN VEZA is already running with this profile ($HOME/.config/com.talven.veza/chromium)" "$HOME/second.err"
then ok "it says why"; else not_ok "it says: $(cat "$HOME/second.err")"; fi

echo "{\"do\":\"invoke\",\"id\":1,\"url\":\"https://$host/employee-dashboard\",\"cmd\":\"talven_app_info\",\"args\":{}}" >&"$in_fd"
if until_line '^\{"reply":1,"ok":true'; then ok "the first shell still answers"; else not_ok "the first shell does not answer"; fi
echo '{"do":"sync"}' >&"$in_fd"
until_line '"synced":true' >/dev/null
exec {in_fd}>&-
until_line '^\{"op":"app.exit"' >/dev/null
wait "$first_pid"; rc=$?
[ "$rc" -eq 0 ] && ok "the first shell ends with 0" || not_ok "the first shell ended with $rc"
if grep -Eq '"op":"(browser.exit|browser.gave_up|webview.gone)"' "$out"; then not_ok "the first shell's browser was disturbed"
else ok "its browser ran on undisturbed"; fi
[ "$(grep -c '"op":"webview.page"' "$out")" -eq 1 ] && ok "no other page was opened in it" \
  || not_ok "pages: $(grep '"op":"webview.page"' "$out")"

[ "$fails" -eq 0 ]
