// Generator of a MetaTrader symbol configuration export for the symbol
// import benchmark: N symbols with the forty-odd members a terminal writes
// per symbol (sessions as nested lists, numbers as numbers and some as text
// with a decimal comma, Persian and Latin descriptions), as UTF-16 LE text
// with a byte-order mark (the terminal's own) or as UTF-8 with a mark, packed
// as the one deflated entry of a ZIP archive that python3's zipfile writes
// after a readme entry.
//
//   node bench/symbol-import/generate.js [symbols] [out.zip] [utf-16|utf-8]
// writes the archive (default 2000 symbols, bench-symbols.zip, UTF-16) and
// prints its sizes. As a module: { configText(n), buildArchive(n, encoding) }.
'use strict';

const fs = require('node:fs');
const { buildZips } = require('../../tests/js/support/zip-fixtures');

const GROUPS = [
  // [path, base currencies, quote currencies, contract size, digits]
  ['Forex\\Majors', ['EUR', 'GBP', 'AUD', 'NZD', 'USD'], ['USD', 'JPY', 'CHF', 'CAD'], 100000, 5],
  ['Forex\\Crosses', ['EUR', 'GBP', 'CHF', 'CAD'], ['JPY', 'AUD', 'NZD', 'SEK'], 100000, 5],
  ['Metals\\Spot', ['XAU', 'XAG', 'XPT'], ['USD', 'EUR'], 100, 2],
  ['Indices\\Cash', ['US30', 'DE40', 'UK100', 'JP225'], ['USD', 'EUR', 'GBP', 'JPY'], 1, 1],
  ['Crypto', ['BTC', 'ETH', 'LTC'], ['USD', 'USDT'], 1, 2],
];

function session(day) {
  return { Day: day, Quote: [['00:05', '23:55']], Trade: [['00:05', '23:50']] };
}

// A broker's codes: the plain pair first, suffixed variants after it.
function symbol(i, taken) {
  const [path, bases, quotes, contract, digits] = GROUPS[i % GROUPS.length];
  const base = bases[i % bases.length];
  const quote = quotes[Math.floor(i / GROUPS.length) % quotes.length];
  let code = base + quote;
  if (taken.has(code)) code += '.' + i;
  taken.add(code);
  const point = Math.pow(10, -digits);
  return {
    Symbol: code,
    Description: i % 3 ? base + ' vs ' + quote + ' (' + i + ')' : 'نماد ' + base + ' در برابر ' + quote,
    Path: path + '\\' + code,
    Category: path.split('\\')[0],
    Exchange: '',
    ISIN: '',
    Basis: '',
    Digits: digits,
    Point: point,
    TickSize: i % 7 ? point : '',
    TickValue: i % 5 ? Number((point * contract).toFixed(6)) : String(point * contract).replace('.', ','),
    TickValueProfit: Number((point * contract).toFixed(6)),
    TickValueLoss: Number((point * contract).toFixed(6)),
    ContractSize: contract,
    VolumeMin: 0.01,
    VolumeMax: 500,
    VolumeStep: 0.01,
    VolumeLimit: 0,
    Spread: i % 4 ? 10 + (i % 30) : String(1.5 + (i % 7)).replace('.', ','),
    SpreadFloat: true,
    StopsLevel: 0,
    FreezeLevel: 0,
    CurrencyBase: base,
    CurrencyProfit: quote,
    CurrencyMargin: i % 2 ? base : quote,
    SwapMode: 1,
    SwapLong: -7.25 + (i % 11),
    SwapShort: 1.5 - (i % 5),
    Swap3Days: 3,
    MarginInitial: 0,
    MarginMaintenance: 0,
    MarginHedged: contract / 2,
    MarginCurrency: i % 2 ? base : quote,
    CalcMode: i % GROUPS.length,
    TradeMode: 4,
    TradeExeMode: 2,
    FillingMode: 3,
    ExpirationMode: 15,
    OrderMode: 127,
    StartTime: 0,
    ExpirationTime: 0,
    Sessions: [1, 2, 3, 4, 5].map(session),
    Select: i % 9 === 0,
  };
}

function configText(n) {
  const list = new Array(n);
  const taken = new Set();
  for (let i = 0; i < n; i++) list[i] = symbol(i, taken);
  return JSON.stringify({ Server: 'Demo-Server', Build: 4410, ConfigSymbols: list }, null, 2);
}

function encoded(text, encoding) {
  if (encoding === 'utf-8') return Buffer.concat([Buffer.from([0xEF, 0xBB, 0xBF]), Buffer.from(text, 'utf8')]);
  if (encoding === 'utf-16') return Buffer.concat([Buffer.from([0xFF, 0xFE]), Buffer.from(text, 'utf16le')]);
  throw new Error('encoding utf-16 or utf-8, not ' + encoding);
}

function buildArchive(n, encoding = 'utf-16') {
  const text = configText(n);
  const entry = encoded(text, encoding);
  const zip = buildZips({
    bench: { entries: [{ name: 'readme.txt', data: 'Symbols exported from the terminal.\r\n' },
      { name: 'symbols.json', data: entry }] },
  }).bench;
  return { text, entry, zip };
}

module.exports = { configText, buildArchive };

if (require.main === module) {
  const n = Number(process.argv[2] || 2000);
  const out = process.argv[3] || 'bench-symbols.zip';
  const encoding = process.argv[4] || 'utf-16';
  const { text, entry, zip } = buildArchive(n, encoding);
  fs.writeFileSync(out, zip);
  console.log(`${out}: ${n} symbols, JSON ${text.length} characters, ${encoding} entry ${entry.length} bytes,` +
    ` archive ${zip.length} bytes`);
}
