#!/usr/bin/env bash
# Installs whatever the build and the tests need and is missing, then builds.
# Safe to run again: it installs nothing that is present and rebuilds only
# what changed.
#
#   scripts/setup.sh            packages + page libraries + build (build/)
#   QIRON_BUILD_DIR=dir ...     another build folder (every script honours it)
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libsqlite3-dev libsimdjson-dev libbrotli-dev libssl-dev libicu-dev libglib2.0-dev
  libgtest-dev googletest
  xvfb xauth x11-utils imagemagick webkit2gtk-driver libx11-6 libxtst6
  chromium
  clang libclang-rt-14-dev
  python3 sqlite3
)
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Page libraries and page test tools, exactly as the lock file pins them.
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi

build_dir=${QIRON_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
echo "setup: built in $build_dir"
