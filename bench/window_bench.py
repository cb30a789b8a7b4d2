"""Benchmarks through the real window (figures, not pass/fail).

1. invoke round trip: 1,000 sequential core.invoke calls from the page
   (qiron_db_ping, a state command with one SQLite query, and qiron_db_get
   of a short key), timed in the page in batches of 25 (the page's clock
   has whole-millisecond ticks); median and 95th percentile per call.
2. a 64 MiB text across the IPC boundary: qiron_db_set of a 32 MiB value
   (page to native) and qiron_db_get of it (native to page), each timed in
   the page around the awaited call, which includes the SQLite write or
   read.
3. start-up: from the process's start to its page's document (the app: the
   host page's response has arrived; the floor: the first script of a bare
   GTK + WebKitGTK window with an empty page, bench_bare_window), both
   launched alike by WebKitWebDriver, alternating, in the same run; medians
   over several launches. The process's start is the kernel's record of it
   (/proc/<pid>/stat, in clock ticks), so the driver's own start and the
   session set-up, which precede it, are left out for both. The time from
   just before the driver starts is printed beside it. Each kind keeps its
   cache folder between its launches, as a trader's machine does.

Usage (under an X server; bench/run.sh provides one):
    python3 bench/window_bench.py [build-dir]   (default: $QIRON_BUILD_DIR, else build)
"""

import os
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
import harness  # noqa: E402

RUNS_STARTUP = int(os.environ.get("QIRON_BENCH_STARTUPS", "9"))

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

# The app's document: the host page's response has arrived (its first
# inline script runs once the style sheets before it are in). The floor's
# document is a string with its first script at the top.
DOCUMENT_AT = {
    "qiron": """const nav = performance.getEntriesByType('navigation')[0];
return performance.timeOrigin + nav.responseEnd;""",
    "bare": "return window.__benchFirstScript;",
}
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


def process_start_ms(pid):
    """Wall-clock ms of the process's start, from the kernel's clock ticks."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    started_s = int(fields[19]) / os.sysconf("SC_CLK_TCK")
    return time.time() * 1000 - (time.clock_gettime(time.CLOCK_BOOTTIME) - started_s) * 1000


def startup(binary, kind, cache):
    """(process start to document, driver start to document) in ms."""
    app = harness.App(binary=binary, env={"XDG_CACHE_HOME": cache})
    t0 = time.time() * 1000
    app.start()
    try:
        started = process_start_ms(app.app_pid())
        app.wait_for("return document.readyState !== 'loading';")
        at = app.wait_for(DOCUMENT_AT[kind])
    finally:
        app.stop()
    return at - started, at - t0


def main():
    build = Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else harness.build_dir()
    os.environ["QIRON_BUILD_DIR"] = str(build)
    with harness.App() as app:
        app.wait_loaded()
        bench_round_trips(app)
        bench_big_text(app)
    runs = {"bare": [], "qiron": []}
    binaries = {"bare": build / "bench" / "bench_bare_window", "qiron": harness.binary_path()}
    # Each kind keeps its cache folder from one launch to the next, as a
    # trader's machine does (the app's compiled content filter lives there);
    # one launch each first fills it.
    caches = {kind: tempfile.mkdtemp(prefix=f"qiron-bench-cache-{kind}-") for kind in runs}
    try:
        for kind in runs:
            startup(binaries[kind], kind, caches[kind])
        for k in range(RUNS_STARTUP):
            for kind in (("bare", "qiron") if k % 2 == 0 else ("qiron", "bare")):
                runs[kind].append(startup(binaries[kind], kind, caches[kind]))
    finally:
        for cache in caches.values():
            shutil.rmtree(cache, ignore_errors=True)
    med = {kind: [statistics.median(r[i] for r in rs) for i in (0, 1)] for kind, rs in runs.items()}
    for kind, title in (("bare", "bare WebKitGTK window + empty page"), ("qiron", "qiron host page")):
        print(f"start-up to the document, {title}: median {med[kind][0]:.0f} ms from the process's start"
              f" ({', '.join(f'{r[0]:.0f}' for r in runs[kind])}); {med[kind][1]:.0f} ms from the driver's start")
    print(f"start-up ratio qiron / bare: {med['qiron'][0] / med['bare'][0]:.2f}x from the process's start"
          f" (goal 1.15x), {med['qiron'][1] / med['bare'][1]:.2f}x from the driver's start;"
          f" {RUNS_STARTUP} launches each")


if __name__ == "__main__":
    main()
