#!/usr/bin/env bash
# The main job: builds the shell and runs it on the simulated desktop's
# console with a short session (docs/console.md tells how to drive it).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/tools/deps.sh"
bash "$here/tools/build.sh" build
if [ -t 0 ] && [ "${1:-}" = "--interactive" ]; then
  exec "$here/build/src/talven-veza"
fi
host=$(sed -n 's/^VEZA_HOST:STRING=//p' "$here/build/CMakeCache.txt")
sed "s/@HOST@/$host/g" "$here/tools/demo.jsonl" | "$here/build/src/talven-veza"
