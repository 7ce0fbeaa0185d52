#!/usr/bin/env bash
# The console of the simulated desktop, as outside tools drive it.
# usage: console_test.sh PATH-TO-talven-veza HOST
set -u
exe="$1"; host="$2"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
export HOME="$work/home" TMPDIR="$work/tmp"; mkdir "$HOME" "$TMPDIR"  # the toast logo and avatars go there
fails=0
check() {  # NAME EXPECTED-REGEX OUTPUT
  if grep -Eq -- "$2" <<<"$3"; then echo "ok - $1"; else echo "not ok - $1: no line matches $2"; fails=$((fails + 1)); fi
}
absent() {  # NAME REGEX OUTPUT
  if grep -Eq -- "$2" <<<"$3"; then echo "not ok - $1: unexpected $2"; fails=$((fails + 1)); else echo "ok - $1"; fi
}

out=$(printf '%s\n' \
  "{\"do\":\"invoke\",\"id\":7,\"window\":\"main\",\"url\":\"https://$host/employee-dashboard\",\"cmd\":\"talven_app_info\",\"args\":{}}" \
  "{\"do\":\"invoke\",\"id\":8,\"window\":\"main\",\"url\":\"https://$host/x\",\"cmd\":\"talven_app_info\",\"args\":{},\"key\":\"forged\"}" \
  "{\"do\":\"invoke\",\"id\":9,\"window\":\"settings\",\"url\":\"https://$host/x?y#z\",\"cmd\":\"talven_notify\",\"args\":{\"title\":\"t\",\"body\":\"b\"}}" \
  "{\"do\":\"invoke\",\"id\":10,\"window\":\"main\",\"url\":\"https://$host/\",\"cmd\":\"plugin:window|hide\",\"args\":{}}" \
  "{\"do\":\"invoke\",\"id\":11,\"window\":\"main\",\"url\":\"https://$host/\",\"cmd\":\"plugin:opener|reveal_item_in_dir\",\"args\":{\"paths\":[\"$HOME\"]}}" \
  "{\"do\":\"invoke\",\"id\":12,\"window\":\"main\",\"url\":\"https://$host/\",\"cmd\":\"plugin:opener|reveal_item_in_dir\",\"args\":{\"paths\":[\"$HOME/gone\"]}}" \
  "{\"do\":\"invoke\",\"id\":13,\"window\":\"main\",\"url\":\"https://$host/\",\"cmd\":\"plugin:opener|reveal_item_in_dir\",\"args\":{}}" \
  "not json" \
  | "$exe" 2>"$work/stderr"); rc=$?
err=$(cat "$work/stderr")
check "services first" '^\{"op":"plugin.single_instance"\}$' "$out"
check "main window created with its title" '^\{"op":"window.create",.*"label":"main".*"title":"TALVEN VEZA  v1.6.11"' "$out"
check "app info answered" '^\{"reply":7,"ok":true,"value":\{"platform":"windows","update":\{.*\},"version":"1.6.11"\}\}$' "$out"
absent "a forged key gets no answer" '"reply":8' "$out"
check "a forged key is reported on standard error" 'invoke key' "$err"
absent "the report shows no key" 'forged' "$err"
check "a foreign window is refused" '^\{"reply":9,"ok":false,"error":"Command talven_notify not allowed by ACL"\}$' "$out"
check "hide is not granted" '^\{"reply":10,"ok":false,"error":"Command plugin:window\|hide not allowed by ACL"\}$' "$out"
check "a VEZA page reveals an item in its folder" '^\{"reply":11,"ok":true,"value":null\}$' "$out"
check "the desktop shows it" "^\\{\"op\":\"opener.reveal_item_in_dir\",\"path\":\"$HOME\"\\}$" "$out"
check "an item that does not exist is refused" "^\\{\"reply\":12,\"ok\":false,\"error\":\"failed to reveal $HOME/gone: No such file or directory \\(os error 2\\)\"\\}$" "$out"
check "a call without paths is refused" '^\{"reply":13,"ok":false,"error":"invalid args `paths` for command `plugin:opener\|reveal_item_in_dir`: command plugin:opener\|reveal_item_in_dir missing required key paths"\}$' "$out"
check "bad lines are answered with the reader's reason" '^\{"error":"not a JSON object: parse error at line 1, column 2: [^"]*","line":"not json"\}$' "$out"
check "end of input exits" '^\{"op":"app.exit","code":0\}$' "$out"
[ "$rc" -eq 0 ] && echo "ok - exit code 0" || { echo "not ok - exit code $rc"; fails=$((fails + 1)); }

# A NUL byte is part of the line: what follows it is read as well.
out=$(printf '{"do":"sync"}\0garbage{{{\n{"do":"sync"} garbage\n' | "$exe" 2>/dev/null)
check "a line with a NUL byte is refused at the byte" '^\{"error":"not a JSON object: parse error at line 1, column 14: a raw NUL byte \(U\+0000\) is not JSON text","line":"\{\\"do\\":\\"sync\\"\}\\u0000garbage\{\{\{"\}$' "$out"
check "as is one with a blank" '^\{"error":"not a JSON object: parse error at line 1, column 15: .*","line":"\{\\"do\\":\\"sync\\"\} garbage"\}$' "$out"
absent "neither runs" '"synced"' "$out"

timer='{\"running\":{\"title\":\"Payroll review\",\"startedAt\":\"2020-01-01T00:00:00\"},\"tasks\":[{\"id\":\"7\",\"title\":\"Hiring\"}]}'
out=$(printf '%s\n' \
  "{\"do\":\"invoke\",\"id\":1,\"url\":\"https://$host/\",\"cmd\":\"talven_set_badge\",\"args\":{\"count\":-1}}" \
  "{\"do\":\"invoke\",\"id\":2,\"url\":\"https://$host/\",\"cmd\":\"talven_timer_state\",\"args\":{\"state\":\"$timer\"}}" \
  '{"do":"sync"}' | "$exe" 2>/dev/null)
check "a negative count is an argument error" '^\{"reply":1,"ok":false,"error":"invalid args `count` for command `talven_set_badge`: ' "$out"
check "the timer state is answered null" '^\{"reply":2,"ok":true,"value":null\}$' "$out"
check "the menu is rebuilt with the timer section" '^\{"op":"tray.set_menu",.*"id":"timer_now".*"id":"timer_stop".*"id":"timer_switch"' "$out"

out=$(printf '%s\n' '{"do":"tray_menu","id":"quit"}' '{"do":"invoke","id":1,"cmd":"talven_app_info"}' | "$exe" --minimized 2>/dev/null); rc=$?
check "--minimized creates main hidden" '^\{"op":"window.create",.*"label":"main".*"visible":false' "$out"
check "quit exits with 0" '^\{"op":"app.exit","code":0\}$' "$out"
[ "$rc" -eq 0 ] && echo "ok - quit exit code 0" || { echo "not ok - quit exit code $rc"; fails=$((fails + 1)); }

# The shell starts before the first line is read: the update loop's first
# sleep began on the real clock, and the virtual one governs it from the switch.
out=$(printf '%s\n' \
  "{\"do\":\"connect_to\",\"host\":\"$host\",\"port\":443,\"to\":\"127.0.0.1:1\"}" \
  '{"do":"clock","virtual":true,"start":1700000000000}' '{"do":"sleepers","at_least":1}' \
  '{"do":"advance","ms":19999}' '{"do":"sync"}' '{"do":"advance","ms":1}' '{"do":"sync"}' | "$exe" 2>/dev/null)
order=$(grep -Eo '"synced":true|"op":"download.start"' <<<"$out" | tr '\n' ' ')
if [ "$order" = '"synced":true "op":"download.start" "synced":true ' ]; then echo "ok - the first check comes at 20 s of the virtual clock"
else echo "not ok - the first check: $order"; fails=$((fails + 1)); fi

[ "$fails" -eq 0 ]
