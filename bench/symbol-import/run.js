// Quick check of the symbol import in node + jsdom (not a test; the figures
// that count come from the real window: symbol_import_bench.py, whose cases
// this mirrors).
//
// The real module in a jsdom window with node's TextDecoder and
// DecompressionStream, over the generator's archive (2,000 symbols, one
// deflated entry after a readme), UTF-16 and UTF-8. Medians of N runs, in
// rotating order:
//   JSON.parse    JSON.parse of the inflated, decoded text (the floor)
//   import .zip   importFromFile(archive) + mergeIntoSymbolDefs into a table
//                 that holds half of the symbols already, with another
//                 contract size (goal: <= 3x floor)
//   inflate       DecompressionStream("deflate-raw") over the entry alone
//   TextDecoder   decoding the entry's bytes alone
// node's stream decompressor and UTF-16 decoder are far slower than the web
// view's, so the ratio here says little about the window's.
//
//   node bench/symbol-import/run.js [runs] [symbols]
'use strict';

const zlib = require('node:zlib');
const { performance } = require('node:perf_hooks');
const { loadPage } = require('../../tests/js/support/load-page');
const { buildArchive } = require('./generate');

const RUNS = Number(process.argv[2] || 11);
const SYMBOLS = Number(process.argv[3] || 2000);
const GOAL = 3;

function median(values) {
  const s = values.slice().sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

async function inflate(deflated) {
  const ds = new DecompressionStream('deflate-raw');
  const w = ds.writable.getWriter();
  w.write(deflated);
  w.close();
  const r = ds.readable.getReader();
  let bytes = 0;
  for (;;) {
    const x = await r.read();
    if (x.done) return bytes;
    bytes += x.value.byteLength;
  }
}

async function bench(api, window, encoding) {
  const { text, entry, zip } = buildArchive(SYMBOLS, encoding);
  const deflated = zlib.deflateRawSync(entry);
  const label = encoding === 'utf-8' ? 'utf-8' : 'utf-16le';
  const file = new File([zip], 'symbols.zip', { type: 'application/zip' });
  const first = await api.importFromFile(file);
  if (first.symbols.length !== SYMBOLS) throw new Error(`${first.symbols.length} symbols instead of ${SYMBOLS}`);
  const table = api.mergeIntoSymbolDefs([], first.symbols.slice(0, SYMBOLS / 2)).symbols
    .map((s, i) => Object.assign({}, s, { accountIds: ['acc-' + (i % 3)], contractSize: s.contractSize * 10 }));
  const cases = {
    'JSON.parse': () => window.JSON.parse(text).ConfigSymbols.length === SYMBOLS,
    'import .zip': async () => {
      const m = api.mergeIntoSymbolDefs(table, (await api.importFromFile(file)).symbols);
      return m.added === SYMBOLS / 2 && m.updated === SYMBOLS / 2;
    },
    'inflate': async () => (await inflate(deflated)) === entry.length,
    'TextDecoder': () => new TextDecoder(label).decode(entry).length === text.length,
  };
  const names = Object.keys(cases);
  const times = Object.fromEntries(names.map((n) => [n, []]));
  for (let run = 0; run <= RUNS; run++) {
    for (let k = 0; k < names.length; k++) {
      const name = names[(k + run) % names.length];
      const a = performance.now();
      if (!(await cases[name]())) throw new Error(`${name}: wrong answer`);
      if (run) times[name].push(performance.now() - a);   // run 0 warms up
    }
  }
  const floor = median(times['JSON.parse']);
  console.log(`${encoding}: archive ${zip.length} bytes, entry ${entry.length} bytes (${text.length} characters)`);
  for (const name of names) {
    const m = median(times[name]);
    let line = `  ${name.padEnd(12)} ${m.toFixed(1).padStart(7)} ms`;
    if (name !== 'JSON.parse') line += `  ratio ${(m / floor).toFixed(2)}x`;
    if (name === 'import .zip') line += m / floor <= GOAL ? ' ok' : ' OVER';
    console.log(line);
  }
}

async function main() {
  const { window } = loadPage({
    only: ['08s-mt-symbol-import'],
    before(w) {
      w.TextDecoder = TextDecoder;
      w.DecompressionStream = DecompressionStream;
    },
  });
  console.log(`${SYMBOLS} symbols, medians of ${RUNS} runs (node ${process.version}, jsdom); goal: import .zip <= ${GOAL}x JSON.parse`);
  for (const encoding of ['utf-16', 'utf-8']) await bench(window.QironMtSymbolImport, window, encoding);
  window.close();
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
