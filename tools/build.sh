#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configures and builds one build folder
# (Release unless the options name another build type).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$1"; shift
cmake -S "$here" -B "$here/$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
ninja -C "$here/$dir" >/dev/null
