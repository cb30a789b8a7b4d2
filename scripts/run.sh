#!/usr/bin/env bash
# Sets everything up, builds and opens QIRON on its own SQLite file in the
# data folder ($APPDATA/QIRON, else ~/.local/share/QIRON). The build folder
# is $QIRON_BUILD_DIR, else build/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
binary="${QIRON_BUILD_DIR:-build}/qiron"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display found; opening the window on a virtual screen (xvfb-run)" >&2
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$binary"
fi
exec "$binary"
