"""The trades page in the real window over the native store (figures, not
pass/fail):

  import finish   finalizeImport of 5,000 new bridge rows into a journal of
                  50,000 trades: its own work (tagging, risk snapshots, the
                  duplicate check against the journal, the merge and its
                  order) against the save of the final list through
                  QironStore.replaceAllTrades, which it awaits; goal 0.5x
  page opening    the trades page mounting on 50,000 trades until its rows
                  are in the document, against the start-up load of the
                  journal into QironStore (the accounts, the whole trade list,
                  the store's hydrate); goal 1.5x

Timed in the page around each awaited step. The journal is the page storage
benchmark's (about 35 members a trade); the new rows are bridge rows of one
login with entry, stop, volume and a symbol of the symbol table, so every row
gets its risk snapshot.

Usage (under an X server; bench/run.sh provides one):
    python3 bench/trades-page/trades_page_bench.py [build-dir]   (default: $QIRON_BUILD_DIR, else build)
Environment: QIRON_BENCH_TRADES (default 50000), QIRON_BENCH_NEW (default 5000),
QIRON_BENCH_REPS (default 5).
"""

import os
import statistics
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "page-store"))
import harness  # noqa: E402
from page_store_bench import SETUP as JOURNAL  # noqa: E402

TRADES = int(os.environ.get("QIRON_BENCH_TRADES", "50000"))
NEW = int(os.environ.get("QIRON_BENCH_NEW", "5000"))
REPS = int(os.environ.get("QIRON_BENCH_REPS", "5"))
IMPORT_GOAL = 0.5
OPEN_GOAL = 1.5

# Accounts of the journal (acc-0 to acc-2), the symbol table, the journal in
# the store, and the new rows kept in the page for every run.
PREPARE = r"""
const done = arguments[arguments.length - 1];
const fresh = arguments[0];
(async () => {
  const accounts = [0, 1, 2].map((i) => window.normalizeAccount({
    id: 'acc-' + i, name: 'Account ' + i, accountNumber: String(7000 + i), initialBalance: 10000,
    maxRiskPercent: 1, riskGoals: { maxRiskPerTradePercent: 0.8 } }));
  await window.QironStore.saveAccounts(accounts);
  const symbols = [['EURUSD', 0.00001, 1], ['XAUUSD', 0.01, 1], ['GBPJPY', 0.001, 0.65], ['US30', 0.001, 1]]
    .map(([symbol, tickSize, tickValue], i) => ({ id: 'sym-' + i, symbol, tickSize, tickValue, contractSize: 100000 }));
  if (!(await window.persistKey('symbolDefs', symbols))) throw new Error('symbol table not saved');
  await window.QironStore.replaceAllTrades(window.__benchTrades);
  clearTimeout(window.__qironBackupTimer);
  const rows = new Array(fresh);
  for (let i = 0; i < fresh; i++) {
    const position = String(9000000 + i), day = String(1 + i % 28).padStart(2, '0');
    rows[i] = {
      id: 'mt-ea-MT5-7001-p-' + position, accountId: 'acc-1', source: 'mt-ea', mtLogin: '7001', mtPlatform: 'MT5',
      mtServer: 'Bench-Server', ticket: position, position, dealTickets: [position], dealCount: 1,
      symbol: ['EURUSD', 'XAUUSD', 'GBPJPY', 'US30'][i % 4], type: i % 2 ? 'Buy' : 'Sell',
      entryTime: '2025-03-' + day + 'T09:' + String(i % 60).padStart(2, '0') + ':00',
      exitTime: '2025-03-' + day + 'T11:00:00', entryPrice: '1.10000', exitPrice: '1.10200', sl: '1.09800',
      tp: '1.10400', volume: '0.50', profit: '100.00', commission: '-3.50', swap: '0', status: 'closed',
      orderType: 'market', slInitialKnown: true, setup: '', grade: '', session: 'London', customValues: {},
      modelVersion: 3, timeZone: 'UTC',
    };
  }
  window.__benchNew = rows;
  return { risk: !!window.computeRiskSnapshot(rows[0], accounts[1], symbols) };
})().then(done, (e) => done({ failed: String(e && e.message || e) }));
"""

# Waits in the page until the check holds, looking after every task.
UNTIL = r"""
const until = async (check) => {
  for (let i = 0; !check(); i++) {
    if (i > 200000) throw new Error('the page never got there');
    await new Promise((r) => setTimeout(r, 0));
  }
};
const nextFrame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
const count = () => {
  const el = document.querySelector('[data-testid="qt-count"]');
  return el ? Number(el.getAttribute('data-count')) : -1;
};
"""

# One import: the journal put back to its 50,000 trades (not timed), then
# finalizeImport of the new rows with the store's save timed inside it.
IMPORT = UNTIL + r"""
const done = arguments[arguments.length - 1];
const total = arguments[0];
(async () => {
  const S = window.QironStore;
  await S.replaceAllTrades(window.__benchTrades);
  clearTimeout(window.__qironBackupTimer);
  await until(() => count() === total);
  await nextFrame();
  const page = window.TradesPage.mounted;
  page.setImportAccountId('acc-0');
  const save = S.replaceAllTrades;
  let saveMs = 0, saves = 0;
  S.replaceAllTrades = async function (list) {
    const a = performance.now();
    try { return await save.call(S, list); } finally { saveMs += performance.now() - a; saves++; }
  };
  let ms;
  try {
    const a = performance.now();
    await page.finalizeImport(window.__benchNew, [], 'mt-ea-bridge.jsonl');
    ms = performance.now() - a;
  } finally {
    S.replaceAllTrades = save;
  }
  clearTimeout(window.__qironBackupTimer);
  const msg = page.cur.importMsg || {};
  const stored = await window.__QIRON__.core.invoke('qiron_trades_count');
  const riskRows = page.cur.trades.filter((t) => t.source === 'mt-ea' && t.mtLogin === '7001' && t.riskAmount > 0).length;
  return { ms, saveMs, saves, stored, type: msg.type, text: msg.text, riskRows };
})().then(done, (e) => done({ failed: String(e && e.message || e) }));
"""

RESET = r"""
const done = arguments[arguments.length - 1];
window.QironStore.replaceAllTrades(window.__benchTrades).then(() => {
  clearTimeout(window.__qironBackupTimer);
  done({});
}, (e) => done({ failed: String(e && e.message || e) }));
"""

# One start-up load, as the shell does it, while the trades page is not shown.
LOAD = r"""
const done = arguments[arguments.length - 1];
(async () => {
  const a = performance.now();
  const stored = await window.loadKeyStrict('accounts');
  const accounts = stored.map(window.QironDomain.normalizeAccount);
  const trades = await window.QironRepository.readAll();
  window.QironStore.hydrate({ accounts, trades });
  return { ms: performance.now() - a, length: trades.length };
})().then(done, (e) => done({ failed: String(e && e.message || e) }));
"""

# One opening: from the click on the navigation to the first rows in the
# document (and to the frame after it); then back to the settings tab.
OPEN = UNTIL + r"""
const done = arguments[arguments.length - 1];
const total = arguments[0];
(async () => {
  const nav = (page) => document.querySelector('.qa-nav__item[data-page="' + page + '"]');
  const a = performance.now();
  nav('trades').click();
  await until(() => count() === total && document.querySelector('.qt-rows .qt-row'));
  const ms = performance.now() - a;
  await nextFrame();
  const frameMs = performance.now() - a;
  const rows = document.querySelectorAll('.qt-rows .qt-row').length;
  nav('settings').click();
  await until(() => !document.querySelector('.qt-page'));
  await nextFrame();
  return { ms, frameMs, rows };
})().then(done, (e) => done({ failed: String(e && e.message || e) }));
"""


def checked(result, what):
    if "failed" in result:
        raise RuntimeError(f"{what}: {result['failed']}")
    return result


def runs(values):
    return ", ".join(f"{v:.0f}" for v in values)


def import_figures(app):
    own, save = [], []
    for rep in range(REPS + 1):
        r = checked(app.execute_async(IMPORT, TRADES), "import")
        if r["type"] != "ok" or r["stored"] != TRADES + NEW or r["saves"] != 1:
            raise RuntimeError(f"import did not finish as it should: {r}")
        if rep:
            own.append(r["ms"] - r["saveMs"])
            save.append(r["saveMs"])
    ratio = statistics.median([o / s for o, s in zip(own, save)])
    print(f"import finish, {NEW} new bridge rows into {TRADES} trades ({r['riskRows']} rows with a risk snapshot):")
    print(f"  own work          median {statistics.median(own):7.0f} ms  (runs {runs(own)})")
    print(f"  save (store)      median {statistics.median(save):7.0f} ms  (runs {runs(save)})")
    print(f"  own work / save: paired median {ratio:.2f}x (goal {IMPORT_GOAL}x) "
          f"{'ok' if ratio <= IMPORT_GOAL else 'OVER'}")


def open_figures(app):
    checked(app.execute_async(RESET), "journal reset")
    app.execute("document.querySelector('.qa-nav__item[data-page=\"settings\"]').click();")
    app.wait_for("return !document.querySelector('.qt-page');")
    load, opened, frame, pairs = [], [], [], []
    for rep in range(REPS + 1):
        lr = checked(app.execute_async(LOAD), "start-up load")
        if lr["length"] != TRADES:
            raise RuntimeError(f"start-up load read {lr['length']} trades")
        o = checked(app.execute_async(OPEN, TRADES), "page opening")
        if rep:
            load.append(lr["ms"])
            opened.append(o["ms"])
            frame.append(o["frameMs"])
            pairs.append(o["ms"] / lr["ms"])
    ratio = statistics.median(pairs)
    print(f"trades page opening on {TRADES} trades ({o['rows']} rows in the document):")
    print(f"  start-up load     median {statistics.median(load):7.0f} ms  (runs {runs(load)})")
    print(f"  page opening      median {statistics.median(opened):7.0f} ms  (runs {runs(opened)}),"
          f" next frame {statistics.median(frame):.0f} ms")
    print(f"  opening / load: paired median {ratio:.2f}x (goal {OPEN_GOAL}x) {'ok' if ratio <= OPEN_GOAL else 'OVER'}")


def main():
    build = Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else harness.build_dir()
    os.environ["QIRON_BUILD_DIR"] = str(build)
    with harness.App(script_timeout_ms=600_000) as app:
        app.wait_for("return !!(window.TradesPage && window.TradesPage.mounted);", timeout=60)
        checked(app.execute_async(JOURNAL, TRADES), "journal")
        prep = checked(app.execute_async(PREPARE, NEW), "prepare")
        if not prep["risk"]:
            print("note: the symbol key rule is not loaded; the new rows get no risk snapshot")
        print(f"{REPS} runs after one warm-up, timed in the page")
        import_figures(app)
        open_figures(app)


if __name__ == "__main__":
    main()
