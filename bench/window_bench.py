"""Benchmarks through the real window (figures, not pass/fail).

1. invoke round trip: 1,000 sequential core.invoke calls from the page
   (qiron_db_ping, a state command with one SQLite query, and qiron_db_get
   of a short key), timed in the page in batches of 25 (the page's clock
   has whole-millisecond ticks); median and 95th percentile per call.
2. a 64 MiB text across the IPC boundary: qiron_db_set of a 32 MiB value
   (page to native, the argument object's JSON text is 32 MiB) and
   qiron_db_get of it (native to page), each timed in the page around the
   awaited call, which includes the SQLite write or read.
3. start-up: process launch to the page's first script, against a bare
   GTK + WebKitGTK window with an empty page (bench_bare_window) in the
   same run; medians over several launches.

Usage (under an X server; bench/run.sh provides one):
    python3 bench/window_bench.py [build-dir]   (default: $QIRON_BUILD_DIR, else build)
"""

import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
import harness  # noqa: E402

RUNS_STARTUP = int(os.environ.get("QIRON_BENCH_STARTUPS", "5"))

# The page's clock ticks in whole milliseconds, so single calls are timed in
# batches of sequential calls; each batch gives the per-call time.
ROUND_TRIPS = """
const done = arguments[arguments.length - 1];
const [cmd, args, batches, size] = [arguments[0], arguments[1], arguments[2], arguments[3]];
const invoke = window.__QIRON__.core.invoke;
(async () => {
  for (let i = 0; i < 50; i++) await invoke(cmd, args);   // warm-up
  const t = new Array(batches);
  for (let b = 0; b < batches; b++) {
    const a = performance.now();
    for (let i = 0; i < size; i++) await invoke(cmd, args);
    t[b] = (performance.now() - a) / size;
  }
  return t;
})().then(done, (e) => done(['failed', String(e)]));
"""

BIG_TEXT = """
const done = arguments[arguments.length - 1];
const [bytes, reps] = [arguments[0], arguments[1]];
const invoke = window.__QIRON__.core.invoke;
(async () => {
  const value = 'x'.repeat(bytes - 1) + 'y';
  const out = [];
  for (let r = 0; r < reps; r++) {
    let a = performance.now();
    await invoke('qiron_db_set', {key: 'bench-big', value});
    const up = performance.now() - a;
    a = performance.now();
    const back = await invoke('qiron_db_get', {key: 'bench-big'});
    const down = performance.now() - a;
    if (back.length !== value.length || back[back.length - 1] !== 'y') throw 'value changed';
    out.push([up, down]);
  }
  await invoke('qiron_db_remove', {key: 'bench-big'});
  return out;
})().then(done, (e) => done(['failed', String(e)]));
"""

FIRST_SCRIPT = """
const nav = performance.getEntriesByType('navigation')[0];
return {origin: performance.timeOrigin, responseEnd: nav.responseEnd,
        domInteractive: nav.domInteractive, dcl: nav.domContentLoadedEventEnd};
"""


def ms(values):
    return f"median {statistics.median(values):.3f} ms, p95 {sorted(values)[int(len(values) * 0.95)]:.3f} ms"


def bench_round_trips(app):
    for cmd, args in (("qiron_db_ping", {}), ("qiron_db_get", {"key": "bench-small"})):
        t = app.execute_async(ROUND_TRIPS, cmd, args, 40, 25)
        if t and t[0] == "failed":
            raise RuntimeError(t[1])
        print(f"invoke round trip {cmd}: 1000 calls in 40 batches of 25, per call: {ms(t)},"
              f" mean {statistics.mean(t):.3f} ms")


def bench_big_text(app):
    size = 32 * 1024 * 1024
    r = app.execute_async(BIG_TEXT, size, 3)
    if r and r[0] == "failed":
        raise RuntimeError(r[1])
    ups = [x[0] for x in r]
    downs = [x[1] for x in r]
    print(f"32 MiB value page->native (qiron_db_set): runs {', '.join(f'{u:.0f}' for u in ups)} ms,"
          f" median {statistics.median(ups):.0f} ms")
    print(f"32 MiB value native->page (qiron_db_get): runs {', '.join(f'{d:.0f}' for d in downs)} ms,"
          f" median {statistics.median(downs):.0f} ms")
    print(f"64 MiB both ways: median {statistics.median([u + d for u, d in r]):.0f} ms")


def startup_qiron():
    """Launch to the host page's first script, through WebDriver's launch."""
    app = harness.App()
    t0 = time.time() * 1000
    app.start()
    try:
        app.wait_for("return document.readyState !== 'loading';")
        nav = app.execute(FIRST_SCRIPT)
    finally:
        app.stop()
    # The first inline script runs as soon as the parser reaches it, right
    # after the document's response has arrived; responseEnd marks that.
    return (nav["origin"] + nav["responseEnd"] - t0, nav["origin"] + nav["domInteractive"] - t0)


def startup_bare(build):
    env = dict(os.environ, NO_AT_BRIDGE="1")
    t0 = time.time() * 1000
    out = subprocess.run([str(build / "bench" / "bench_bare_window")], capture_output=True,
                         text=True, env=env, timeout=60, check=True).stdout
    for line in out.splitlines():
        if line.startswith("first-script-ms "):
            return float(line.split()[1]) - t0
    raise RuntimeError("bare window printed no time: " + out)


def main():
    build = Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else harness.build_dir()
    os.environ["QIRON_BUILD_DIR"] = str(build)
    with harness.App() as app:
        app.wait_loaded()
        bench_round_trips(app)
        bench_big_text(app)
    bare, first, interactive = [], [], []
    for _ in range(RUNS_STARTUP):
        bare.append(startup_bare(build))
        f, i = startup_qiron()
        first.append(f)
        interactive.append(i)
    print(f"start-up to first script, bare WebKitGTK window + empty page: median "
          f"{statistics.median(bare):.0f} ms over {len(bare)} launches ({', '.join(f'{x:.0f}' for x in bare)})")
    print(f"start-up to first script, qiron (WebDriver launch): median "
          f"{statistics.median(first):.0f} ms ({', '.join(f'{x:.0f}' for x in first)})")
    print(f"start-up to all page scripts parsed (domInteractive), qiron: median "
          f"{statistics.median(interactive):.0f} ms")


if __name__ == "__main__":
    main()
