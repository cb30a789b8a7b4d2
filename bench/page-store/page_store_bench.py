"""Whole-list save and read of the trade list from the page, through the real
window over the native store (figures, not pass/fail).

Every page figure is timed in the page around one awaited call, so the IPC
transport is inside each of them. The floor is the command run in-process
(bench_store_commands, on a database file of its own with the app's schema,
on the very list text the page writes), interleaved with the page's runs:

  write  the qiron_trades_replace_all command through the dispatcher, with
         its argument object built before the clock starts
  read   the qiron_trades_get_all body answering the list's text

The same commands called from the page through the window ("native write",
"native read") show what the transport itself costs. The page's own paths:

  write  storage.set("trades", list), persistKey("trades", list) and
         QironStore.replaceAllTrades(list) (which normalises every trade
         through QironServices.trades.replaceAll before it writes)
  read   storage.get("trades") (a StorageReadResult), loadKey("trades"),
         QironServices.trades.list("all") and QironRepository.readAll() (the
         start-up load of the journal); the last three answer the parsed list

Goals: storage.set within 1.3x the in-process command, storage.get within
2.5x the in-process body; the other paths are printed beside them.

The trades are built in the page: about 35 members each, numbers as text and
as numbers, a nested customValues and Persian journal text, the same shape
as the native trade table benchmark's. Prints medians and page/floor ratios.

Usage (under an X server; bench/run.sh provides one):
    python3 bench/page-store/page_store_bench.py [build-dir]   (default: $QIRON_BUILD_DIR, else build)
Environment: QIRON_BENCH_TRADES (default 50000), QIRON_BENCH_REPS (default 5).
"""

import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))
import harness  # noqa: E402

TRADES = int(os.environ.get("QIRON_BENCH_TRADES", "50000"))
REPS = int(os.environ.get("QIRON_BENCH_REPS", "5"))
GOALS = {"storage.set": 1.3, "storage.get": 2.5}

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

WRITES = ["storage.set", "persistKey", "QironStore.replaceAllTrades", "native write"]
READS = ["storage.get", "loadKey", "QironServices.trades.list", "QironRepository.readAll", "native read"]


class InProcess:
    """bench_store_commands on the page's list text, one request at a time."""

    def __init__(self, build, text_file):
        self.proc = subprocess.Popen([str(build / "bench" / "bench_store_commands"), str(text_file)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def run(self, what):
        self.proc.stdin.write(what + "\n")
        self.proc.stdin.flush()
        words = self.proc.stdout.readline().split()
        if not words or words[0] != what:
            raise RuntimeError(f"in-process {what}: {' '.join(words) or 'no answer'}")
        if what == "write" and int(words[2]) != TRADES:
            raise RuntimeError(f"in-process write stored {words[2]} trades instead of {TRADES}")
        return float(words[1])

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(60)


def run_case(app, name):
    r = app.execute_async(CASE, name)
    if "failed" in r:
        raise RuntimeError(f"{name}: {r['failed']}")
    if r["length"] != TRADES:
        raise RuntimeError(f"{name}: {r['length']} trades instead of {TRADES} ({r})")
    if r["answer"] is False:
        raise RuntimeError(f"{name}: the write reported failure")
    return r["ms"]


def report(title, floor_name, names, floors, times, pairs):
    floor = statistics.median(floors)
    print(f"{title}:")
    print(f"  {floor_name:<28} median {floor:7.0f} ms  (runs {', '.join(f'{t:.0f}' for t in floors)})")
    for name in names:
        med = statistics.median(times[name])
        runs = ", ".join(f"{t:.0f}" for t in times[name])
        paired = statistics.median(pairs[name])
        line = f"  {name:<28} median {med:7.0f} ms  (runs {runs})  ratio {med / floor:.2f}x, paired {paired:.2f}x"
        if name in GOALS:
            verdict = "ok" if max(med / floor, paired) <= GOALS[name] else "OVER"
            line += f"  goal {GOALS[name]}x {verdict}"
        print(line)


def main():
    build = Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else harness.build_dir()
    os.environ["QIRON_BUILD_DIR"] = str(build)
    with harness.App(script_timeout_ms=600_000) as app, tempfile.TemporaryDirectory() as tmp:
        app.wait_loaded()
        info = app.execute_async(SETUP, TRADES)
        if "failed" in info:
            raise RuntimeError(info["failed"])
        if info["backend"] != "sqlite":
            raise RuntimeError(f"backend is {info['backend']}, not the native store")
        text_file = Path(tmp) / "trades.json"
        text_file.write_text(app.execute("return window.__benchText;"), encoding="utf-8")
        native = InProcess(build, text_file)
        print(f"{TRADES} trades of {info['members']} members: list text {info['bytes'] / 2**20:.1f} MiB"
              f" UTF-8; {REPS} runs after one warm-up, timed in the page")
        print("ratio: page median / in-process median; paired: median over runs of page time / the"
              " in-process run just before it (the machine's load drifts)")
        floors = {"write": [], "read": []}
        times = {name: [] for name in WRITES + READS}
        pairs = {name: [] for name in WRITES + READS}
        try:
            for rep in range(REPS + 1):
                # Every page case runs right after an in-process run of its
                # direction; writes come first so that every read finds the
                # full list, and the order rotates so that no case always
                # runs first.
                for what, group in (("write", WRITES), ("read", READS)):
                    shift = rep % len(group)
                    for name in group[shift:] + group[:shift]:
                        floor = native.run(what)
                        t = run_case(app, name)
                        if rep:
                            floors[what].append(floor)
                            times[name].append(t)
                            pairs[name].append(t / floor)
        finally:
            native.close()
        report("whole-list write (page -> native store)", "in-process command", WRITES, floors["write"],
               times, pairs)
        report("whole-list read (native store -> page)", "in-process body", READS, floors["read"],
               times, pairs)


if __name__ == "__main__":
    main()
