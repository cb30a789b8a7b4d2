"""The MetaTrader symbol import through the real window (figures, not
pass/fail).

Input: the generator's export (bench/symbol-import/generate.js): 2,000
symbols, the one deflated JSON entry of a ZIP after a readme entry, once as
UTF-16 LE (the terminal's own encoding) and once as UTF-8. The page gets the
archive's bytes in base64 and makes a File of them, as the file chooser
would hand it over. Every figure is timed in the page around one call:

  JSON.parse        JSON.parse of the inflated, decoded text (the floor of
                    the goal)
  import .zip       importFromFile(archive) + mergeIntoSymbolDefs: the
                    import as the trader runs it (the goal: within 3x of
                    JSON.parse, on medians)
  import .json      the same with the JSON entry chosen directly as a file
  parseArrayBuffer  the module's decoding, parsing and mapping of the
                    entry's bytes
  mapAll + merge    the module's own work after JSON.parse: mapping the
                    parsed list and merging it

and the web view's own steps that the import cannot leave out, each alone:

  file read         File.arrayBuffer() of the archive
  inflate           DecompressionStream("deflate-raw") over the entry's data
  TextDecoder       decoding the entry's bytes
  platform floor    file read + inflate + TextDecoder + JSON.parse (medians
                    added): the least any import of this file can take

The merge goes into a stored table that already holds half of the symbols
(with linked accounts and another contract size), so half are updated and
half added.

Then the ZIP bombs: a GiB of white space behind one symbol, deflated to
about 1 MB, once with honest sizes in the local header and once with sizes
of 0 there (a data descriptor after the data), each in a window of its own
and imported a few times: the page time until the import is refused (goal:
within 1 s once the 64 MiB cap is reached; the time to inflate the cap's
worth of text in one go is printed beside it), and on the first run the web
process's peak resident memory (VmHWM of the WebKitWebProcess, reset
through clear_refs just before the run) above its resident memory at that
moment (goal: below 1.5 x the cap). Later runs reuse the memory the first
one left to the allocator, so only the first shows the growth. Paired: median
over runs of the case / the JSON.parse run just before it (the machine's
load drifts); best: the fastest run, for a machine whose load makes medians
wander.

Last, files within the cap that list more symbols than the stored table can
ever keep, each chosen in the settings page's file chooser of a window of its
own, a few times over, as the trader would: 3,050,402 codes such as
{"Symbol":"Q0000000"} in 67,108,863 bytes of UTF-8, as .json and as the
deflated entry of a .zip, and the cap's 64 MiB of empty records
({"ConfigSymbols":[{},{},...]}), whose cost is mostly the engine's own
JSON.parse. For each run: the time from the file's choice to the alert
(goal for the codes: within 15 s), the web process's peak resident memory
above its resident memory just before (VmHWM after clear_refs; goal for the
codes: below 1 GiB), and its resident memory at rest before each run and
after the last, each taken once the page has been idle for a while.

Usage (under an X server; bench/run.sh provides one):
    python3 bench/symbol-import/symbol_import_bench.py [build-dir]   (default: $QIRON_BUILD_DIR, else build)
Environment: QIRON_BENCH_SYMBOLS (default 2000), QIRON_BENCH_REPS (default 15),
QIRON_BENCH_BOMB_RUNS (default 3; 0 leaves the bombs out),
QIRON_BENCH_OVERFULL_RUNS (default 3; 0 leaves the over-full files out),
QIRON_BENCH_IDLE_S (default 10: the idle time before each reading at rest),
QIRON_BIN (another binary, for a figure before a change).
"""

import base64
import io
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "tests" / "e2e"))
import harness  # noqa: E402
import zip_writer  # noqa: E402

SYMBOLS = int(os.environ.get("QIRON_BENCH_SYMBOLS", "2000"))
REPS = int(os.environ.get("QIRON_BENCH_REPS", "15"))
GOAL = 3.0
ENCODINGS = {"utf-16": ("utf-16", "utf-16le"), "utf-8": ("utf-8-sig", "utf-8")}  # python codec, TextDecoder label

SETUP = r"""
const done = arguments[arguments.length - 1];
const [zip64, dataStart, dataEnd, label, text, n] = arguments;
(async () => {
  const api = window.QironMtSymbolImport;
  const zip = Uint8Array.from(atob(zip64), (c) => c.charCodeAt(0));
  const deflated = zip.slice(dataStart, dataEnd);
  const archive = new File([zip], 'symbols.zip', { type: 'application/zip' });
  // The entry's bytes, inflated once here, outside every clock.
  const ds = new DecompressionStream('deflate-raw');
  const entry = new Uint8Array(await new Response(new Blob([deflated]).stream().pipeThrough(ds)).arrayBuffer());
  const json = new File([entry], 'symbols.json', { type: 'application/json' });
  const first = await api.importFromFile(archive);
  const table = api.mergeIntoSymbolDefs([], first.symbols.slice(0, n / 2)).symbols
    .map((s, i) => Object.assign({}, s, { accountIds: ['acc-' + (i % 3)], contractSize: s.contractSize * 10 }));
  const list = JSON.parse(text).ConfigSymbols;
  window.__symBench = { api, text, label, archive, json, deflated, entry, table, list, n };
  return { symbols: first.symbols.length, entryBytes: entry.length };
})().then(done, (e) => done({ failed: String(e && e.message || e) }));
"""

CASE = r"""
const done = arguments[arguments.length - 1];
const name = arguments[0];
const b = window.__symBench;
const importAndMerge = async (file) => {
  const r = await b.api.importFromFile(file);
  const m = b.api.mergeIntoSymbolDefs(b.table, r.symbols);
  return m.updated === b.n / 2 ? m.symbols.length : -1;
};
const inflate = async () => {
  const ds = new DecompressionStream('deflate-raw');
  const w = ds.writable.getWriter();
  w.write(b.deflated);
  w.close();
  const r = ds.readable.getReader();
  let bytes = 0;
  for (;;) { const x = await r.read(); if (x.done) break; bytes += x.value.byteLength; }
  return bytes === b.entry.length ? b.n : -1;
};
const cases = {
  'JSON.parse': () => JSON.parse(b.text).ConfigSymbols.length,
  'import .zip': () => importAndMerge(b.archive),
  'import .json': () => importAndMerge(b.json),
  'parseArrayBuffer': () => b.api.parseArrayBuffer(b.entry).length,
  'mapAll + merge': () => {
    const m = b.api.mergeIntoSymbolDefs(b.table, b.api.mapAll(b.list));
    return m.updated === b.n / 2 ? m.symbols.length : -1;
  },
  'file read': async () => ((await b.archive.arrayBuffer()).byteLength === b.archive.size ? b.n : -1),
  'inflate': inflate,
  'TextDecoder': () => (new TextDecoder(b.label).decode(b.entry).length > 0 ? b.n : -1),
};
(async () => {
  const a = performance.now();
  const count = await cases[name]();
  return { ms: performance.now() - a, count };
})().then(done, (e) => done({ failed: String(e && e.message || e) }));
"""

FLOOR = "JSON.parse"
CASES = ["import .zip", "import .json", "parseArrayBuffer", "mapAll + merge", "file read", "inflate", "TextDecoder"]


def archive(encoding):
    """(archive bytes, data start and end of the JSON entry, entry bytes)."""
    with tempfile.TemporaryDirectory(prefix="qiron-sym-bench-") as tmp:
        out = Path(tmp) / "symbols.zip"
        subprocess.run(["node", str(HERE / "generate.js"), str(SYMBOLS), str(out), encoding], check=True,
                       stdout=subprocess.DEVNULL)
        zip_bytes = out.read_bytes()
    with zipfile.ZipFile(io.BytesIO(zip_bytes)) as z:
        info = z.getinfo("symbols.json")
        entry = z.read(info)
    name_len, extra_len = struct.unpack_from("<HH", zip_bytes, info.header_offset + 26)
    start = info.header_offset + 30 + name_len + extra_len
    return zip_bytes, start, start + info.compress_size, entry


def run_case(app, name):
    r = app.execute_async(CASE, name)
    if "failed" in r:
        raise RuntimeError(f"{name}: {r['failed']}")
    # Every case ends with one symbol per code: parsed, mapped or merged.
    if r["count"] != SYMBOLS:
        raise RuntimeError(f"{name}: answered {r['count']} instead of {SYMBOLS}")
    return r["ms"]


def bench(app, encoding):
    codec, label = ENCODINGS[encoding]
    zip_bytes, start, end, entry = archive(encoding)
    text = entry.decode(codec)
    info = app.execute_async(SETUP, base64.b64encode(zip_bytes).decode(), start, end, label, text, SYMBOLS)
    if "failed" in info:
        raise RuntimeError(info["failed"])
    if info["symbols"] != SYMBOLS or info["entryBytes"] != len(entry):
        raise RuntimeError(f"set-up gave {info} for {SYMBOLS} symbols, {len(entry)} bytes")
    print(f"{encoding}: archive {len(zip_bytes)} bytes, JSON entry {len(entry) / 2**20:.1f} MiB"
          f" ({len(text)} characters)")
    times = {name: [] for name in [FLOOR] + CASES}
    pairs = {name: [] for name in CASES}
    for rep in range(REPS + 1):
        # Each case right after a floor run; the order rotates so that no
        # case always follows the same one. Run 0 warms up.
        shift = rep % len(CASES)
        for name in CASES[shift:] + CASES[:shift]:
            floor = run_case(app, FLOOR)
            t = run_case(app, name)
            if rep:
                times[FLOOR].append(floor)
                times[name].append(t)
                pairs[name].append(t / floor)
    med = {name: statistics.median(v) for name, v in times.items()}
    for name in [FLOOR] + CASES:
        line = f"  {name:<17} median {med[name]:7.1f} ms (best {min(times[name]):5.1f})"
        if name != FLOOR:
            line += f"  ratio {med[name] / med[FLOOR]:5.2f}x, paired {statistics.median(pairs[name]):5.2f}x"
            if name == "import .zip":
                worst = max(med[name] / med[FLOOR], statistics.median(pairs[name]))
                line += " ok" if worst <= GOAL else " OVER"
        print(line)
    platform = med["file read"] + med["inflate"] + med["TextDecoder"] + med[FLOOR]
    print(f"  platform floor    {platform:7.1f} ms               ratio {platform / med[FLOOR]:5.2f}x;"
          f" import .zip / platform floor {med['import .zip'] / platform:.2f}x")


CAP = 64 << 20
BOMB_RUNS = int(os.environ.get("QIRON_BENCH_BOMB_RUNS", "3"))

BOMB_SETUP = r"""
const done = arguments[arguments.length - 1];
const [zip64, name] = arguments;
const zip = Uint8Array.from(atob(zip64), (c) => c.charCodeAt(0));
window.__bomb = new File([zip], name, { type: 'application/zip' });
setTimeout(() => done(window.__bomb.size), 200);
"""

BOMB_RUN = r"""
const done = arguments[arguments.length - 1];
const a = performance.now();
window.QironMtSymbolImport.importFromFile(window.__bomb).then(
  () => done({ ms: performance.now() - a, code: 'imported' }),
  (e) => done({ ms: performance.now() - a, code: String(e && e.message) }));
"""

# The platform's own pace: the cap's worth of the bomb's text inflated by
# one DecompressionStream in one go, counted and dropped.
INFLATE_CAP = r"""
const done = arguments[arguments.length - 1];
const [zip64, start, end] = arguments;
const data = Uint8Array.from(atob(zip64), (c) => c.charCodeAt(0)).subarray(start, end);
const a = performance.now();
const ds = new DecompressionStream('deflate-raw');
const w = ds.writable.getWriter();
w.write(data).catch(() => {});
w.close().catch(() => {});
const r = ds.readable.getReader();
(async () => {
  let bytes = 0;
  for (;;) { const x = await r.read(); if (x.done) break; bytes += x.value.byteLength; }
  return { ms: performance.now() - a, bytes };
})().then(done, (e) => done({ failed: String(e && e.message || e) }));
"""


def web_process(app):
    """The pid of the app's WebKitWebProcess."""
    found = app.web_processes()
    if not found:
        raise RuntimeError("no WebKitWebProcess of the app found")
    return found[0]


def status_kib(pid, field):
    for line in (Path("/proc") / str(pid) / "status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise RuntimeError(f"{field} missing")


def bomb(label, zero_sizes):
    archive = zip_writer.write_bomb(1 << 30, zero_sizes=zero_sizes)
    with harness.App(script_timeout_ms=600_000) as app:
        app.wait_loaded()
        pid = web_process(app)
        app.execute_async(BOMB_SETUP, base64.b64encode(archive).decode(), "bomb.zip")
        times, growth = [], None
        for _ in range(BOMB_RUNS):
            rss = status_kib(pid, "VmRSS")
            (Path("/proc") / str(pid) / "clear_refs").write_text("5")
            r = app.execute_async(BOMB_RUN)
            if r["code"] != "too_large":
                raise RuntimeError(f"{label}: the bomb gave {r}")
            times.append(r["ms"])
            if growth is None:
                growth = (status_kib(pid, "VmHWM") - rss) * 1024
    print(f"  {label:<19} archive {len(archive)} bytes: refused in median {statistics.median(times):6.1f} ms"
          f" (worst {max(times):6.1f}); peak above resident {growth / 2**20:6.1f} MiB"
          f" = {growth / CAP:.2f}x the cap {'ok' if growth < 1.5 * CAP and max(times) < 1000 else 'OVER'}")


def bombs(app):
    if BOMB_RUNS <= 0:
        return
    print(f"ZIP bombs: 1 GiB of white space; cap {CAP >> 20} MiB; {BOMB_RUNS} runs each")
    reference = zip_writer.write_bomb(CAP)
    name_len = struct.unpack_from("<H", reference, 26)[0]
    start = 30 + name_len
    end = start + struct.unpack_from("<I", reference, 18)[0]
    pace = app.execute_async(INFLATE_CAP, base64.b64encode(reference).decode(), start, end)
    if "failed" in pace or pace["bytes"] != CAP:
        raise RuntimeError(f"inflating the cap's worth: {pace}")
    print(f"  inflate {CAP >> 20} MiB in one go   {pace['ms']:7.1f} ms")
    for label, zero in (("honest sizes", False), ("sizes 0 in header", True)):
        bomb(label, zero)


OVERFULL_RUNS = int(os.environ.get("QIRON_BENCH_OVERFULL_RUNS", "3"))
IDLE_S = float(os.environ.get("QIRON_BENCH_IDLE_S", "10"))
OVERFULL_CODES = 3_050_402
GIB = 1 << 30

# The moment the file input changes (its own listener runs before the
# page's) and the moment the alert shows, in the page's clock.
WATCH_IMPORT = r"""
const input = document.querySelector('.qs-symbols-panel input[type=file]');
window.__overfull = { start: null, end: null };
input.addEventListener('change', () => { window.__overfull = { start: performance.now(), end: null }; });
new MutationObserver(() => {
  const w = window.__overfull;
  if (w.start !== null && w.end === null && document.querySelector('.qs-alert')) w.end = performance.now();
}).observe(document.body, { childList: true, subtree: true });
return true;
"""

OUTCOME = r"""
const w = window.__overfull;
const m = document.querySelector('.qs-alert__message');
return w.end === null || !m ? null : { ms: w.end - w.start, message: m.textContent };
"""


def overfull_files(folder):
    """(label, path, whether the 15 s and 1 GiB goals hold for it)."""
    codes = ",".join(f'{{"Symbol":"Q{i:07d}"}}' for i in range(OVERFULL_CODES))
    text = ('{"ConfigSymbols":[' + codes + "]}").encode()
    if len(text) != CAP - 1:
        raise RuntimeError(f"the codes' file has {len(text)} bytes, not {CAP - 1}")
    json_path = folder / "codes.json"
    json_path.write_bytes(text)
    zip_path = folder / "codes.zip"
    with zipfile.ZipFile(zip_path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("symbols.json", text)
    records = (CAP - len('{"ConfigSymbols":[]}') + 1) // 3
    empty = ('{"ConfigSymbols":[' + ",".join(["{}"] * records) + "]}").encode()
    empty_path = folder / "empty-records.json"
    empty_path.write_bytes(empty)
    return [(f"{OVERFULL_CODES:,} codes .json", json_path, True),
            (f"{OVERFULL_CODES:,} codes .zip", zip_path, True),
            (f"{records:,} empty records .json", empty_path, False)]


def overfull(label, path, goals):
    with harness.App(script_timeout_ms=600_000) as app:
        app.wait_loaded()
        app.reload_in("en")
        app.click_button("Settings", within="//nav")
        app.wait_element(css=".qs-symbols-panel .qs-sym-row[data-symbol]", timeout=20)
        app.execute(WATCH_IMPORT)
        pid = web_process(app)
        rests, peaks, times = [], [], []
        for _ in range(OVERFULL_RUNS):
            time.sleep(IDLE_S)
            rss = status_kib(pid, "VmRSS")
            rests.append(rss)
            (Path("/proc") / str(pid) / "clear_refs").write_text("5")
            app.send_keys(app.find(".qs-symbols-panel input[type=file]"), str(path))
            ok, r = harness.poll(lambda: app.execute(OUTCOME), 300, 0.05)
            if not ok or not r["message"].startswith("The file lists "):
                raise RuntimeError(f"{label}: the import ended in {r}")
            peaks.append((status_kib(pid, "VmHWM") - rss) * 1024)
            times.append(r["ms"])
            app.click_button("OK", within="//*[contains(@class,'q-modal')]")
        time.sleep(IDLE_S)
        rests.append(status_kib(pid, "VmRSS"))
    verdict = ""
    if goals:
        verdict = " ok" if max(peaks) < GIB and max(times) < 15_000 else " OVER"
    print(f"  {label:<27} {path.stat().st_size:>9} bytes: alert in median {statistics.median(times) / 1000:5.2f} s"
          f" (worst {max(times) / 1000:5.2f}); peak above rest median {statistics.median(peaks) / 2**20:6.0f} MiB"
          f" (worst {max(peaks) / 2**20:6.0f}){verdict}")
    print(f"  {'':<27} at rest before each run and after: " + " -> ".join(f"{k / 1024:.0f}" for k in rests) + " MiB")


def overfull_all():
    if OVERFULL_RUNS <= 0:
        return
    print(f"Files within the cap that list more symbols than the table can keep, in the settings page;"
          f" {OVERFULL_RUNS} runs each, {IDLE_S:g} s idle before each reading at rest")
    with tempfile.TemporaryDirectory(prefix="qiron-sym-overfull-") as tmp:
        for label, path, goals in overfull_files(Path(tmp)):
            overfull(label, path, goals)


def main():
    build = Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else harness.build_dir()
    os.environ["QIRON_BUILD_DIR"] = str(build)
    with harness.App(script_timeout_ms=600_000) as app:
        app.wait_loaded()
        print(f"{SYMBOLS} symbols; {REPS} runs after one warm-up, timed in the page; goal: import .zip at"
              f" most {GOAL}x JSON.parse")
        for encoding in ENCODINGS:
            bench(app, encoding)
        bombs(app)
    overfull_all()


if __name__ == "__main__":
    main()
