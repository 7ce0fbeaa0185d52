#!/usr/bin/env bash
# The main job: builds the shell and runs it with real web views. A local
# stand-in of the VEZA server (the page tests' server) listens on the
# loopback address; the shell's browser maps VEZA_HOST to it and trusts only
# its test certificate. A short session loads the dashboard, answers a page
# call and saves a screenshot of the main window, whose path is printed.
#   tools/run.sh --simulated    the session on the simulated web view only
#   tools/run.sh --interactive  the console, for your own session
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/tools/deps.sh" --with-browser
bash "$here/tools/build.sh" build
exe="$here/build/src/talven-veza"
host=$(sed -n 's/^VEZA_HOST:STRING=//p' "$here/build/CMakeCache.txt")
if [ "${1:-}" = "--simulated" ]; then
  sed "s/@HOST@/$host/g" "$here/tools/demo.jsonl" | "$exe"
  exit
fi

work=$(mktemp -d)
server_pid=""
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

node "$here/tests/page/server.mjs" --https --host 127.0.0.1 >"$work/server.json" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/server.json" ] && break; sleep 0.1; done
origin=$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).origin)' "$work/server.json")
cert=$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).cert)' "$work/server.json")
port=${origin##*:}
spki=$(openssl x509 -in "$cert" -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64)
body=$(node -e 'console.log(encodeURIComponent(require("fs").readFileSync(process.argv[1], "utf8")))' "$here/tools/standin/dashboard.html")
curl -sfk "$origin/__ctl/page?path=/app&title=(5)%20Chat%20%C2%B7%20VEZA&body=$body" >/dev/null

webview="{\"engine\":\"chromium\",\"host_rules\":\"MAP $host 127.0.0.1:$port\",\"spki\":[\"$spki\"]}"
if [ "${1:-}" = "--interactive" ]; then
  exec "$exe" "--webview=$webview"
fi

shot="$here/build/main-window.png"
rm -f "$shot"
mkfifo "$work/in"
"$exe" "--webview=$webview" <"$work/in" >"$work/out" &
shell_pid=$!
exec 3>"$work/in"
# Waits (bounded) for a line of the shell's output that matches.
wait_for() {
  for _ in $(seq 600); do grep -q -- "$1" "$work/out" && return 0; sleep 0.1; done
  echo "run.sh: the shell did not show $1 in time" >&2; return 1
}
status=0
wait_for '"op":"bridge.call","cmd":"talven_set_badge"' || status=1
echo "{\"do\":\"invoke\",\"id\":7,\"window\":\"main\",\"url\":\"https://$host/employee-dashboard\",\"cmd\":\"talven_app_info\",\"args\":{}}" >&3
echo "{\"do\":\"screenshot\",\"window\":\"main\",\"path\":\"$shot\"}" >&3
wait_for '"event":"screenshot"' || status=1
exec 3>&-
wait "$shell_pid" || status=1
grep -v '"op":"\(plugin\|hook\|menu\)\.' "$work/out"
[ -f "$shot" ] && echo "screenshot of the main window: $shot"
exit $status
