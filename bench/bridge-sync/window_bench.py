"""The bridge's synchronisation cycle in the real window (figures, not
pass/fail): the engine the product runs in, over the real inbox folder of the
real binary and its SQLite journal.

Inbox: the node run's inbox (bench/bridge-sync/inbox.js), 20,000 closed deals
over 10 logins, written into the app's own $APPDATA/MetaQuotes/Terminal/
Common/Files/QIRON. Journal: the same 20,000 trades, taken over by a first
evaluation and saved through QironStore.replaceAllTrades, so every full
evaluation has every row to key and filter. Every figure is timed in the page
around one awaited call:

  parse   JSON.parse over every line of the deal files (the floor), split at
          line ends and trimmed as the module must
  read    one listing + reading every non-heartbeat inbox file through the
          commands, exactly the reads a cycle makes of its sources
  full    manual synchronisation, QironMtEaSync.syncFromInbox(journal, ''):
          every step of the cycle, reads included; own work = full - read
  auto    runAutoCycle() over the unchanged inbox (the short-cut)
  append  full evaluation after one more deal was appended to one file
  cold    the first full evaluation after the app starts (the shell loads
          the journal from the SQLite file, as at every start)

The first evaluation is measured against the same work done first in a
new process: each run starts the binary twice over the same data folder and
inbox, once to take the first read and then the first JSON.parse of the
lines (the floor of a cycle that has parsed nothing yet; later parses are
shown too), once for the first evaluation; own work = cold - first read.

Goals: own work of the first evaluation <= 3 x the first parse, of the
steady state (full) <= 1.5 x parse. Paired: median over runs of (case - the
read just before it) / the parse just before it (the machine's load drifts).

The heartbeat files are made fresh right before each case that needs a live
advisor and aged right after, so the page's 15 s bridge watch finds nothing
to do between cases; after each such case the bench waits until no automatic
cycle runs, and a case during which one ran (the page raises its event) is
run again.

Usage (under an X server; bench/run.sh provides one):
    python3 bench/bridge-sync/window_bench.py [build-dir]
Environment: QIRON_BENCH_REPS (default 7), QIRON_BENCH_COLD (default 7).
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "tests" / "e2e"))
import harness  # noqa: E402

REPS = int(os.environ.get("QIRON_BENCH_REPS", "7"))
COLD = int(os.environ.get("QIRON_BENCH_COLD", "7"))
GOAL_FIRST, GOAL_STEADY = 3.0, 1.5
SETTLE_S = 4.0   # after a start: the shell's start-up and the bridge's boot (3 s) are over

# The shell hydrates the store at every load; the bench waits for it and
# counts the automatic cycles' events from then on.
LOADED = """
await window.storage.ready();
for (let i = 0; i < 600 && !(window.QironStore && window.QironStore.getState().ready); i++) {
  await new Promise((r) => setTimeout(r, 50));
}
if (!window.QironStore.getState().ready) throw new Error('the store never became ready');
window.__bbAuto = 0;
window.addEventListener('qiron-mt-ea-sync', (e) => { if (e.detail && e.detail.auto) window.__bbAuto++; });
return {backend: await window.storage.ready(), journal: window.QironStore.getTrades('all').length};
"""

# Accounts as settings save them, then the first evaluation over an empty
# journal, its trades saved as the trades page saves them.
JOURNAL = """
const list = args.accounts.map((a) => window.normalizeAccount(a));
await window.QironStore.saveAccounts(list);
const first = await window.QironMtEaSync.syncFromInbox([], '');
if (first.added !== args.lines) throw new Error('first evaluation added ' + first.added + ' of ' + args.lines);
await window.QironStore.replaceAllTrades(first.trades);
clearTimeout(window.__qironBackupTimer);
return window.QironStore.getTrades('all').length;
"""

CASE = """
const api = window.QironMtEaSync;
const invoke = window.__QIRON__.core.invoke;
const journal = window.QironStore.getTrades('all');
// The appended deals that the journal does not hold yet: the new trades a
// full evaluation must find (an automatic cycle may have saved some).
const ids = new Set(journal.map((t) => t.id));
let missing = 0;
for (const id of args.appended) if (!ids.has(id)) missing++;
const cases = {
  // The floor's input: the texts that the read case before it read.
  parse: () => {
    let n = 0;
    for (const s of window.__bbTexts) for (const line of s.split(/\\r?\\n/)) { const l = line.trim(); if (l) { JSON.parse(l); n++; } }
    return {lines: n};
  },
  read: async () => {
    const texts = [];
    for (const e of await api.listInboxFiles()) {
      if (!/\\.alive\\.jsonl$/i.test(e.name)) texts.push(await invoke('qiron_mt_ea_inbox_read_file', {name: e.name}));
    }
    window.__bbTexts = texts;
    return {files: texts.length, chars: texts.reduce((n, s) => n + s.length, 0)};
  },
  full: async () => {
    const r = await api.syncFromInbox(journal, '');
    return {added: r.added, updated: r.updated, skipped: r.skipped, errors: r.errors};
  },
  auto: async () => { const r = await api.runAutoCycle(); return {unchanged: !!(r && r.unchanged)}; },
};
const autoBefore = window.__bbAuto;
const a = performance.now();
const out = await cases[args.name === 'append' || args.name === 'cold' ? 'full' : args.name]();
out.ms = performance.now() - a;
out.autoBefore = autoBefore;
out.missing = missing;
return out;
"""

# With the heartbeats aged, an automatic cycle answers at once with the
# not-running outcome (and its event), or null while another one still runs.
PROBE = "const r = await window.QironMtEaSync.runAutoCycle(); return r !== null;"

AUTO_SINCE = "return window.__bbAuto - arguments[0];"


class Bench:
    def __init__(self, app, info):
        self.app, self.info = app, info
        self.inbox = Path(info["inbox"])
        self.lines = info["lines"]
        self.appended = 0

    def page(self, body, args=None):
        r = self.app.execute_async(harness.ASYNC % body, args)
        if not r["ok"]:
            raise RuntimeError(f"page script failed: {r['error']}\n{self.app.log()[-2000:]}")
        return r["value"]

    def heartbeats(self, fresh):
        now = time.time()
        t = now if fresh else now - 600
        for login in self.info["logins"]:
            p = self.inbox / f"{self.info['platform']}_{login}.alive.jsonl"
            if fresh or not p.exists():
                beat = {"account": int(login), "server": self.info["server"], "mode": "demo",
                        "ts": time.strftime("%Y.%m.%d %H:%M:%S", time.gmtime(now))}
                p.write_text(json.dumps(beat) + "\n")
            os.utime(p, (t, t))

    def idle(self, timeout=120):
        """Ages the heartbeats and waits until no automatic cycle runs; the
        number of events the probes raised."""
        self.heartbeats(False)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.page(PROBE):
                return 1
            time.sleep(0.2)
        raise RuntimeError("an automatic cycle never ended")

    def case(self, name, live=False):
        """The case's time in ms, after checking what it answered. A case
        that an automatic cycle of the bridge watch overlapped runs again."""
        seen = []
        for _ in range(5):
            if live:
                self.heartbeats(True)
            r = self.page(CASE, {"name": name, "appended": self.appended_ids()})
            probes = self.idle() if live else 0
            own = 1 if name == "auto" else 0
            events = self.app.execute(AUTO_SINCE, r["autoBefore"]) - probes
            if events == own:
                self.check(name, r)
                return r["ms"]
            seen.append((events, r))
        raise RuntimeError(f"{name}: an automatic cycle ran inside every try: {seen}")

    def appended_ids(self):
        return [f"mt-ea-{self.info['platform']}-{self.info['logins'][0]}-p-{9000000 + n}"
                for n in range(1, self.appended + 1)]

    def check(self, name, r):
        new = r["missing"]
        full = {"added": new, "updated": 0, "skipped": self.lines + self.appended - new, "errors": 0}
        want = {"parse": {"lines": self.lines + self.appended}, "read": {"files": len(self.info["logins"])},
                "full": full, "append": full, "cold": full, "auto": {"unchanged": True}}[name]
        got = {k: r.get(k) for k in want}
        if got != want:
            raise RuntimeError(f"{name}: answered {got}, expected {want}")

    def append(self):
        self.appended += 1
        subprocess.run(["node", str(HERE / "inbox.js"), str(self.inbox.parent), "append", str(self.appended)],
                       check=True, stdout=subprocess.DEVNULL)

    def loaded(self):
        self.app.wait_loaded()
        v = self.page(LOADED)
        if v["backend"] != "sqlite":
            raise RuntimeError(f"backend is {v['backend']}, not the native store")
        return v


def med(xs):
    return statistics.median(xs)


def line(name, times, floor=None, reads=None, pairs=None, goal=None):
    out = f"  {name:<7} median {med(times):7.1f} ms (best {min(times):6.1f}; runs {', '.join(f'{t:.0f}' for t in times)})"
    if floor is not None:
        own = med(times) - med(reads)
        worst = max(own / med(floor), med(pairs))
        out += f"\n          own work {own:6.1f} ms = {own / med(floor):.2f} x parse, paired {med(pairs):.2f} x"
        if goal:
            out += f" (goal <= {goal}: {'ok' if worst <= goal else 'OVER'})"
    print(out)


def steady(b):
    t = {k: [] for k in ("parse", "read", "full", "auto", "append")}
    pairs = {"full": [], "append": []}
    for rep in range(REPS + 1):
        read, parse = b.case("read"), b.case("parse")
        full = b.case("full", live=True)
        auto = b.case("auto", live=True)
        if rep:
            for k, x in (("parse", parse), ("read", read), ("full", full), ("auto", auto)):
                t[k].append(x)
            pairs["full"].append((full - read) / parse)
    for rep in range(REPS):
        b.append()
        read, parse = b.case("read"), b.case("parse")
        t["append"].append(b.case("append", live=True))
        pairs["append"].append((t["append"][-1] - read) / parse)
    print("steady state (the same page evaluates again):")
    line("parse", t["parse"])
    line("read", t["read"])
    line("full", t["full"], t["parse"], t["read"], pairs["full"], GOAL_STEADY)
    line("append", t["append"], t["parse"], t["read"], pairs["append"])
    auto = med(t["auto"])
    print(f"  auto    median {auto:7.1f} ms = {auto / med(t['read']):.2f} x read (unchanged short-cut)")


def first(data, info, appended):
    """Each run starts the binary twice over the data folder the steady run
    left: once for the first read and the first JSON.parse of the lines, once
    for the first evaluation, so that each is the first of its kind in a new
    process, as at the trader's every start."""
    env = {"APPDATA": str(data.appdata), "HOME": str(data.home)}

    def started():
        app = harness.App(script_timeout_ms=600_000, env=env).start()
        b = Bench(app, info)
        b.appended = appended
        b.heartbeats(False)
        b.loaded()
        time.sleep(SETTLE_S)
        return b

    first_read, first_parse, later_parse, cold, pairs = [], [], [], [], []
    for _ in range(COLD):
        b = started()
        try:
            first_read.append(b.case("read"))
            first_parse.append(b.case("parse"))
            later_parse.append(med([b.case("parse") for _ in range(3)]))
        finally:
            b.app.stop()
        b = started()
        try:
            cold.append(b.case("cold", live=True))
        finally:
            b.app.stop()
        pairs.append((cold[-1] - first_read[-1]) / first_parse[-1])
    print("first evaluation after the app starts (a new process each):")
    line("read", first_read)
    line("parse", first_parse)
    line("cold", cold, first_parse, first_read, pairs, GOAL_FIRST)
    own = med(cold) - med(first_read)
    print(f"          (later parses in the same process: median {med(later_parse):.1f} ms;"
          f" own work = {own / med(later_parse):.2f} x that)")


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else harness.REPO / "build").resolve()
    os.environ["QIRON_BUILD_DIR"] = str(build)
    data = harness.App(script_timeout_ms=600_000, keep=True)
    try:
        with data as app:
            files = app.appdata / "MetaQuotes" / "Terminal" / "Common" / "Files"
            files.mkdir(parents=True)
            out = subprocess.run(["node", str(HERE / "inbox.js"), str(files)], check=True, capture_output=True,
                                 text=True)
            b = Bench(app, json.loads(out.stdout))
            b.heartbeats(False)
            b.loaded()
            b.heartbeats(True)
            journal = b.page(JOURNAL, {"accounts": b.info["accounts"], "lines": b.lines})
            b.idle()
            size = sum(p.stat().st_size for p in b.inbox.glob("*.jsonl") if not p.name.endswith(".alive.jsonl"))
            print(f"real window (WebKitGTK); {len(b.info['logins'])} logins, {b.lines} deal lines, "
                  f"{size / 2**20:.1f} MiB; journal {journal} trades in the SQLite file; "
                  f"{REPS} runs after one warm-up, {COLD} first evaluations")
            steady(b)
        first(data, b.info, b.appended)
    finally:
        shutil.rmtree(data.tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
