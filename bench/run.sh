#!/usr/bin/env bash
# Runs the window benchmarks under a virtual X server and prints figures:
# the window itself, the page storage layer's whole-list trade save and
# read against the same commands run in-process, the MetaTrader symbol import
# against JSON.parse of the same text (and two ZIP bombs refused at the cap,
# and files within it that list more symbols than the table can keep: time
# and the web process's peak), then the trades page (the import
# finish against its save, the page opening against the journal's load)
# and the settings page over a table of 2,000 symbols; automatic backups
# of a journal of 30,000 trades and of one of 46 MB sit between the last two.
# Usage: bench/run.sh [build-dir]   (default: $QIRON_BUILD_DIR, else build)
set -eu
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-${QIRON_BUILD_DIR:-$here/../build}}"
export NO_AT_BRIDGE=1
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" python3 "$here/window_bench.py" "$build"
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" python3 "$here/page-store/page_store_bench.py" "$build"
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" python3 "$here/symbol-import/symbol_import_bench.py" "$build"
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" python3 "$here/trades-page/trades_page_bench.py" "$build"
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" python3 "$here/auto-backup/auto_backup_bench.py" "$build"
exec xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" python3 "$here/settings-page/settings_page_bench.py" "$build"
