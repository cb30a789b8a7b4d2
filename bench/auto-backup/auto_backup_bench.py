"""Automatic backups of an ordinary journal and of a large one, in the real
window over the native store (figures, not pass/fail).

Each figure is timed in the page around one awaited call:

  export   storage.exportAll(), what every backup copies (the floor)
  push     storage.pushAutoBackup(): the export, its text, its value (or
           its pieces, for a text over one stored value) and the index,
           with ten backups already stored after the first ten pushes
  list     storage.listAutoBackups() over the ten
  restore  storage.restoreAutoBackup() of the newest, which replaces the
           whole journal

and again over an index whose first entry claims a billion stored values
(DAMAGED_RUNS runs, the entry put back before each): push and list as
above, and refuse, the restore of that entry, which is refused whole. None
of the three may take time in proportion to the claim.

The journals are the end-to-end test's (tests/e2e/test_backups.py): bridge
trades with Persian notes, about 18.5 MB of trade rows for 30,000 trades
(one stored value per backup) and 46 MB for 68,000 (two). Beside each median
stands the same figure per MiB of the backup's UTF-8 text, which is what the
two sizes are compared by.

Usage (under an X server; bench/run.sh provides one):
    python3 bench/auto-backup/auto_backup_bench.py [build-dir]   (default: $QIRON_BUILD_DIR, else build)
Environment: QIRON_BENCH_TRADES (default 30000,68000: one journal after the
other, each in a fresh data folder), QIRON_BENCH_REPS (default 12).
"""

import json
import os
import statistics
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))
import harness  # noqa: E402
from test_backups import INDEX, MAKE_TRADES  # noqa: E402

SIZES = [int(n) for n in os.environ.get("QIRON_BENCH_TRADES", "30000,68000").split(",")]
REPS = int(os.environ.get("QIRON_BENCH_REPS", "12"))
DAMAGED_RUNS = 4
DAMAGED_ID = "ab-1"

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
  let refused = null;
  const t0 = performance.now();
  if (what === 'export') await s.exportAll();
  else if (what === 'push') await s.pushAutoBackup('bench');
  else if (what === 'list') await s.listAutoBackups();
  else if (what === 'refuse') await s.restoreAutoBackup(arguments[1]).catch((e) => { refused = e.message; });
  else await s.restoreAutoBackup(newest);
  const ms = performance.now() - t0;
  if (what === 'refuse' && refused === null) throw new Error('the damaged entry was restored');
  window.removeEventListener('qiron-auto-backup-failed', onFail);
  return {ms, failed, refused};
})().then((r) => done(Object.assign({ok: true}, r)), (e) => done({ok: false, error: String(e && e.message || e)}));
"""


# The damaged entry at the front of the index, in place of any earlier copy.
DAMAGE = r"""
const done = arguments[arguments.length - 1];
(async () => {
  const s = window.storage;
  const list = JSON.parse((await s.get('__auto_backups')).value).filter((e) => e.id !== arguments[0]);
  list.unshift({id: arguments[0], at: '2024-05-01T10:00:00.000Z', reason: 'damaged', size: 1000, parts: 1e9});
  await s.set('__auto_backups', list);
})().then(() => done({ok: true}), (e) => done({ok: false, error: String(e && e.message || e)}));
"""


def newest_backup(app):
    """Pieces and UTF-8 bytes of the newest automatic backup, read from the file."""
    con = app.db_read_only(timeout=30)
    try:
        index = json.loads(con.execute("SELECT value FROM kv WHERE key = ?", (INDEX,)).fetchone()[0])
        key = f"{INDEX}:{index[0]['id']}"
        rows = con.execute("SELECT count(*), sum(length(CAST(value AS BLOB))) FROM kv"
                           " WHERE key = ? OR key GLOB ?", (key, key + ":*")).fetchone()
        journal = con.execute("SELECT sum(length(CAST(payload AS BLOB))) FROM trades").fetchone()[0]
    finally:
        con.close()
    return rows[0], rows[1], journal


def run(trades):
    with harness.App(script_timeout_ms=600_000) as app:
        app.wait_loaded()
        setup = app.execute_async(SETUP, trades)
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
        pieces, size, journal = newest_backup(app)
        damaged = {name: [] for name in ("push", "list", "refuse")}
        for _ in range(DAMAGED_RUNS):
            seeded = app.execute_async(DAMAGE, DAMAGED_ID)
            if not seeded["ok"]:
                raise SystemExit(f"damaging the index failed: {seeded}")
            for name in damaged:
                r = app.execute_async(TIMED, name, DAMAGED_ID)
                if not r["ok"] or r.get("failed"):
                    raise SystemExit(f"{name} over the damaged entry failed: {r}")
                damaged[name].append(r["ms"])
    mib = size / 1048576
    print(f"automatic backup, {trades} trades ({journal / 1e6:.1f} MB of trade rows, backup {size / 1e6:.1f} MB"
          f" in {pieces} stored value{'s' if pieces > 1 else ''}), {REPS} runs, median ms (push: with ten stored)")
    for name, values in figures.items():
        ms = statistics.median(values)
        print(f"  {name:8s} {ms:9.1f}   {ms / mib:7.2f} ms/MiB")
    print(f"  over an entry that claims a billion values, {DAMAGED_RUNS} runs, median ms")
    for name, values in damaged.items():
        print(f"  {name:8s} {statistics.median(values):9.1f}")


def main():
    if len(sys.argv) > 1:
        os.environ["QIRON_BUILD_DIR"] = sys.argv[1]
    for trades in SIZES:
        run(trades)


if __name__ == "__main__":
    main()
