"""Whole-list save and read of the trade list from the page, through the real
window over the native store (figures, not pass/fail).

Every figure is timed in the page around one awaited call, so the IPC
transport is inside each of them. The floor is the native command alone in
the same run:

  write  qiron_trades_replace_all with {json} built before the clock starts
  read   qiron_trades_get_all answering the list's text

against the page's own paths:

  write  storage.set("trades", list), persistKey("trades", list) and
         QironStore.replaceAllTrades(list) (which normalises every trade
         through QironServices.trades.replaceAll before it writes)
  read   storage.get("trades") (a StorageReadResult), loadKey("trades"),
         QironServices.trades.list("all") and QironRepository.readAll() (the
         start-up load of the journal); the last three answer the parsed list

The trades are built in the page: about 35 members each, numbers as text and
as numbers, a nested customValues and Persian journal text, the same shape
as the native trade table benchmark's. Prints medians and page/native ratios.

Usage (under an X server; bench/run.sh provides one):
    python3 bench/page-store/page_store_bench.py [build-dir]   (default: $QIRON_BUILD_DIR, else build)
Environment: QIRON_BENCH_TRADES (default 50000), QIRON_BENCH_REPS (default 5).
"""

import os
import statistics
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))
import harness  # noqa: E402

TRADES = int(os.environ.get("QIRON_BENCH_TRADES", "50000"))
REPS = int(os.environ.get("QIRON_BENCH_REPS", "5"))
GOAL = 1.3

SETUP = r"""
const done = arguments[arguments.length - 1];
const n = arguments[0];
(async () => {
  const backend = await window.storage.ready();
  // A fixed linear congruential sequence: the same trades in every run.
  let seed = 7;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const fix = (v) => Number(v.toFixed(5));
  const setups = ['بریکاوت', 'پولبک', 'Range'];
  const symbols = ['EURUSD', 'XAUUSD', 'GBPJPY', 'US30'];
  const list = new Array(n);
  for (let i = 0; i < n; i++) {
    const entry = 1 + rnd() * 0.2, exit = 1 + rnd() * 0.2, net = -250 + rnd() * 650;
    const month = String(1 + i % 9), day = String(1 + i % 28).padStart(2, '0'), hour = String(10 + i % 12);
    list[i] = {
      id: 'tr-' + (1700000000000 + i * 7919), accountId: 'acc-' + (i % 3), modelVersion: 3,
      timeZone: 'Asia/Tehran', symbol: symbols[i % 4], type: i % 2 ? 'Buy' : 'Sell',
      entryTime: '2024-0' + month + '-' + day + 'T' + hour + ':15',
      exitTime: '2024-0' + month + '-' + day + 'T' + hour + ':45',
      entryPrice: fix(entry), exitPrice: exit.toFixed(5), volume: '0.5', sl: fix(entry - 0.002),
      tp: (entry + 0.004).toFixed(5), slFinal: null, commission: -3.5, swap: '0',
      profit: (net + 3.5).toFixed(5), netPnl: fix(net), grossPnl: fix(net + 3.5),
      grossR: fix(net / 100), netR: fix(net / 103.5), riskAmount: '103.5', status: 'closed',
      setup: setups[i % 3], session: 'London', grade: 'A', strategy: 's-' + (i % 5),
      mindset: 'آرام', mistakes: ['late-entry', 'ترس'], ruleAdherence: 'yes',
      marketCondition: 'trend', notes: 'ورود بعد از شکست سطح "key" level ' + i,
      customValues: { emotion: 'calm', score: i % 10, tags: ['a', 'b'], review: { done: true, by: 'me' } },
      source: 'mt-ea', ticket: String(5000000 + i), position: 5000000 + i, mae: 0.0012, mfe: '0.0031',
      slInitialKnown: true, createdAt: 1718000000000, updatedAt: '2024-06-10T12:00:00.000Z',
    };
  }
  window.__benchTrades = list;
  window.__benchText = JSON.stringify(list);
  return { backend, members: Object.keys(list[0]).length, chars: window.__benchText.length,
           bytes: new TextEncoder().encode(window.__benchText).length };
})().then(done, (e) => done({ failed: String(e && e.message || e) }));
"""

# One case, timed around its awaited call. The automatic-backup timer that a
# whole-list write arms is cleared at once, so no backup runs inside a later
# measurement; the list's length is checked outside the clock.
CASE = r"""
const done = arguments[arguments.length - 1];
const name = arguments[0];
const invoke = window.__QIRON__.core.invoke;
const list = window.__benchTrades;
const cases = {
  'native write': () => invoke('qiron_trades_replace_all', { json: window.__benchText }),
  'storage.set': () => window.storage.set('trades', list),
  'persistKey': () => window.persistKey('trades', list),
  'QironStore.replaceAllTrades': () => window.QironStore.replaceAllTrades(list),
  'native read': () => invoke('qiron_trades_get_all'),
  'storage.get': () => window.storage.get('trades'),
  'loadKey': () => window.loadKey('trades'),
  'QironServices.trades.list': () => window.QironServices.trades.list('all'),
  'QironRepository.readAll': () => window.QironRepository.readAll(),
};
(async () => {
  const a = performance.now();
  const answer = await cases[name]();
  const ms = performance.now() - a;
  clearTimeout(window.__qironBackupTimer);
  let length;
  if (typeof answer === 'string') length = JSON.parse(answer).length;
  else if (answer && typeof answer.value === 'string') length = JSON.parse(answer.value).length;
  else if (Array.isArray(answer)) length = answer.length;
  else if (answer === true || typeof answer === 'number' || answer === undefined) {
    length = await invoke('qiron_trades_count');
  }
  return { ms, length, answer: typeof answer === 'number' || typeof answer === 'boolean' ? answer : typeof answer };
})().then(done, (e) => done({ failed: String(e && e.message || e) }));
"""

WRITES = ["native write", "storage.set", "persistKey", "QironStore.replaceAllTrades"]
READS = ["native read", "storage.get", "loadKey", "QironServices.trades.list", "QironRepository.readAll"]


def run_case(app, name):
    r = app.execute_async(CASE, name)
    if "failed" in r:
        raise RuntimeError(f"{name}: {r['failed']}")
    if r["length"] != TRADES:
        raise RuntimeError(f"{name}: {r['length']} trades instead of {TRADES} ({r})")
    if r["answer"] is False:
        raise RuntimeError(f"{name}: the write reported failure")
    return r["ms"]


def report(title, names, times, pairs):
    floor = statistics.median(times[names[0]])
    print(f"{title}:")
    for name in names:
        med = statistics.median(times[name])
        runs = ", ".join(f"{t:.0f}" for t in times[name])
        line = f"  {name:<28} median {med:7.0f} ms  (runs {runs})"
        if name != names[0]:
            paired = statistics.median(pairs[name])
            verdict = "ok" if max(med / floor, paired) <= GOAL else "OVER"
            line += f"  ratio {med / floor:.2f}x, paired {paired:.2f}x {verdict}"
        print(line)


def main():
    build = Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else harness.build_dir()
    os.environ["QIRON_BUILD_DIR"] = str(build)
    with harness.App(script_timeout_ms=600_000) as app:
        app.wait_loaded()
        info = app.execute_async(SETUP, TRADES)
        if "failed" in info:
            raise RuntimeError(info["failed"])
        if info["backend"] != "sqlite":
            raise RuntimeError(f"backend is {info['backend']}, not the native store")
        print(f"{TRADES} trades of {info['members']} members: list text {info['bytes'] / 2**20:.1f} MiB"
              f" UTF-8; {REPS} runs after one warm-up, timed in the page (goal: at most {GOAL}x the"
              f" native command alone)")
        print("ratio: page median / native median; paired: median over runs of page time / the native"
              " run just before it (the machine's load drifts)")
        times = {name: [] for name in WRITES + READS}
        pairs = {name: [] for name in WRITES + READS}
        for rep in range(REPS + 1):
            # Every page case runs right after a native run of its direction;
            # writes come first so that every read finds the full list, and
            # the order rotates so that no case always runs first.
            for group in (WRITES, READS):
                cases = group[1:]
                shift = rep % len(cases)
                for name in cases[shift:] + cases[:shift]:
                    floor = run_case(app, group[0])
                    t = run_case(app, name)
                    if rep:
                        times[group[0]].append(floor)
                        times[name].append(t)
                        pairs[name].append(t / floor)
        report("whole-list write (page -> native store)", WRITES, times, pairs)
        report("whole-list read (native store -> page)", READS, times, pairs)


if __name__ == "__main__":
    main()
