#!/usr/bin/env bash
# Huddles, remote control, remote input, the ink overlay and the hot keys,
# driven through the console one reply at a time, as an outside tool would.
# usage: huddle_console_test.sh PATH-TO-talven-veza HOST
set -u
exe="$1"; host="$2"
export HOME TMPDIR; HOME=$(mktemp -d)
TMPDIR="$HOME/tmp"; mkdir "$TMPDIR"  # the toast logo goes there
out="$HOME/out.jsonl"
fails=0
check() {  # NAME EXPECTED-REGEX
  if grep -Eq -- "$2" "$out"; then echo "ok - $1"; else echo "not ok - $1: no line matches $2"; fails=$((fails + 1)); fi
}
count() {  # NAME N REGEX
  local n; n=$(grep -Ec -- "$3" "$out")
  if [ "$n" -eq "$2" ]; then echo "ok - $1"; else echo "not ok - $1: $n lines match $3, not $2"; fails=$((fails + 1)); fi
}

coproc SHELL_PROC { "$exe" 2>/dev/null; }
# Bash unsets the coprocess's variables once it has ended: keep them.
in_fd=${SHELL_PROC[1]} out_fd=${SHELL_PROC[0]} shell_pid=$SHELL_PROC_PID
trap 'rm -rf "$HOME"' EXIT
# Sends one line, then copies output until the line that answers it.
send() {  # LINE ANSWER-REGEX
  echo "$1" >&"$in_fd"
  local line
  while IFS= read -r -t 20 line <&"$out_fd"; do
    echo "$line" >> "$out"
    if grep -Eq -- "$2" <<<"$line"; then return 0; fi
  done
  echo "not ok - no answer to $1"; fails=$((fails + 1))
}
invoke() {  # ID WINDOW CMD ARGS
  send "{\"do\":\"invoke\",\"id\":$1,\"window\":\"$2\",\"url\":\"https://$host/app\",\"cmd\":\"$3\",\"args\":$4}" "^\\{\"reply\":$1,"
}
settle() { send '{"do":"sync"}' '"synced":true'; }

invoke 1 main talven_open_huddle "{\"url\":\"https://$host/chat/huddle?c=a+b%2Fc\"}"
invoke 2 main talven_open_huddle '{"url":"meet"}'
invoke 3 main talven_open_huddle "{\"url\":\"http://$host/meet/x\"}"
invoke 4 main talven_open_huddle "{\"url\":\"https://$host/app\"}"
invoke 5 huddle-abc talven_remote_control '{"action":"start","by":"Ann"}'
settle
invoke 6 huddle-abc talven_remote_input '{"ev":{"k":"k","ctrl":true,"ch":"c"}}'
send '{"do":"hotkey","shortcut":"Control+Alt+KeyT"}' '"delivered":true'
settle
invoke 7 huddle-abc talven_ink_overlay '{"show":true}'
send '{"do":"close","window":"huddle-abc"}' '"prevented":false'
settle
invoke 8 main talven_remote_input '{"ev":{"k":"w","dy":5}}'
exec {in_fd}>&-
wait "$shell_pid" 2>/dev/null

check "huddle label" '^\{"reply":1,"ok":true,"value":"huddle-abc"\}$'
check "huddle window settings" '^\{"op":"window.create",.*"background":\[28,52,64,255\].*"inner_size":\[1000\.0,700\.0\].*"label":"huddle-abc".*"title":"🎧 Huddle"'
check "not a URL" '^\{"reply":2,"ok":false,"error":"bad url: relative URL without a base"\}$'
check "not https" "^\\{\"reply\":3,\"ok\":false,\"error\":\"only $host links\"\\}$"
check "not a call" '^\{"reply":4,"ok":false,"error":"only huddle and meeting links"\}$'
check "banner placed" '^\{"op":"window.set_position","label":"ctrl","x":740,"y":10\}$'
check "banner kept out of captures" '^\{"op":"window.set_display_affinity","affinity":17,'
check "armed" '^\{"reply":5,"ok":true,"value":"armed"\}$'
count "Ctrl+C is four records" 4 '^\{"op":"input.send",'
check "Control goes down first" '^\{"op":"input.send","records":\[\{"extra":0,"flags":0,"scan":0,"time":0,"type":"key","vk":17\}\],"size":40\}$'
check "timer toggled in main" '^\{"op":"webview.eval","label":"main","script":"\(function\(\)\{try\{if\(window.tlTimerToggle\)'
check "overlay over the monitor" '^\{"reply":7,"ok":true,"value":"1920x1080 at 0,0"\}$'
check "overlay removed with the last huddle" '^\{"op":"window.destroy","label":"ink"\}$'
check "banner removed with the last huddle" '^\{"op":"window.destroy","label":"ctrl"\}$'
check "input after the call is answered" '^\{"reply":8,"ok":true,"value":null\}$'
count "and injects nothing" 4 '^\{"op":"input.send",'

# The clock moved on by 2^53 ms, the documented maximum, while the overlay's
# follow loop waits on it: the advance ends, and the console answers after it.
out="$HOME/far.jsonl"
coproc SHELL_PROC { "$exe" 2>/dev/null; }
in_fd=${SHELL_PROC[1]} shell_pid=$SHELL_PROC_PID
# Bash closes the coprocess's descriptors once it has ended, which the end of
# input below makes happen at once: its output is read from a copy.
exec {out_fd}<&"${SHELL_PROC[0]}"
frame() { echo "{\"do\":\"native_window\",\"hwnd\":20480,\"rect\":[$1,0,$(($1 + 800)),600],\"frame\":[$1,0,$(($1 + 800)),600]}" >&"$in_fd"; }
# The update loop may wait on the virtual clock too: its checks fail at once, off the network.
echo "{\"do\":\"connect_to\",\"host\":\"$host\",\"port\":443,\"to\":\"127.0.0.1:9\"}" >&"$in_fd"
echo '{"do":"clock","virtual":true}' >&"$in_fd"
frame 0
invoke 9 main talven_ink_overlay '{"show":true,"label":"window:20480"}'
# Passes until one follows a move: the loop is then asleep on the clock.
for ((x = 1; x <= 50; x++)); do
  frame "$x"
  echo '{"do":"advance","ms":120}' >&"$in_fd"
  settle
  grep -Eq "^\\{\"op\":\"window.set_position\",\"label\":\"ink\",\"x\":$x," "$out" && break
done
check "the overlay follows the window" '^\{"op":"window.set_position","label":"ink","x":[1-9]'
echo '{"do":"advance","ms":9007199254740992}' >&"$in_fd"
settle
invoke 10 main talven_app_info '{}'
check "a call after the advance is answered" '^\{"reply":10,"ok":true,'
exec {in_fd}>&-
while IFS= read -r -t 20 line <&"$out_fd"; do
  echo "$line" >> "$out"
  [[ "$line" == '{"op":"app.exit"'* ]] && break
done
check "the end of input ends the session" '^\{"op":"app.exit","code":0\}$'
kill "$shell_pid" 2>/dev/null
wait "$shell_pid" 2>/dev/null
[ "$fails" -eq 0 ]
