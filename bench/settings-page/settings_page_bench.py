"""The settings page with a broker's whole symbol table, in the real window
(figures, not pass/fail).

Input: the symbol import benchmark's generated export
(bench/symbol-import/generate.js), 2,000 symbols in a deflated ZIP. Set-up,
outside every clock: the export is imported and stored under "symbolDefs",
so the page opens on a table of 2,000 symbols and more. Each figure is timed
in the page, from the trader's action to the first animation frame after the
page shows its answer:

  open      a click on the shell's Settings entry (from the trades page)
            until the symbol table's rows are on screen: the stored table's
            read and the page's first render
  import    the archive handed to the symbols panel's file input until the
            success alert is on screen: reading, unpacking, merging into the
            table of 2,000, the write of the merged table and the render
  scroll    the table scrolled to a far place until the rows there are on
            screen

Usage (under an X server; bench/run.sh provides one):
    python3 bench/settings-page/settings_page_bench.py [build-dir]
Environment: QIRON_BENCH_SYMBOLS (default 2000), QIRON_BENCH_REPS (default 9).
"""

import base64
import os
import statistics
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path[:0] = [str(HERE.parents[1] / "tests" / "e2e"), str(HERE.parent / "symbol-import")]
import harness  # noqa: E402
from symbol_import_bench import archive  # noqa: E402  (the generated export, QIRON_BENCH_SYMBOLS)

REPS = int(os.environ.get("QIRON_BENCH_REPS", "9"))

SETUP = r"""
const done = arguments[arguments.length - 1];
(async () => {
  const zip = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
  window.__settingsBench = { zip };
  const api = window.QironMtSymbolImport;
  const r = await api.importFromFile(new File([zip], 'symbols.zip', { type: 'application/zip' }));
  const table = api.mergeIntoSymbolDefs(window.DEFAULT_SYMBOLS, r.symbols).symbols;
  if (!(await window.persistKey('symbolDefs', table))) throw new Error('the table was not stored');
  return table.length;
})().then(done, (e) => done({ failed: String(e && e.message || e) }));
"""

# Resolves with the milliseconds from `act` to the first frame after `ready`
# holds, polling between frames.
TIMED = r"""
const done = arguments[arguments.length - 1];
const name = arguments[0];
const $ = (css) => document.querySelector(css);
const nav = (page) => $('.qa-nav__item[data-page="' + page + '"]');
const rows = () => document.querySelectorAll('.qs-symbols-panel .qs-sym-rows [role="row"]').length;
const cases = {
  open: {
    before: async () => { nav('trades').click(); await until(() => $('.qt-page')); },
    act: () => nav('settings').click(),
    ready: () => rows() > 0,
  },
  import: {
    before: async () => { const b = $('.qs-alert .q-modal__footer button'); if (b) b.click(); await until(() => !$('.qs-alert')); },
    act: () => {
      const input = $('.qs-symbols-panel input[type="file"]');
      const dt = new DataTransfer();
      dt.items.add(new File([window.__settingsBench.zip], 'symbols.zip', { type: 'application/zip' }));
      input.files = dt.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));
    },
    ready: () => $('.qs-alert .qs-alert__content[data-type="success"]'),
  },
  scroll: {
    before: async () => { $('.qs-sym-scroll').scrollTop = 0; await until(() => $('[data-symbol="EURUSD"]')); },
    act: () => { const box = $('.qs-sym-scroll'); box.scrollTop = box.scrollHeight / 2; },
    ready: () => {
      const box = $('.qs-sym-scroll');
      const r = document.querySelector('.qs-sym-rows [role="row"]:last-child');
      return r && parseFloat(r.style.top) > box.scrollTop;
    },
  },
};
function frame() { return new Promise((r) => requestAnimationFrame(() => r())); }
async function until(check) {
  for (let i = 0; i < 20000; i++) { if (check()) return; await frame(); }
  throw new Error(name + ': the page never answered');
}
(async () => {
  const c = cases[name];
  await c.before();
  await frame();
  const t0 = performance.now();
  c.act();
  await until(c.ready);
  await frame();
  return { ms: performance.now() - t0, rows: rows() };
})().then(done, (e) => done({ failed: String(e && e.message || e) }));
"""


def timed(app, name):
    r = app.execute_async(TIMED, name)
    if "failed" in r:
        raise RuntimeError(r["failed"])
    return r


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else harness.REPO / "build").resolve()
    os.environ["QIRON_BUILD_DIR"] = str(build)
    with harness.App(script_timeout_ms=600_000) as app:
        app.wait_loaded()
        app.wait_for("return !!document.querySelector('.qt-page');", 60)
        stored = app.execute_async(SETUP, base64.b64encode(archive("utf-16")[0]).decode())
        if isinstance(stored, dict):
            raise RuntimeError(stored["failed"])
        print(f"settings page, symbol table of {stored} symbols; {REPS} runs after one warm-up,"
              " from the action to the first frame after the answer")
        for name in ("open", "import", "scroll"):
            runs = [timed(app, name) for _ in range(REPS + 1)][1:]
            ms = [r["ms"] for r in runs]
            print(f"  {name:<7} median {statistics.median(ms):7.1f} ms (best {min(ms):6.1f},"
                  f" worst {max(ms):6.1f}); rows rendered {runs[-1]['rows']}")


if __name__ == "__main__":
    main()
