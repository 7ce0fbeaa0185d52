#!/usr/bin/env bash
# Installs what building and testing need, when it is missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
pkgs=(cmake ninja-build g++ pkg-config libicu-dev nlohmann-json3-dev libsodium-dev libcurl4-openssl-dev
      libbrotli-dev libpugixml-dev libpng-dev libgtest-dev libgmock-dev libbenchmark-dev minisign openssl libssl-dev
      ca-certificates)
# libFuzzer: Debian's clang and the runtime package that holds the fuzzer library.
[[ " $* " == *" --with-fuzz "* ]] && pkgs+=(clang libclang-rt-14-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ "${1:-}" = "--with-browser" ]; then
  # Node may come from elsewhere than Debian; only a missing command is installed.
  command -v chromium >/dev/null || missing+=(chromium)
  command -v node >/dev/null || missing+=(nodejs)
  command -v npm >/dev/null || missing+=(npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
if [ "${1:-}" = "--with-browser" ] && [ -f "$here/tests/page/package.json" ]; then
  (cd "$here/tests/page" && { [ -d node_modules/playwright-core ] || npm ci --no-audit --no-fund --loglevel=error; })
fi
