"""One automatic backup of an ordinary journal, in the real window over the
native store (figures, not pass/fail).

Each figure is timed in the page around one awaited call:

  export   storage.exportAll(), what every backup copies (the floor)
  push     storage.pushAutoBackup(): the export, its text, its own value
           and the index, with ten backups already stored after the first
           ten pushes
  list     storage.listAutoBackups() over the ten
  restore  storage.restoreAutoBackup() of the newest, which replaces the
           whole journal

The journal is the end-to-end test's (tests/e2e/test_backups.py): bridge
trades with Persian notes, about 19 MB of JSON for 30,000 trades.

Usage (under an X server; bench/run.sh provides one):
    python3 bench/auto-backup/auto_backup_bench.py [build-dir]   (default: $QIRON_BUILD_DIR, else build)
Environment: QIRON_BENCH_TRADES (default 30000), QIRON_BENCH_REPS (default 12).
"""

import os
import statistics
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))
import harness  # noqa: E402
from test_backups import MAKE_TRADES  # noqa: E402

TRADES = int(os.environ.get("QIRON_BENCH_TRADES", "30000"))
REPS = int(os.environ.get("QIRON_BENCH_REPS", "12"))

SETUP = MAKE_TRADES + r"""
const done = arguments[arguments.length - 1];
(async () => {
  await window.storage.ready();
  const list = makeTrades(arguments[0], 1);
  await window.storage.set('trades', list);
  return JSON.stringify(list).length;
})().then((n) => done({ok: true, chars: n}), (e) => done({ok: false, error: String(e && e.message || e)}));
"""

TIMED = r"""
const done = arguments[arguments.length - 1];
const what = arguments[0];
(async () => {
  const s = window.storage;
  let failed = null;
  const onFail = (e) => { failed = e.detail; };
  window.addEventListener('qiron-auto-backup-failed', onFail);
  const newest = what === 'restore' ? (await s.listAutoBackups())[0].id : null;
  const t0 = performance.now();
  if (what === 'export') await s.exportAll();
  else if (what === 'push') await s.pushAutoBackup('bench');
  else if (what === 'list') await s.listAutoBackups();
  else await s.restoreAutoBackup(newest);
  const ms = performance.now() - t0;
  window.removeEventListener('qiron-auto-backup-failed', onFail);
  return {ms, failed};
})().then((r) => done(Object.assign({ok: true}, r)), (e) => done({ok: false, error: String(e && e.message || e)}));
"""


def main():
    if len(sys.argv) > 1:
        os.environ["QIRON_BUILD_DIR"] = sys.argv[1]
    with harness.App(script_timeout_ms=600_000) as app:
        app.wait_loaded()
        setup = app.execute_async(SETUP, TRADES)
        if not setup["ok"]:
            raise SystemExit(f"set-up failed: {setup}")
        figures = {name: [] for name in ("export", "push", "list", "restore")}
        for rep in range(REPS):
            for name in figures:
                r = app.execute_async(TIMED, name)
                if not r["ok"] or r.get("failed"):
                    raise SystemExit(f"{name} failed: {r}")
                if name != "push" or rep >= 10:
                    figures[name].append(r["ms"])
        print(f"automatic backup, {TRADES} trades ({setup['chars'] / 1e6:.1f} M characters of trades),"
              f" {REPS} runs, median ms (push: with ten stored)")
        for name, values in figures.items():
            print(f"  {name:8s} {statistics.median(values):9.1f}")


if __name__ == "__main__":
    main()
