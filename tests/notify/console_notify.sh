#!/usr/bin/env bash
# Toasts, their activation, the badge, downloads and the desktop shortcut,
# driven through the console as outside tools drive it, with recording
# stand-ins for reg and PowerShell first on the PATH.
# usage: console_notify.sh PATH-TO-talven-veza HOST
set -u
exe="$1"; host="$2"
export HOME TMPDIR PATH
HOME=$(mktemp -d); trap 'rm -rf "$HOME"' EXIT
TMPDIR="$HOME/tmp"; mkdir -p "$TMPDIR" "$HOME/bin" "$HOME/runs"
for name in reg powershell powershell.exe; do
  cat >"$HOME/bin/$name" <<STANDIN
#!/bin/sh
f="$HOME/runs/\$(date +%s%N)-\$\$"
printf '%s\n' "\$(basename "\$0")" "\$#" "\$@" > "\$f.part"
mv "\$f.part" "\$f.run"
STANDIN
  chmod +x "$HOME/bin/$name"
done
PATH="$HOME/bin:$PATH"
fails=0
check() {  # NAME EXPECTED-REGEX OUTPUT
  if grep -Eq -- "$2" <<<"$3"; then echo "ok - $1"; else echo "not ok - $1: no line matches $2"; fails=$((fails + 1)); fi
}
absent() {  # NAME REGEX OUTPUT
  if grep -Eq -- "$2" <<<"$3"; then echo "not ok - $1: unexpected $2"; fails=$((fails + 1)); else echo "ok - $1"; fi
}
# Waits (up to 10 s) until the stand-in NAME has run COUNT times in all: the
# shell starts them on a thread of its own and may otherwise reach the end of
# its input first.
wait_runs() {  # NAME COUNT
  for _ in $(seq 100); do
    [ "$(cat "$HOME"/runs/*.run 2>/dev/null | grep -cx "$1")" -ge "$2" ] && return
    sleep 0.1
  done
}
call() {  # ID CMD ARGS
  printf '{"do":"invoke","id":%s,"window":"main","url":"https://%s/employee-dashboard","cmd":"%s","args":%s}\n' "$1" "$host" "$2" "$3"
}

conv="https://$host/chat?conversationId=9"
out=$( {
  call 1 talven_notify "{\"title\":\"<b>A&B</b>\",\"body\":\"hi\",\"kind\":\"msg\",\"url\":\"$conv\"}"
  echo '{"do":"sync"}'
  echo '{"do":"toast_activate","index":0,"arguments":"reply","input":{"reply":"On \"my\" way"}}'
  call 2 talven_notify "{\"title\":\"Ann\",\"body\":\"calls\",\"kind\":\"huddle\",\"url\":\"https://$host/chat/huddle?id=4\"}"
  echo '{"do":"sync"}'
  echo '{"do":"toast_dismiss","index":1,"reason":0}'
  echo '{"do":"page_load","window":"main","kind":"finished","url":"https://elsewhere.example/"}'
  echo '{"do":"toast_activate","index":0,"arguments":"reply","input":{"reply":"not for them"}}'
  echo '{"do":"fail","op":"toast.create"}'
  call 3 talven_notify '{"title":"Refused","body":"at level 1"}'
  call 4 talven_set_badge '{"count":42}'
  echo "{\"do\":\"download\",\"window\":\"main\",\"kind\":\"finished\",\"success\":true,\"path\":\"$HOME/Downloads/report.pdf\"}"
  echo '{"do":"sync"}'
  wait_runs reg 6
  wait_runs powershell.exe 1
} | "$exe" 2>/dev/null ); rc=$?

check "the chat toast carries the escaped title" '^\{"op":"toast.show",.*"index":0,.*<text>&lt;b&gt;A&amp;B&lt;/b&gt;</text>' "$out"
check "the chat toast offers the reply box" '^\{"op":"toast.show",.*"index":0,.*placeHolderContent=\\"Reply…\\".*arguments=\\"reply\\"' "$out"
check "the toast is answered null" '^\{"reply":1,"ok":true,"value":null\}$' "$out"
check "Send with a reply runs the reply script in main" \
  '^\{"op":"webview.eval","label":"main","script":"\(function\(u,t\)\{try\{if\(window.tlToastReply\).*\(\\"https://[^"]*conversationId=9\\",\\"On \\\\\\"my\\\\\\" way\\"\);"\}$' "$out"
check "the huddle toast is an incoming call" '^\{"op":"toast.show",.*"index":1,.*scenario=\\"incomingCall\\"' "$out"
check "dismissed by the user, it runs the decline script" \
  "^\\{\"op\":\"webview.eval\",\"label\":\"main\",\"script\":\"\\(function\\(\\)\\{try\\{localStorage.setItem\\('tl_ring_stop'" "$out"
check "with main on another site the reply script is refused" \
  '^\{"op":"webview.eval_refused","label":"main","script":"\(function\(u,t\).*not for them' "$out"
check "and main is loaded back at the conversation" \
  '^\{"op":"webview.navigate","label":"main","url":"https://[^"]*conversationId=9"\}$' "$out"
absent "the reply runs in no page there" '^\{"op":"webview.eval",.*not for them' "$out"
check "a refused rich toast is recorded" '^\{"op":"toast.create","error":' "$out"
check "and comes back as a plain toast" '^\{"op":"toast.show_plain","identity":"com.talven.veza","index":2,.*"text":"at level 1".*"title":"Refused"' "$out"
check "the badge sets the overlay" '^\{"op":"window.set_overlay_icon","icon":\{"hash":"[0-9a-f]{16}","height":32,"width":32\},"label":"main"\}$' "$out"
check "the badge sets the tooltip" '^\{"op":"tray.set_tooltip","id":"main","tooltip":"TALVEN VEZA · 42 unread"\}$' "$out"
check "a finished download is announced" "^\\{\"op\":\"notification.show\",\"body\":\"report.pdf is in your Downloads folder.\",\"title\":\"Download complete\"\\}$" "$out"
check "reg runs without a window and is waited for" '^\{"op":"process.start","args":\["add","HKCU\\\\Software\\\\Classes\\\\AppUserModelId\\\\com.talven.veza","/v","DisplayName",.*"creation_flags":134217728,"program":"reg","wait":true\}$' "$out"
check "the first start of the version starts PowerShell" '^\{"op":"process.start","args":\["-NoProfile","-NonInteractive","-ExecutionPolicy","Bypass","-Command","\$d=.*"creation_flags":134217728,"program":"powershell.exe","wait":true\}$' "$out"
[ "$(grep -c '"program":"powershell.exe"' <<<"$out")" -eq 1 ] && echo "ok - PowerShell once" || { echo "not ok - PowerShell more than once"; fails=$((fails + 1)); }
[ "$rc" -eq 0 ] && echo "ok - exit code 0" || { echo "not ok - exit code $rc"; fails=$((fails + 1)); }

# The stand-in ran with the six arguments (it may end just after the shell).
run=""
for _ in $(seq 50); do
  run=$(grep -l '^powershell.exe$' "$HOME"/runs/*.run 2>/dev/null | head -n 1)
  [ -n "$run" ] && break
  sleep 0.1
done
if [ -n "$run" ] && [ "$(sed -n 2p "$run")" = 6 ] && [ "$(sed -n 3p "$run")" = "-NoProfile" ] && [ "$(sed -n 7p "$run")" = "-Command" ]; then
  echo "ok - powershell.exe received six arguments"
else
  echo "not ok - powershell.exe did not receive its six arguments"; fails=$((fails + 1))
fi
[ -f "$HOME/.config/com.talven.veza/desktop-shortcut-1.6.11" ] && echo "ok - the version marker" || { echo "not ok - no version marker"; fails=$((fails + 1)); }

out=$( { echo '{"do":"sync"}'; wait_runs reg 12; } | "$exe" 2>/dev/null)
check "the second start still registers the identities" '"program":"reg"' "$out"
absent "the second start does not start PowerShell for the shortcut" '"program":"powershell.exe"' "$out"

[ "$fails" -eq 0 ]
