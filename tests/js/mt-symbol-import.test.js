// MetaTrader symbol configuration import over the real module: decoding,
// parsing, mapping, merging, the ZIP reader over real archives written by
// python3's zipfile, the web platform's own decompressor and text decoder,
// and the user's messages in both languages.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./support/load-page');
const { buildZips } = require('./support/zip-fixtures');

const MODULES = ['01a-i18n-dicts', '01a-i18n-dicts-fa', '01b-i18n-loader', '08s-mt-symbol-import'];
const plain = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
const show = (v) => (v instanceof Uint8Array ? `bytes[${Array.from(v.subarray(0, 24)).join(',')}${v.length > 24 ? ',…' : ''}]` : JSON.stringify(v));

// decompressor: the DecompressionStream class the web view offers, or null
// for a web view without one.
function openPage(decompressor = DecompressionStream) {
  const { window } = loadPage({
    only: MODULES,
    before(w) {
      w.TextDecoder = TextDecoder;
      if (decompressor) w.DecompressionStream = decompressor;
    },
  });
  return window;
}

let win;
let api;
test.before(() => {
  win = openPage();
  api = win.QironMtSymbolImport;
});
test.after(() => win.close());

const utf8 = (s) => new Uint8Array(Buffer.from(s, 'utf8'));
const utf16le = (s, bom) => new Uint8Array(Buffer.concat([Buffer.from(bom ? [0xFF, 0xFE] : []), Buffer.from(s, 'utf16le')]));
function utf16be(s) {
  const le = Buffer.from(s, 'utf16le');
  const be = Buffer.alloc(le.length + 2);
  be[0] = 0xFE; be[1] = 0xFF;
  for (let i = 0; i < le.length; i += 2) { be[i + 2] = le[i + 1]; be[i + 3] = le[i]; }
  return new Uint8Array(be);
}
// The bytes as a view into the middle of a larger buffer.
function framed(bytes) {
  const whole = new Uint8Array(bytes.length + 4).fill(0x78);
  whole.set(bytes, 2);
  return whole.subarray(2, 2 + bytes.length);
}
const withUtf8Bom = (s) => new Uint8Array(Buffer.concat([Buffer.from([0xEF, 0xBB, 0xBF]), Buffer.from(s, 'utf8')]));

async function rejection(promise) {
  try {
    const value = await promise;
    return { resolved: plain(value) };
  } catch (e) {
    return { error: e };
  }
}

function setLang(w, lang) {
  w.__qironLang = lang;
}

// ---------------------------------------------------------------------------

test('the API object has exactly its members; the helpers are plain globals', () => {
  assert.deepEqual(Object.keys(api).sort(), ['decodeConfigBuffer', 'importFromFile', 'importKeys', 'mapAll',
    'mapMtSymbol', 'mergeIntoSymbolDefs', 'parseArrayBuffer', 'parseConfigJsonText', 'parseText', 'version']);
  assert.equal(api.version, '1.0.0');
  assert.deepEqual(plain(api.importKeys), ['Symbol', 'Digits', 'Point', 'TickValue', 'TickSize', 'ContractSize',
    'CurrencyBase', 'CurrencyProfit', 'CurrencyMargin', 'Spread', 'Description', 'Path', 'Category']);
  assert.equal(typeof win.mtSymbolImportErrorText, 'function');
  assert.equal(typeof win.symbolKey, 'function');
});

test('symbolKey: upper case, only A-Z and 0-9', () => {
  const cases = [
    ['EURUSD', 'EURUSD'], ['eurusd', 'EURUSD'], ['EUR/USD', 'EURUSD'], [' xau-usd.m ', 'XAUUSDM'],
    ['US30_cash', 'US30CASH'], ['dax40€', 'DAX40'], ['طلا', ''], ['', ''], ['///', ''],
    [null, ''], [undefined, ''], [500, '500'], ['straße', 'STRASSE'],
  ];
  for (const [code, want] of cases) assert.equal(win.symbolKey(code), want, `symbolKey(${show(code)})`);
});

test('decoding: byte-order marks, the zero-byte rule, replacement of invalid sequences', () => {
  const text = '{"Symbol":"EURUSD","Description":"یورو"}';
  const mixed = (zeros) => {
    // 64 bytes: `zeros` zero bytes, the rest ASCII letters.
    const b = new Uint8Array(64).fill(0x41);
    for (let i = 0; i < zeros; i++) b[i * 3 + 1] = 0;
    return b;
  };
  const big = new Uint8Array(200).fill(0x7A);
  const cases = [
    ['UTF-16 LE without mark', utf16le(text, false), text],
    ['UTF-16 LE with mark', utf16le(text, true), text],
    ['UTF-16 BE with mark', utf16be(text), text],
    ['UTF-8 with mark', withUtf8Bom(text), text],
    ['UTF-8 without mark', utf8(text), text],
    ['invalid UTF-8', new Uint8Array([0x7B, 0xFF, 0xC3, 0x7D]), '{\uFFFD\uFFFD}'],
    ['UTF-16 LE of odd length', new Uint8Array([0xFF, 0xFE, 0x41, 0x00, 0x42]), 'A\uFFFD'],
    ['lone surrogate in UTF-16', new Uint8Array([0xFF, 0xFE, 0x00, 0xD8, 0x41, 0x00]), '\uFFFDA'],
    ['one byte', new Uint8Array([0x78]), 'x'],
    ['one zero byte', new Uint8Array([0x00]), '\u0000'],
    ['no bytes', new Uint8Array(0), ''],
    ['null', null, ''],
    ['19 zeros in 64 bytes (29.7 %): UTF-8', mixed(19), Buffer.from(mixed(19)).toString('latin1')],
    ['20 zeros in 64 bytes (31.3 %): UTF-16 LE', mixed(20), Buffer.from(mixed(20)).toString('utf16le')],
    ['only the first 64 bytes count', Buffer.concat([Buffer.from(mixed(19)), Buffer.alloc(64)]),
      Buffer.concat([Buffer.from(mixed(19)), Buffer.alloc(64)]).toString('latin1')],
    ['a view into a larger buffer', framed(utf8(text)), text],
    ['an ArrayBuffer', utf16le(text, true).slice().buffer, text],
    ['a DataView', new DataView(big.buffer, 190, 10), 'zzzzzzzzzz'],
  ];
  for (const [name, input, want] of cases) {
    assert.equal(api.decodeConfigBuffer(input), want, `${name}: ${show(input)}`);
  }
});

test('parsing: where the symbol list is found, and the three errors', () => {
  const A = { Symbol: 'A' };
  const B = { Symbol: 'B' };
  const cases = [
    // [text, list or error code]
    ['', 'empty_config'],
    [' \n\t ', 'empty_config'],
    ['\uFEFF  \r\n', 'empty_config'],
    [null, 'empty_config'],
    ['{', 'invalid_json'],
    ['PK\u0003\u0004\u0014\u0000', 'invalid_json'],
    ["{'Symbol':'A'}", 'invalid_json'],
    ['[]', 'no_symbols'],
    ['[{"Symbol":"A"}]', 'no_symbols'],
    ['"EURUSD"', 'no_symbols'],
    ['null', 'no_symbols'],
    ['{}', 'no_symbols'],
    ['{"Other":[{"Symbol":"A"}]}', 'no_symbols'],
    ['{"ConfigSymbols":null,"configSymbols":false,"Symbols":0,"symbols":""}', 'no_symbols'],
    ['{"ConfigSymbols":[]}', []],
    ['{"ConfigSymbols":[],"Symbols":[{"Symbol":"B"}]}', []],
    ['{"ConfigSymbols":[{"Symbol":"A"}],"Symbols":[{"Symbol":"B"}]}', [A]],
    ['{"configSymbols":[{"Symbol":"A"}]}', [A]],
    ['{"Symbols":[{"Symbol":"A"}]}', [A]],
    ['{"symbols":[{"Symbol":"A"},{"Symbol":"B"}]}', [A, B]],
    ['{"ConfigSymbols":null,"Symbols":[{"Symbol":"B"}]}', [B]],
    ['{"ConfigSymbols":false,"symbols":[{"Symbol":"B"}]}', [B]],
    ['{"ConfigSymbols":0,"configSymbols":"","Symbols":[{"Symbol":"B"}]}', [B]],
    ['{"Symbols":{"Symbol":"A"}}', [A]],
    ['{"Symbols":"EURUSD"}', ['EURUSD']],
    ['{"Symbol":"A","ContractSize":100}', [{ Symbol: 'A', ContractSize: 100 }]],
    ['{"symbol":"a"}', [{ symbol: 'a' }]],
    ['{"Symbol":null}', [{ Symbol: null }]],
    ['{"Symbols":[{"Symbol":"A"}],"Symbol":"Z"}', [A]],
    ['\uFEFF {"Symbols":[{"Symbol":"A"}]} \n', [A]],
  ];
  for (const [text, want] of cases) {
    let got;
    try { got = plain(api.parseConfigJsonText(text)); } catch (e) { got = e.message; }
    assert.deepEqual(got, want, `parseConfigJsonText(${show(text)})`);
  }
});

test('mapping: every field of a mapped symbol', () => {
  const base = { name: 'X', note: 'Imported from MetaTrader symbol config', market: '', contractSize: 1, tickSize: null,
    tickValue: null, digits: '', spread: '', quoteCurrency: 'USD', source: 'metatrader-config' };
  const x = (o) => Object.assign({ symbol: 'X' }, base, o);
  const cases = [
    // [raw symbol object, mapped symbol or null]
    [{ Symbol: ' eurusd ', Description: ' Euro vs US Dollar ', Path: 'Forex\\Majors\\EURUSD', ContractSize: 100000,
      TickSize: 0.00001, TickValue: 1, Point: 0.001, Digits: 5, Spread: 12, CurrencyBase: 'EUR',
      CurrencyProfit: 'USD', CurrencyMargin: 'EUR' },
    { symbol: 'EURUSD', name: 'Euro vs US Dollar', note: 'MT: Euro vs US Dollar', market: 'Forex', contractSize: 100000,
      tickSize: 0.00001, tickValue: 1, digits: 5, spread: 12, quoteCurrency: 'USD', source: 'metatrader-config' }],
    [{ Symbol: 'XAUUSD', ContractSize: 100 }, Object.assign({}, base, { symbol: 'XAUUSD', name: 'XAUUSD', contractSize: 100 })],
    [{ symbol: ' gbpusd ' }, Object.assign({}, base, { symbol: 'GBPUSD', name: 'gbpusd' })],
    [{ Symbol: '', symbol: 'b' }, Object.assign({}, base, { symbol: 'B', name: 'b' })],
    [{ Symbol: 500 }, Object.assign({}, base, { symbol: '500', name: '500' })],
    // tick size: TickSize, else Point
    [{ Symbol: 'X', Point: 0.01 }, x({ tickSize: 0.01 })],
    [{ Symbol: 'X', point: '0,5' }, x({ tickSize: 0.5 })],
    [{ Symbol: 'X', TickSize: 0.25, Point: 0.01 }, x({ tickSize: 0.25 })],
    [{ Symbol: 'X', TickSize: '', Point: 0.01 }, x({ tickSize: 0.01 })],
    [{ Symbol: 'X', TickSize: 'n/a', point: 0.1 }, x({ tickSize: 0.1 })],
    [{ Symbol: 'X', tickSize: 0.2, Point: 0.01 }, x({ tickSize: 0.2 })],
    // numbers: capitalised, else lower camel case; text with a decimal comma
    [{ Symbol: 'X', ContractSize: 10, contractSize: 20 }, x({ contractSize: 10 })],
    [{ Symbol: 'X', ContractSize: 'x', contractSize: '20' }, x({ contractSize: 20 })],
    [{ Symbol: 'X', contractSize: ' 1000 ', tickValue: '0,1', TickValue: null }, x({ contractSize: 1000, tickValue: 0.1 })],
    [{ Symbol: 'X', ContractSize: 'Infinity' }, x({})],
    [{ Symbol: 'X', ContractSize: true, TickValue: {}, TickSize: [] }, x({})],
    // figures that are not sound count as missing: contract size, tick size
    // and tick value above 0, digits (rounded) 0 to 10, spread 0 or more
    [{ Symbol: 'X', ContractSize: '   ' }, x({})],
    [{ Symbol: 'X', ContractSize: 0 }, x({})],
    [{ Symbol: 'X', ContractSize: '1e309', TickSize: 'abc', TickValue: -1, Digits: 1e300, Spread: -0.5 }, x({})],
    [{ Symbol: 'X', ContractSize: 1e300, TickSize: 1e-300, TickValue: Number.MIN_VALUE }, x({ contractSize: 1e300, tickSize: 1e-300, tickValue: Number.MIN_VALUE })],
    [{ Symbol: 'X', ContractSize: -100000, contractSize: 100 }, x({ contractSize: 100 })],
    [{ Symbol: 'X', TickSize: -0.01, Point: 0.001 }, x({ tickSize: 0.001 })],
    [{ Symbol: 'X', TickSize: 0, Point: 0 }, x({})],
    [{ Symbol: 'X', TickValue: 0, tickValue: '2,5' }, x({ tickValue: 2.5 })],
    [{ Symbol: 'X', Digits: 10.4 }, x({ digits: 10 })],
    [{ Symbol: 'X', Digits: 10.5 }, x({})],
    [{ Symbol: 'X', Digits: -0.4 }, x({})],
    [{ Symbol: 'X', Digits: -0.6 }, x({})],
    [{ Symbol: 'X', Digits: 'Infinity' }, x({})],
    [{ Symbol: 'X', Spread: -1, spread: 3 }, x({ spread: 3 })],
    [{ Symbol: 'X', Spread: '1e309' }, x({})],
    [{ Symbol: 'X', Digits: 4.6 }, x({ digits: 5 })],
    [{ Symbol: 'X', Digits: 4.4 }, x({ digits: 4 })],
    [{ Symbol: 'X', Digits: 2.5 }, x({ digits: 3 })],
    [{ Symbol: 'X', digits: '3' }, x({ digits: 3 })],
    [{ Symbol: 'X', Spread: '12,5' }, x({ spread: 12.5 })],
    [{ Symbol: 'X', Spread: ' 7 ' }, x({ spread: 7 })],
    [{ Symbol: 'X', Spread: '1,2,5' }, x({})],
    [{ Symbol: 'X', spread: 0 }, x({ spread: 0 })],
    // quote currency
    [{ Symbol: 'X', CurrencyProfit: '', CurrencyMargin: 'EUR' }, x({ quoteCurrency: 'EUR' })],
    [{ Symbol: 'X', CurrencyProfit: '   ', CurrencyMargin: 'EUR' }, x({ quoteCurrency: 'USD' })],
    [{ Symbol: 'X' }, x({ quoteCurrency: 'USD' })],
    [{ Symbol: 'X', CurrencyProfit: ' JPY ', CurrencyMargin: 'EUR', CurrencyBase: 'GBP' }, x({ quoteCurrency: 'JPY' })],
    [{ Symbol: 'X', CurrencyBase: 'CHF' }, x({ quoteCurrency: 'CHF' })],
    [{ Symbol: 'X', CurrencyProfit: null, CurrencyMargin: '', CurrencyBase: 'CAD' }, x({ quoteCurrency: 'CAD' })],
    // market
    [{ Symbol: 'X', Path: 'Forex\\Majors\\EURUSD' }, x({ market: 'Forex' })],
    [{ Symbol: 'X', Path: '\\Forex\\Majors' }, x({ market: '' })],
    [{ Symbol: 'X', Path: ' Metals/Spot/XAUUSD ' }, x({ market: 'Metals' })],
    [{ Symbol: 'X', Path: 'Indices' }, x({ market: 'Indices' })],
    [{ Symbol: 'X', Category: 'Crypto' }, x({ market: 'Crypto' })],
    [{ Symbol: 'X', Path: 'Stocks\\US', Category: 'Crypto' }, x({ market: 'Stocks' })],
    [{ Symbol: 'X', Path: '', Category: 'Crypto' }, x({ market: 'Crypto' })],
    // description
    [{ Symbol: 'X', Description: '   ' }, x({})],
    [{ Symbol: 'X', Description: 'طلا' }, x({ name: 'طلا', note: 'MT: طلا' })],
    // no symbol
    [{ Description: 'no code' }, null],
    [{ Symbol: '   ' }, null],
    [{ Symbol: null, symbol: '' }, null],
    [{ Symbol: true }, null],
    [Object.create({ Symbol: 'INHERITED' }), null],
    [null, null],
    ['EURUSD', null],
    [5, null],
    [[{ Symbol: 'A' }], null],
  ];
  for (const [raw, want] of cases) {
    assert.deepEqual(plain(api.mapMtSymbol(raw)), want, `mapMtSymbol(${show(raw)})`);
  }
});

test('mapAll keeps order and leaves out what maps to nothing; parseText and parseArrayBuffer chain them', () => {
  const list = [{ Symbol: 'b' }, null, {}, { Symbol: 'A' }, 'x', { symbol: 'c', Digits: 2 }];
  assert.deepEqual(plain(api.mapAll(list).map((m) => m.symbol)), ['B', 'A', 'C']);
  for (const v of [null, undefined, {}, 'x']) assert.deepEqual(plain(api.mapAll(v)), [], `mapAll(${show(v)})`);

  const doc = JSON.stringify({ ConfigSymbols: [{ Symbol: 'EURUSD', ContractSize: 100000 }, { Description: 'x' }, { Symbol: 'US30', Path: 'Indices\\US' }] });
  const cases = [
    ['parseText', () => api.parseText(doc)],
    ['parseArrayBuffer UTF-16 LE', () => api.parseArrayBuffer(utf16le(doc, false).slice().buffer)],
    ['parseArrayBuffer UTF-8 + mark', () => api.parseArrayBuffer(withUtf8Bom(doc))],
  ];
  for (const [name, run] of cases) {
    const got = run();
    assert.deepEqual(plain(got.map((m) => [m.symbol, m.contractSize, m.market])), [['EURUSD', 100000, ''], ['US30', 1, 'Indices']], name);
  }
  assert.deepEqual(plain(api.parseText('{"Symbols":[{"Description":"x"}]}')), []);
  assert.throws(() => api.parseArrayBuffer(utf8('{')), /^Error: invalid_json$/);
});

// Figures written as text, for the mapping and the merge alike: a plain
// decimal number (sign, digits, one decimal point or the first comma, an
// exponent) or nothing. A stored EURUSD with every figure set keeps the
// figure a text does not give.
const FIGURE_STORED = () => ({ id: 'sym-1', symbol: 'EURUSD', contractSize: 50000, tickSize: 0.0001, tickValue: 10, digits: 3,
  spread: 7, accountIds: ['acc-1'] });
const MISSING = { contractSize: 1, tickSize: null, tickValue: null, digits: '', spread: '' };
const FIGURE_TEXTS = [
  // [field of the file, its text, mapped value (undefined: missing)]
  ['Spread', '   ', undefined],
  ['Spread', '', undefined],
  ['Spread', '\t9\n', 9],
  ['TickValue', '0x10', undefined],
  ['TickSize', '0b1', undefined],
  ['ContractSize', '0o7', undefined],
  ['Digits', '0x3', undefined],
  ['Digits', '-0.4', undefined],
  ['Digits', '-3', undefined],
  ['Digits', '-0', 0],
  ['Digits', ' 4.5 ', 5],
  ['TickValue', '1e3', 1000],
  ['TickValue', '1E-3', 0.001],
  ['Spread', '12,5', 12.5],
  ['Spread', '+4', 4],
  ['ContractSize', '.5', 0.5],
  ['ContractSize', '100000.', 100000],
  ['ContractSize', '1 000', undefined],
  ['ContractSize', '1_000', undefined],
  ['ContractSize', '100,000.5', undefined],
  ['Spread', '1,2,5', undefined],
  ['Spread', 'Infinity', undefined],
  ['Spread', '1e309', undefined],
  ['Spread', '\u0663', undefined],
  ['TickSize', '.', undefined],
  ['TickSize', 'e5', undefined],
  ['TickSize', '5e', undefined],
];
const FIELD = { Spread: 'spread', TickValue: 'tickValue', TickSize: 'tickSize', ContractSize: 'contractSize', Digits: 'digits' };

test('figures written as text: a plain decimal number, else missing, in the mapping and the merge', () => {
  for (const [name, text, want] of FIGURE_TEXTS) {
    const label = `${name}: ${show(text)}`;
    const field = FIELD[name];
    const m = api.mapMtSymbol({ Symbol: 'eurusd', [name]: text });
    assert.equal(m[field], want === undefined ? MISSING[field] : want, label);
    // The lower-camel-case value stands in for a capitalised one that is missing.
    const camel = api.mapMtSymbol({ Symbol: 'X', [name]: text, [field]: '2' });
    assert.equal(camel[field], want === undefined ? 2 : want, label + ' beside a lower-camel-case 2');

    const before = FIGURE_STORED();
    const r = api.mergeIntoSymbolDefs([before], [m]);
    assert.deepEqual([r.added, r.updated], [0, want === undefined ? 0 : 1], label);
    assert.equal(r.symbols[0][field], want === undefined ? before[field] : want, label + ': in the table');
    if (want === undefined) assert.equal(r.symbols[0], before, label + ': the stored entry itself');
  }
  // A stored figure written as text equals an imported number only when the
  // text reads as that number by the same rule.
  for (const [field, storedText, imported, updated] of [
    ['tickValue', '0x10', 16, 1], ['spread', '   ', 0, 1], ['spread', '12,5', 12.5, 0], ['tickValue', '1e3', 1000, 0],
  ]) {
    const before = Object.assign(FIGURE_STORED(), { [field]: storedText });
    const r = api.mergeIntoSymbolDefs([before], [{ symbol: 'EURUSD', [field]: imported }]);
    assert.deepEqual([r.updated, r.symbols[0][field]], [updated, updated ? imported : storedText], `stored ${show(storedText)}`);
  }
});

// ---------------------------------------------------------------------------
// Merging

const stored = () => [
  { id: 'sym-1', symbol: 'EURUSD', name: 'Euro', note: 'mine', market: 'FX', contractSize: 50000, tickSize: 0.0001,
    tickValue: 10, digits: 4, spread: 2, quoteCurrency: 'USD', source: 'manual', accountIds: ['acc-1', 'acc-2'], color: 'blue' },
  { id: 'sym-2', symbol: 'XAU/USD', name: 'Gold', note: '', market: 'Metals', contractSize: 100, tickSize: 0.01,
    tickValue: 1, digits: 2, spread: '', quoteCurrency: 'USD', source: 'manual', accountIds: [] },
];
const mapped = (raw) => api.mapMtSymbol(raw);

test('merge: matched symbols are updated in place, keeping id, accounts and other fields', () => {
  const before = stored();
  const snapshot = plain(before);
  const imported = [
    mapped({ Symbol: 'eurusd', Description: 'Euro vs Dollar', TickSize: 0.00001 }),
    mapped({ Symbol: 'xauusd', Path: '', CurrencyProfit: 'USD', Spread: 30, Digits: '' }),
  ];
  const r = api.mergeIntoSymbolDefs(before, imported);
  assert.deepEqual(plain(before), snapshot, 'the stored table is not touched');
  assert.equal(r.added, 0);
  assert.equal(r.updated, 2);
  assert.deepEqual(plain(r.symbols), [
    // The contract size the file does not carry stays; so do the name and
    // note of a symbol without a description.
    { id: 'sym-1', symbol: 'EURUSD', name: 'Euro vs Dollar', note: 'MT: Euro vs Dollar', market: 'FX', contractSize: 50000,
      tickSize: 0.00001, tickValue: 10, digits: 4, spread: 2, quoteCurrency: 'USD', source: 'metatrader-config',
      accountIds: ['acc-1', 'acc-2'], color: 'blue' },
    { id: 'sym-2', symbol: 'XAUUSD', name: 'Gold', note: '', market: 'Metals',
      contractSize: 100, tickSize: 0.01, tickValue: 1, digits: 2, spread: 30, quoteCurrency: 'USD',
      source: 'metatrader-config', accountIds: [] },
  ]);
  assert.notEqual(r.symbols[0], before[0], 'an updated entry is a copy');
});

test('merge: which imported values replace stored ones, and when a symbol counts as updated', () => {
  const one = () => [{ id: 'sym-9', symbol: 'US30', name: 'Dow', note: 'n', market: 'Indices', contractSize: 5, tickSize: 1,
    tickValue: 5, digits: 1, spread: 3, quoteCurrency: 'USD', source: 'manual', accountIds: ['a'] }];
  const kept = { name: 'Dow', note: 'n', market: 'Indices', contractSize: 5, tickSize: 1, tickValue: 5, digits: 1, spread: 3,
    quoteCurrency: 'USD', source: 'manual' };
  const cases = [
    // [imported record (not through mapping), fields expected after the merge, updated]
    [{ symbol: 'us30' }, { symbol: 'us30', name: 'Dow', contractSize: 5, digits: 1, spread: 3, source: 'manual' }, 1],
    [{ symbol: 'US30', name: '', note: null, market: '', quoteCurrency: '', source: '' }, kept, 0],
    [{ symbol: 'US30', contractSize: null, tickSize: null, tickValue: null }, kept, 0],
    [{ symbol: 'US30', contractSize: 0, tickSize: 0, tickValue: 0 }, kept, 0],
    [{ symbol: 'US30', contractSize: -1, tickSize: Infinity, tickValue: NaN, digits: 11, spread: -2 }, kept, 0],
    [{ symbol: 'US30', contractSize: '10', digits: 2.5, spread: '7' }, kept, 0],
    [{ symbol: 'US30', digits: -1 }, kept, 0],
    [{ symbol: 'US30', digits: '', spread: null }, kept, 0],
    [{ symbol: 'US30', digits: 0, spread: 0 }, { digits: 0, spread: 0, source: 'manual' }, 1],
    [{ symbol: 'US30', digits: 10, contractSize: 1e300 }, { digits: 10, contractSize: 1e300 }, 1],
    [{ symbol: 'US30', name: 'Wall St', market: 'Cash', quoteCurrency: 'EUR', extra: 'not taken' },
      { name: 'Wall St', market: 'Cash', quoteCurrency: 'EUR', extra: undefined, id: 'sym-9' }, 1],
    [{ symbol: 'US30', id: 'other', accountIds: ['z'] }, { id: 'sym-9', accountIds: ['a'] }, 0],
    // The same values as stored: nothing changes, not even the source.
    [{ symbol: 'US30', name: 'Dow', contractSize: 5, tickSize: 1, digits: 1, source: 'metatrader-config' }, kept, 0],
    [{ symbol: 'US30', tickValue: 6, source: 'metatrader-config' }, { tickValue: 6, source: 'metatrader-config', contractSize: 5 }, 1],
  ];
  for (const [imp, want, updated] of cases) {
    const before = one();
    const r = api.mergeIntoSymbolDefs(before, [imp]);
    assert.equal(r.updated, updated, show(imp));
    assert.equal(r.added, 0, show(imp));
    assert.equal(r.symbols.length, 1, show(imp));
    if (!updated) assert.equal(r.symbols[0], before[0], `${show(imp)}: the entry itself, unchanged`);
    for (const [k, v] of Object.entries(want)) assert.deepEqual(plain(r.symbols[0][k]), v, `${show(imp)} -> ${k}`);
  }

  // Stored figures written as text equal the same imported numbers.
  const asText = [{ id: 'sym-3', symbol: 'EURUSD', contractSize: '100000', tickSize: '0,00001', tickValue: ' 1 ', digits: '5', spread: '' }];
  const t = api.mergeIntoSymbolDefs(asText, [{ symbol: 'EURUSD', contractSize: 100000, tickSize: 0.00001, tickValue: 1, digits: 5 }]);
  assert.equal(t.updated, 0);
  assert.equal(t.symbols[0], asText[0]);
});

test('merge: the defaults fill only symbols new to the table; the same file twice updates nothing', () => {
  // A configuration that names a stored symbol with no figure, or only with
  // figures that are not sound, changes nothing of it.
  const doc = JSON.stringify({ ConfigSymbols: [
    { Symbol: 'EURUSD' },
    { Symbol: 'xauusd', ContractSize: '1e309', TickSize: 'abc', TickValue: -1, Digits: 1e300, Spread: -3, CurrencyProfit: '  ' },
    { Symbol: 'GBPJPY', ContractSize: 'abc', Digits: 1e300 },
  ] });
  const before = stored();
  const first = api.mergeIntoSymbolDefs(before, api.parseText(doc));
  assert.deepEqual([first.added, first.updated], [1, 1]);
  assert.deepEqual(plain(first.symbols[0]), plain(before[0]), 'EURUSD as stored');
  // Only the code's spelling of the gold entry changes.
  assert.deepEqual(plain(first.symbols[1]), Object.assign(plain(before[1]), { symbol: 'XAUUSD', source: 'metatrader-config' }));
  const gbp = first.symbols[2];
  assert.deepEqual([gbp.symbol, gbp.name, gbp.note, gbp.contractSize, gbp.tickSize, gbp.tickValue, gbp.digits, gbp.spread, gbp.quoteCurrency],
    ['GBPJPY', 'GBPJPY', 'Imported from MetaTrader symbol config', 1, null, null, '', '', 'USD']);

  const full = JSON.stringify({ ConfigSymbols: [
    { Symbol: 'EURUSD', Description: 'Euro', ContractSize: 100000, TickSize: 0.00001, TickValue: 1, Digits: 5, Spread: 1,
      CurrencyProfit: 'USD', Path: 'Forex\\Majors' },
    { Symbol: 'US30', ContractSize: 1, TickSize: 0.1, TickValue: 0.1, Digits: 1 },
    { Symbol: 'us30', Digits: 2 },
  ] });
  const once = api.mergeIntoSymbolDefs(before, api.parseText(full));
  assert.deepEqual([once.added, once.updated], [1, 1], 'a code twice in one file: added once, not also updated');
  assert.equal(once.symbols[2].digits, 2);
  const twice = api.mergeIntoSymbolDefs(once.symbols, api.parseText(full));
  assert.deepEqual([twice.added, twice.updated], [0, 0]);
  assert.deepEqual(plain(twice.symbols), plain(once.symbols));
});

test('merge: new symbols, repeated codes, shared keys, empty keys and tables that are no list', () => {
  const r = api.mergeIntoSymbolDefs(stored(), [
    mapped({ Symbol: 'GBPJPY' }), mapped({ Symbol: 'gbpjpy', ContractSize: 1000 }), { symbol: '' }, { symbol: '/.' }, null,
  ]);
  // Added once; its second mention changes the new entry, which had no
  // stored values to update.
  assert.equal(r.added, 1);
  assert.equal(r.updated, 0);
  assert.equal(r.symbols.length, 3);
  const g = r.symbols[2];
  assert.match(g.id, /^sym-\d+-\d{1,4}$/);
  assert.deepEqual(plain(g.accountIds), []);
  assert.equal(g.symbol, 'GBPJPY');
  assert.equal(g.name, 'GBPJPY', 'the generic name of the first mention: a default never replaces a value');
  assert.equal(g.contractSize, 1000);

  const shared = [{ id: 'a', symbol: 'EUR/USD', name: 'first' }, { id: 'b', symbol: 'eurusd', name: 'second' }, { id: 'c', symbol: '---' }];
  const s = api.mergeIntoSymbolDefs(shared, [mapped({ Symbol: 'EURUSD', Description: 'new' })]);
  assert.deepEqual(plain(s.symbols), [shared[0], Object.assign({}, shared[1], s.symbols[1], { id: 'b' }), shared[2]]);
  assert.equal(s.symbols[1].name, 'new');
  assert.equal(s.symbols[0].name, 'first');

  for (const table of [null, undefined, {}, 'x', 7]) {
    const m = api.mergeIntoSymbolDefs(table, [mapped({ Symbol: 'A' })]);
    assert.deepEqual([m.added, m.updated, m.symbols.length], [1, 0, 1], `table ${show(table)}`);
  }
  for (const imported of [null, {}, 'A']) {
    const m = api.mergeIntoSymbolDefs(stored(), imported);
    assert.deepEqual([m.added, m.updated, m.symbols.length], [0, 0, 2], `imported ${show(imported)}`);
  }
});

test('merge: codes that cannot be stored are skipped and counted by their reason; the codes listed are those added or updated', () => {
  const B64 = 'B'.repeat(64);
  const X64 = 'X' + '\u{1F600}'.repeat(63);   // 64 characters in 127 UTF-16 units
  const imported = [
    mapped({ Symbol: 'طلا' }),
    mapped({ Symbol: 'A'.repeat(65) }),
    mapped({ Symbol: '  ' + B64 + '  ' }),
    mapped({ Symbol: X64 }),
    mapped({ Symbol: 'Y' + '\u{1F600}'.repeat(64) }),
    mapped({ Symbol: 'Z'.repeat(20000) }),
    { symbol: '' }, { symbol: '/.' }, { symbol: ' ' + 'C'.repeat(65) + ' ' },
    mapped({ Symbol: 'eurusd', TickValue: 2 }),
    mapped({ Symbol: 'GBPJPY' }), mapped({ Symbol: 'gbpjpy', Digits: 3 }),
    // Changed and changed back: not updated, not listed.
    mapped({ Symbol: 'xauusd', Digits: 5 }), mapped({ Symbol: 'XAU/USD', Digits: 2 }),
  ];
  const before = stored();
  const r = api.mergeIntoSymbolDefs(before, imported);
  assert.deepEqual(plain(r.skipped), { noKey: 3, tooLong: 4, control: 0, maxCodeLength: 64 });
  assert.deepEqual([r.added, r.updated], [3, 1]);
  assert.deepEqual(plain(r.codes), [B64, X64, 'EURUSD', 'GBPJPY']);
  assert.deepEqual(r.symbols.map((x) => x.symbol), ['EURUSD', 'XAU/USD', B64, X64, 'GBPJPY']);
  assert.equal(r.symbols[1], before[1]);

  const none = api.mergeIntoSymbolDefs(before, [mapped({ Symbol: 'EURUSD', ContractSize: 50000, Digits: 4 })]);
  assert.deepEqual([none.added, none.updated, plain(none.codes), plain(none.skipped)],
    [0, 0, [], { noKey: 0, tooLong: 0, control: 0, maxCodeLength: 64 }]);
});

// Every control character (Cc) and every character that sets the direction
// of the text around it, inside a code that shares a stored symbol's key.
const DISGUISES = [...Array.from({ length: 0x20 }, (_, c) => c), ...Array.from({ length: 0x21 }, (_, c) => 0x7F + c),
  0x061C, 0x200E, 0x200F, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069]
  .map((c) => String.fromCharCode(c));

test('merge: a code holding a control or direction character is skipped with its reason and changes no stored symbol', () => {
  const before = stored();
  const snapshot = plain(before);
  const codes = DISGUISES.map((c) => 'EUR' + c + 'USD').concat(['\u202eGBPJPY', 'US30\u2066', 'AB\u0000', '\u200fطلا']);
  const imported = codes.map((code) => mapped({ Symbol: code, Spread: 9, ContractSize: 1 }))
    .concat([mapped({ Symbol: 'eurusd', Digits: 5 }), mapped({ Symbol: 'NEW1' })]);
  // Each maps to a symbol: the merge is where they are skipped, and why.
  assert.equal(imported.filter(Boolean).length, codes.length + 2);
  const r = api.mergeIntoSymbolDefs(before, imported);
  assert.deepEqual(plain(r.skipped), { noKey: 0, tooLong: 0, control: codes.length, maxCodeLength: 64 });
  assert.deepEqual([r.added, r.updated, plain(r.codes)], [1, 1, ['EURUSD', 'NEW1']]);
  assert.deepEqual(r.symbols.map((x) => x.symbol), ['EURUSD', 'XAU/USD', 'NEW1']);
  assert.deepEqual(plain(r.symbols[0]), Object.assign({}, snapshot[0], { digits: 5, source: 'metatrader-config' }));
  assert.deepEqual(plain(before), snapshot);
  // A line break or tab at either end is no part of the code as the file writes it.
  const edges = api.mergeIntoSymbolDefs(before, [mapped({ Symbol: '\r\n\tEURUSD\n', Spread: 9 })]);
  assert.deepEqual([edges.updated, edges.symbols[0].symbol, edges.symbols[0].spread], [1, 'EURUSD', 9]);
});

test('merge: a code is as long as the file writes it, not as long as its upper case', () => {
  const cases = [
    // [code as written, skipped as too long, stored code]
    ['ß'.repeat(33) + 'F', false, 'SS'.repeat(33) + 'F'],
    ['ß'.repeat(64), false, 'SS'.repeat(64)],
    ['ß'.repeat(64) + 'F', true, null],
    ['ﬀ'.repeat(40) + 'X', false, 'FF'.repeat(40) + 'X'],
    ['  ' + 'ß'.repeat(63) + 'Q  ', false, 'SS'.repeat(63) + 'Q'],
  ];
  for (const [code, long, want] of cases) {
    const r = api.mergeIntoSymbolDefs([], [mapped({ Symbol: code })]);
    assert.equal(r.skipped.tooLong, long ? 1 : 0, show(code));
    assert.deepEqual(r.symbols.map((x) => x.symbol), want === null ? [] : [want], show(code));
  }
});

test('merge: thousands of symbols added at once get distinct ids', () => {
  const many = Array.from({ length: 3000 }, (_, i) => mapped({ Symbol: 'S' + i }));
  const r = api.mergeIntoSymbolDefs(stored(), many);
  assert.equal(r.added, 3000);
  const ids = r.symbols.map((s) => s.id);
  assert.equal(new Set(ids).size, ids.length);
  for (const id of ids.slice(2)) assert.match(id, /^sym-\d+-\d{1,4}$/);

  // Worst case: the clock stands still and every draw repeats, and a stored
  // symbol already holds the first id the draw gives.
  const { Math: M, Date: D } = win;
  const random = M.random;
  const now = D.now;
  M.random = () => 0;
  D.now = () => 1700000000000;
  try {
    const t = api.mergeIntoSymbolDefs([{ id: 'sym-1700000000000-0', symbol: 'OLD' }], many.slice(0, 40));
    const got = t.symbols.map((s) => s.id);
    assert.equal(new Set(got).size, 41, got.join(' '));
    for (const id of got) assert.match(id, /^sym-17000000000\d\d-0$/);
  } finally {
    M.random = random;
    D.now = now;
  }
});

// ---------------------------------------------------------------------------
// Files and ZIP archives

const CONFIG = JSON.stringify({
  ConfigSymbols: [
    { Symbol: 'EURUSD', Description: 'Euro vs US Dollar', Path: 'Forex\\Majors\\EURUSD', ContractSize: 100000,
      TickSize: 0.00001, TickValue: 1, Digits: 5, Spread: 10, CurrencyBase: 'EUR', CurrencyProfit: 'USD', CurrencyMargin: 'EUR' },
    { Symbol: 'XAUUSD', Description: 'Gold', Path: 'Metals\\XAUUSD', ContractSize: 100, Point: 0.01, TickValue: 1,
      Digits: 2, CurrencyProfit: 'USD' },
    { Symbol: 'DE40', Path: 'Indices\\EU', ContractSize: 1, TickSize: 0.1, TickValue: 0.1, CurrencyProfit: '',
      CurrencyMargin: 'EUR' },
  ],
});
const CONFIG_CODES = ['EURUSD', 'XAUUSD', 'DE40'];
const CONFIG16 = utf16le(CONFIG, true);
const OTHER = JSON.stringify({ Symbols: [{ Symbol: 'WRONG' }] });
const README = 'Exported from the terminal.\r\n';
const ROAD = JSON.stringify({ ConfigSymbols: [{ Symbol: 'eurusd', TickSize: 0.00001, TickValue: 1 }, { Symbol: 'XAUUSD', ContractSize: 100 }] });

const ZIPS = buildZips({
  stored: { entries: [{ name: 'symbols.json', method: 'stored', data: CONFIG16 }] },
  deflated: { entries: [{ name: 'symbols.json', data: CONFIG16 }] },
  textFirst: { entries: [{ name: 'readme.txt', data: README }, { name: 'Symbols.JSON', data: utf8(CONFIG) }, { name: 'z.json', data: OTHER }] },
  folder: { entries: [{ name: 'export/' }, { name: 'export/config.json', data: CONFIG16 }] },
  streamDeflated: { stream: true, entries: [{ name: 'readme.txt', data: README }, { name: 'export/', method: 'stored' }, { name: 'symbols.json', data: CONFIG16 }] },
  streamStored: { stream: true, entries: [{ name: 'notes.txt', method: 'stored', data: README }, { name: 'symbols.json', method: 'stored', data: utf8(CONFIG) }] },
  noJson: { entries: [{ name: 'readme.txt', data: README }, { name: 'symbols.csv', data: 'EURUSD;100000' }, { name: 'json/', method: 'stored' }] },
  bzip2: { entries: [{ name: 'symbols.json', method: 'bzip2', data: CONFIG16 }] },
  emptyJson: { entries: [{ name: 'symbols.json', method: 'stored', data: '' }] },
  emptyJsonStream: { stream: true, entries: [{ name: 'symbols.json', method: 'stored', data: '' }, { name: 'b.txt', data: README }] },
  emptyJsonDeflated: { entries: [{ name: 'symbols.json', data: '' }] },
  empty: { entries: [] },
  noSymbols: { entries: [{ name: 'symbols.json', data: '{"ConfigSymbols":[]}' }] },
  road: { stream: true, entries: [{ name: 'readme.txt', data: README }, { name: 'cfg/symbols.json', data: utf16le(ROAD, false) }] },
  // Only the JSON entry is encrypted: an encrypted entry of another kind is
  // passed over as any other.
  encrypted: { entries: [{ name: 'readme.txt', data: README, encrypted: true }, { name: 'symbols.json', method: 'stored', data: CONFIG16, encrypted: true }] },
  encryptedStream: { stream: true, entries: [{ name: 'symbols.json', data: CONFIG16, encrypted: true }] },
  encryptedOther: { entries: [{ name: 'readme.txt', data: README, encrypted: true }, { name: 'symbols.json', data: CONFIG16 }] },
});

// Byte surgery on real archives, for the damage a real archive can suffer.
function patched(buf, at, bytes) {
  const b = Buffer.from(buf);
  Buffer.from(bytes).copy(b, at);
  return b;
}
function localHeaderData(buf) {
  return 30 + buf.readUInt16LE(26) + buf.readUInt16LE(28);
}
// The streamed stored archive with the 4-byte signature of its JSON entry's
// data descriptor cut out, leaving the 12-byte form that older tools write.
function withoutDescriptorSignature(buf) {
  const central = buf.indexOf(Buffer.from([0x50, 0x4B, 0x01, 0x02]));
  const sig = central - 16;
  assert.equal(buf.readUInt32LE(sig), 0x08074B50, 'descriptor where expected');
  return Buffer.concat([buf.subarray(0, sig), buf.subarray(sig + 4)]);
}

const FILES = {
  // [name, type, bytes]
  json16: ['symbols.json', 'application/json', CONFIG16],
  json8: ['symbols.json', '', withUtf8Bom(CONFIG)],
  noExt: ['symbols', '', utf16le(CONFIG, false)],
  zipStored: ['export.zip', 'application/zip', ZIPS.stored],
  zipDeflated: ['EXPORT.ZIP', '', ZIPS.deflated],
  zipByType: ['export.bin', 'application/x-zip-compressed', ZIPS.deflated],
  zipTextFirst: ['export.zip', 'application/zip', ZIPS.textFirst],
  zipFolder: ['export.zip', 'application/zip', ZIPS.folder],
  zipStreamDeflated: ['export.zip', '', ZIPS.streamDeflated],
  zipStreamStored: ['export.zip', '', ZIPS.streamStored],
  zipShortDescriptor: ['export.zip', '', withoutDescriptorSignature(ZIPS.streamStored)],
  zipEncryptedOther: ['export.zip', '', ZIPS.encryptedOther],
};

test('files: JSON text in every encoding and ZIP archives of every kind import the same symbols', async () => {
  for (const [label, [name, type, bytes]] of Object.entries(FILES)) {
    const file = new win.File([bytes], name, { type });
    const r = await rejection(api.importFromFile(file));
    assert.ok(r.resolved, `${label}: ${r.error && r.error.message}`);
    assert.equal(r.resolved.fileName, name, label);
    assert.deepEqual(r.resolved.symbols.map((s) => s.symbol), CONFIG_CODES, label);
    assert.deepEqual(r.resolved.symbols, plain(api.parseText(CONFIG)), label);
  }
  const dax = api.parseText(CONFIG)[2];
  assert.equal(dax.quoteCurrency, 'EUR');
  assert.equal(dax.market, 'Indices');
  assert.equal(api.parseText(CONFIG)[1].tickSize, 0.01);
});

test('files: the reading paths of the web view (arrayBuffer) and of FileReader agree; a Blob has no name', async () => {
  const cases = [
    ['File with arrayBuffer', new File([ZIPS.streamDeflated], 'a.zip'), 'a.zip'],
    ['window File read by FileReader', new win.File([ZIPS.streamDeflated], 'a.zip'), 'a.zip'],
    ['Blob of JSON text', new win.Blob([CONFIG16], { type: 'application/json' }), ''],
    ['Blob of a ZIP by type', new Blob([ZIPS.stored], { type: 'application/zip' }), ''],
  ];
  for (const [label, file, fileName] of cases) {
    const r = await rejection(api.importFromFile(file));
    assert.ok(r.resolved, `${label}: ${r.error && r.error.message}`);
    assert.equal(r.resolved.fileName, fileName, label);
    assert.deepEqual(r.resolved.symbols.map((s) => s.symbol), CONFIG_CODES, label);
  }
});

const CAP = 64 * 1024 * 1024;
const GIB = 1024 * 1024 * 1024;
const BOMB_TEXT = '{"Symbol":"BOMB"}';
// Hand-made archives whose JSON entry is text that a small file holds.
const BOMBS = buildZips({
  deflated: { bomb: { size: GIB } },
  zeroSizes: { bomb: { size: GIB, zero_sizes: true } },
  atCap: { bomb: { size: CAP } },
  overCap: { bomb: { size: CAP + 1, zero_sizes: true } },
  storedBelowCap: { bomb: { size: CAP - 200, method: 'stored', zero_sizes: true } },
});

const deflatedData = localHeaderData(ZIPS.deflated);
const truncatedStream = ZIPS.streamDeflated.subarray(0, ZIPS.streamDeflated.indexOf(Buffer.from([0x50, 0x4B, 0x01, 0x02])) - 40);

// Every failure of the import, from a real file, with both messages.
const FAILURES = [
  // [label, file or a function giving it, code, English, Persian]
  ['no file', () => undefined, 'no_file', 'No file was selected.', 'فایلی انتخاب نشد.'],
  ['null', () => null, 'no_file', null, null],
  ['unreadable file', () => ({ name: 'a.json', arrayBuffer: () => Promise.reject(new Error('EIO: i/o error')) }),
    'read_failed', 'Could not read the file.', 'خواندن فایل ناموفق بود.'],
  ['read answers no bytes', () => ({ name: 'a.json', arrayBuffer: () => Promise.resolve('text') }), 'read_failed', null, null],
  ['not a file', () => ({ name: 'a.json' }), 'read_failed', null, null],
  ['ZIP name over text', ['a.zip', '', utf8('{"Symbol":"A","padding":"................"}')], 'not_zip',
    'The file is not a valid ZIP.', 'فایل ZIP معتبر نیست.'],
  ['shorter than 30 bytes', ['a.zip', '', ZIPS.stored.subarray(0, 29)], 'not_zip', null, null],
  ['empty archive', ['a.zip', '', ZIPS.empty], 'not_zip', null, null],
  ['no JSON entry', ['a.zip', '', ZIPS.noJson], 'zip_no_json', 'No JSON file found inside the ZIP.', 'داخل فایل ZIP هیچ JSON پیدا نشد.'],
  ['truncated archive', ['a.zip', '', ZIPS.deflated.subarray(0, deflatedData + 40)], 'zip_corrupt',
    'The ZIP file appears corrupted.', 'فایل ZIP خراب به‌نظر می‌رسد.'],
  ['truncated header', ['a.zip', '', ZIPS.deflated.subarray(0, 35)], 'zip_corrupt', null, null],
  ['truncated streamed archive', ['a.zip', '', truncatedStream], 'zip_corrupt', null, null],
  ['empty JSON entry', ['a.zip', '', ZIPS.emptyJson], 'empty_config', 'The file is empty.', 'فایل خالی است.'],
  ['empty streamed JSON entry', ['a.zip', '', ZIPS.emptyJsonStream], 'empty_config', 'The file is empty.', 'فایل خالی است.'],
  ['empty deflated JSON entry', ['a.zip', '', ZIPS.emptyJsonDeflated], 'empty_config', null, null],
  ['bzip2 entry', ['a.zip', '', ZIPS.bzip2], 'zip_method_unsupported', 'Unsupported ZIP compression. Select the .json file.',
    'فشرده‌سازی ZIP پشتیبانی نمی‌شود. فایل .json را انتخاب کنید.'],
  ['method field 14', ['a.zip', '', patched(ZIPS.stored, 8, [14, 0])], 'zip_method_unsupported', null, null],
  ['empty text', ['a.json', '', utf16le('  \r\n', true)], 'empty_config', 'The file is empty.', 'فایل خالی است.'],
  ['no bytes', ['a.json', '', new Uint8Array(0)], 'empty_config', null, null],
  ['ZIP bytes under a .json name', ['symbols.json', 'application/json', ZIPS.deflated], 'invalid_json',
    'Invalid JSON structure (MetaTrader config expected).', 'ساختار JSON نامعتبر است (فایل کانفیگ متاتریدر انتظار می‌رود).'],
  ['empty ConfigSymbols', ['a.json', '', utf8('{"ConfigSymbols":[]}')], 'no_symbols', 'No symbols found in the file.', 'نمادی در فایل پیدا نشد.'],
  ['empty ConfigSymbols in a ZIP', ['a.zip', '', ZIPS.noSymbols], 'no_symbols', null, null],
  ['no item with a code', ['a.json', '', utf8('{"Symbols":[{"Description":"x"},{"Symbol":" "}]}')], 'no_symbols', null, null],
  ['bare array', ['a.json', '', utf8('[{"Symbol":"A"}]')], 'no_symbols', null, null],
  ['no code that can be stored', ['a.json', '', utf8(JSON.stringify({ Symbols: [{ Symbol: 'طلا' }, { Symbol: 'X'.repeat(65) }, { Symbol: '$$' }] }))],
    'no_symbols', null, null],
  ['a password-protected JSON entry', ['a.zip', '', ZIPS.encrypted], 'zip_encrypted',
    'The JSON file inside the ZIP is password-protected, so it cannot be read. Extract it from the ZIP and select the JSON file itself.',
    'فایل JSON داخل ZIP رمزدار است و خوانده نمی‌شود. آن را از ZIP بیرون بیاورید و خود فایل JSON را انتخاب کنید.'],
  ['a password-protected streamed entry', ['a.zip', '', ZIPS.encryptedStream], 'zip_encrypted', null, null],
  ['a ZIP bomb', ['bomb.zip', '', BOMBS.deflated], 'too_large',
    'The file holds more than 64 MiB of configuration text, far more than a MetaTrader export; nothing was imported. ' +
    'Select the symbol configuration that MetaTrader exported.',
    'متن کانفیگ این فایل بیش از 64 مگابایت است، بسیار بیشتر از خروجی متاتریدر؛ چیزی ایمپورت نشد. ' +
    'فایل کانفیگ نمادهایی را انتخاب کنید که متاتریدر ساخته است.'],
];

function fileOf(source) {
  if (typeof source === 'function') return source();
  const [name, type, bytes] = source;
  return new win.File([bytes], name, { type });
}

test('every failure rejects with its code and reads as its message in both languages', async (t) => {
  t.after(() => setLang(win, undefined));
  const seen = new Set();
  for (const [label, source, code, en, fa] of FAILURES) {
    const r = await rejection(api.importFromFile(fileOf(source)));
    assert.ok(r.error, `${label}: resolved ${show(r.resolved)}`);
    assert.equal(r.error.message, code, label);
    if (en === null) continue;
    seen.add(code);
    setLang(win, 'en');
    assert.equal(win.mtSymbolImportErrorText(r.error), en, `${label} (en)`);
    setLang(win, 'fa');
    assert.equal(win.mtSymbolImportErrorText(r.error), fa, `${label} (fa)`);
  }
  assert.equal(seen.size, 11, 'every code but zip_deflate_unsupported, which a later test covers');
});

// A decompressor that counts what it gives out, standing where the web
// view's is.
function countingDecompressor(count) {
  return class Counting extends DecompressionStream {
    get readable() {
      const counter = new TransformStream({ transform(chunk, c) { count.bytes += chunk.byteLength; c.enqueue(chunk); } });
      return super.readable.pipeThrough(counter);
    }
  };
}

test('an entry inflated in many pieces reads as the same text as its bytes read whole', async () => {
  // Descriptions of many scripts, so that multibyte characters straddle the
  // pieces the decompressor gives out; text that compresses poorly, so that
  // the entry goes in many steps.
  let seed = 2463534242;
  const rnd = (n) => { seed ^= seed << 13; seed ^= seed >>> 17; seed ^= seed << 5; return (seed >>> 0) % n; };
  const alphabet = [...'abcxyzABC0123 ,.-_/ایمپورتنمادهای€£¥😀\u00e9\u4e2d\u6587'];
  const words = (n) => Array.from({ length: n }, () => alphabet[rnd(alphabet.length)]).join('');
  const list = Array.from({ length: 1500 }, (_, i) => ({ Symbol: 'S' + i + words(3).replace(/[^A-Za-z0-9]/g, ''),
    Description: words(40 + rnd(60)), Path: words(8) + '\\' + words(5), ContractSize: 1 + rnd(100000), Digits: rnd(8) }));
  list[700].Description = 'bad@@bytes';
  const text = JSON.stringify({ ConfigSymbols: list });
  const [before, after] = text.split('@@');
  const invalid = Buffer.concat([Buffer.from(before, 'utf8'), Buffer.from([0xC3, 0x28, 0xFF, 0xE2, 0x82]), Buffer.from(after, 'utf8')]);
  const entries = {
    'UTF-16 LE without mark': utf16le(text, false),
    'UTF-16 LE with mark': utf16le(text, true),
    'UTF-16 BE with mark': utf16be(text),
    'UTF-8 with mark': withUtf8Bom(text),
    'UTF-8 with invalid bytes': invalid,
  };
  const zips = buildZips(Object.fromEntries(Object.entries(entries).map(([k, v]) => [k, { entries: [{ name: 'symbols.json', data: v }] }])));
  for (const [label, bytes] of Object.entries(entries)) {
    assert.ok(zips[label].length > 16 * 4096, `${label}: ${zips[label].length} bytes, many steps`);
    const r = await rejection(api.importFromFile(new win.File([zips[label]], 'a.zip')));
    assert.ok(r.resolved, `${label}: ${r.error && r.error.message}`);
    assert.deepEqual(r.resolved.symbols, plain(api.parseArrayBuffer(bytes)), label);
    assert.equal(r.resolved.symbols.length, 1500, label);
  }
  const bad = (await api.importFromFile(new win.File([zips['UTF-8 with invalid bytes']], 'a.zip'))).symbols[700];
  assert.equal(bad.name, 'bad\uFFFD(\uFFFD\uFFFDbytes');
});

test('the size a local header tells is a hint only: too little, too much or past the cap, the entry reads whole', async () => {
  // Text that compresses poorly, so that it inflates in many pieces.
  let seed = 88172645;
  const rnd = (n) => { seed ^= seed << 13; seed ^= seed >>> 17; seed ^= seed << 5; return (seed >>> 0) % n; };
  const list = Array.from({ length: 3000 }, (_, i) => ({ Symbol: 'S' + i, Description: Array.from({ length: 30 }, () => 'abcdefghijklmnopqrstuvwxyz0123456789 ()'[rnd(39)]).join(''),
    ContractSize: 1 + rnd(100000), TickSize: 0.01, CurrencyProfit: 'USD' }));
  const bytes = utf16le(JSON.stringify({ ConfigSymbols: list }), true);
  const zip = buildZips({ big: { entries: [{ name: 'symbols.json', data: bytes }] } }).big;
  assert.ok(zip.length > 4 * 24 * 1024, `${zip.length} bytes, several steps`);
  assert.equal(zip.readUInt32LE(22), bytes.length, 'the header tells the true size');
  const want = plain(api.parseArrayBuffer(bytes));
  const sizeField = (n) => { const b = Buffer.alloc(4); b.writeUInt32LE(n); return b; };
  for (const [label, told] of [['true size', bytes.length], ['too little', 100], ['one byte short', bytes.length - 1],
    ['too much', bytes.length + 4096], ['past the cap', 2 * GIB], ['none', 0]]) {
    const r = await rejection(api.importFromFile(new win.File([patched(zip, 22, sizeField(told))], 'a.zip')));
    assert.ok(r.resolved, `${label}: ${r.error && r.error.message}`);
    assert.deepEqual(r.resolved.symbols, want, label);
  }
});

test('no file holds more than 64 MiB of configuration text: bombs stop at the cap, the cap itself is taken', async () => {
  const count = { bytes: 0 };
  const w = openPage(countingDecompressor(count));
  const a = w.QironMtSymbolImport;
  // A file that says it is larger than the cap is never read.
  let reads = 0;
  const huge = { name: 'huge.json', size: 4 * GIB, arrayBuffer: () => { reads += 1; return Promise.resolve(new ArrayBuffer(8)); } };
  // One that tells no size is checked once read.
  const sizeless = { name: 'big.json', arrayBuffer: () => Promise.resolve(new ArrayBuffer(CAP + 1)) };
  const cases = [
    // [label, file, code or the imported codes, most bytes the decompressor may give out]
    ['1 GiB deflated', new w.File([BOMBS.deflated], 'bomb.zip'), 'too_large', CAP + 16 * 1024 * 1024],
    ['1 GiB deflated, sizes 0 in the local header', new w.File([BOMBS.zeroSizes], 'bomb.zip'), 'too_large', CAP + 16 * 1024 * 1024],
    ['one byte over the cap, sizes 0', new w.File([BOMBS.overCap], 'bomb.zip'), 'too_large', CAP + 16 * 1024 * 1024],
    ['exactly the cap', new w.File([BOMBS.atCap], 'bomb.zip'), ['BOMB'], CAP],
    ['stored just below the cap, sizes 0', new w.File([BOMBS.storedBelowCap], 'bomb.zip'), ['BOMB'], 0],
    ['a stored ZIP over the cap', new w.File([Buffer.concat([BOMBS.storedBelowCap, Buffer.alloc(300)])], 'bomb.zip'), 'too_large', 0],
    ['a JSON file over the cap', new w.File([Buffer.from(BOMB_TEXT), Buffer.alloc(CAP + 1 - BOMB_TEXT.length, 0x20)], 'big.json'), 'too_large', 0],
    ['a file that says it is 4 GiB', huge, 'too_large', 0],
    ['a reader that gives more than the cap', sizeless, 'too_large', 0],
  ];
  try {
    for (const [label, file, want, most] of cases) {
      count.bytes = 0;
      const r = await rejection(a.importFromFile(file));
      if (typeof want === 'string') assert.equal(r.error && r.error.message, want, `${label}: ${show(r.resolved && r.resolved.fileName)}`);
      else assert.deepEqual(r.resolved && r.resolved.symbols.map((s) => s.symbol), want, `${label}: ${r.error && r.error.message}`);
      assert.ok(count.bytes <= most, `${label}: the decompressor gave out ${count.bytes} bytes`);
    }
    assert.equal(reads, 0, 'the 4 GiB file was not read');
  } finally {
    w.close();
  }
});

const DAMAGED = ['The JSON file inside the ZIP is damaged and could not be unpacked, so nothing was imported. ' +
  'Export the symbol configuration from MetaTrader again, or extract the JSON file from the ZIP and select it itself.',
'فایل JSON داخل ZIP آسیب دیده است و باز نشد، پس چیزی ایمپورت نشد. کانفیگ نمادها را دوباره از متاتریدر خروجی بگیرید، ' +
  'یا فایل JSON را از ZIP بیرون بیاورید و خود آن را انتخاب کنید.'];

test('an entry that does not inflate cleanly reads as damaged in both languages, the decompressor\'s text beneath', async (t) => {
  t.after(() => setLang(win, undefined));
  const sizeZero = patched(ZIPS.deflated, 18, [0, 0, 0, 0]);
  assert.equal(sizeZero.readUInt16LE(6) & 8, 0, 'no data descriptor is announced');
  const cases = [
    ['a broken deflate stream', patched(ZIPS.deflated, deflatedData, [0xFF])],   // block type 3 does not exist
    ['a local size of 0 without a data descriptor', sizeZero],
  ];
  for (const [label, bytes] of cases) {
    const r = await rejection(api.importFromFile(new win.File([bytes], 'a.zip')));
    assert.equal(r.error && r.error.message, 'zip_json_damaged', `${label}: resolved ${show(r.resolved)}`);
    const detail = String(r.error.detail);
    assert.ok(detail.length > 0 && !/^[a-z_]+$/.test(detail), `${label}: the decompressor's text, not a code: ${detail}`);
    setLang(win, 'en');
    assert.equal(win.mtSymbolImportErrorText(r.error), DAMAGED[0] + '\n' + detail, label);
    setLang(win, 'fa');
    assert.equal(win.mtSymbolImportErrorText(r.error), DAMAGED[1] + '\n' + detail, label);
  }
  // Without the decompressor's text, the trader's words alone.
  setLang(win, 'en');
  assert.equal(win.mtSymbolImportErrorText(Object.assign(new Error('zip_json_damaged'), { detail: ' ' })), DAMAGED[0]);
  assert.equal(win.mtSymbolImportErrorText(new Error('zip_json_damaged')), DAMAGED[0]);
});

test('deflated entries need the web view\'s deflate-raw decompressor; stored ones do not', async () => {
  // A web view without DecompressionStream, and an older one whose
  // decompressor knows gzip and deflate but not deflate-raw.
  class GzipAndZlibOnly extends DecompressionStream {
    constructor(format) {
      if (format === 'deflate-raw') throw new TypeError('Unsupported compression format: ' + format);
      super(format);
    }
  }
  for (const [label, decompressor] of [['no decompressor', null], ['no deflate-raw', GzipAndZlibOnly]]) {
    const w = openPage(decompressor);
    try {
      const a = w.QironMtSymbolImport;
      for (const name of ['deflated', 'streamDeflated', 'folder']) {
        const r = await rejection(a.importFromFile(new w.File([ZIPS[name]], 'a.zip')));
        assert.equal(r.error && r.error.message, 'zip_deflate_unsupported', `${label}: ${name}`);
        w.__qironLang = 'en';
        assert.equal(w.mtSymbolImportErrorText(r.error), 'This ZIP cannot be read here. Please select the .json file directly.');
        w.__qironLang = 'fa';
        assert.equal(w.mtSymbolImportErrorText(r.error), 'این ZIP اینجا خوانده نشد. لطفاً فایل .json را مستقیم انتخاب کنید.');
      }
      for (const name of ['stored', 'streamStored']) {
        const r = await rejection(a.importFromFile(new w.File([ZIPS[name]], 'a.zip')));
        assert.deepEqual(r.resolved && r.resolved.symbols.map((s) => s.symbol), CONFIG_CODES, `${label}: ${name}`);
      }
    } finally {
      w.close();
    }
  }
});

test('message text: other errors, errors without a message, the language sources', (t) => {
  t.after(() => { setLang(win, undefined); win.localStorage.removeItem('qiron-lang'); });
  const cases = [
    // [language set up, error, text]
    ['en', new Error('boom'), 'Import failed: boom'],
    ['fa', new Error('boom'), 'خطا در ایمپورت: boom'],
    ['en', new Error(), 'Import failed: error'],
    ['fa', new Error(''), 'خطا در ایمپورت: error'],
    ['en', null, 'Import failed: error'],
    ['en', undefined, 'Import failed: error'],
    ['en', {}, 'Import failed: error'],
    ['en', 'no_file', 'No file was selected.'],
    ['en', { message: 'not_zip' }, 'The file is not a valid ZIP.'],
    ['en', new Error('toString'), 'Import failed: toString'],
    ['en', new Error('__proto__'), 'Import failed: __proto__'],
    ['storage en', new Error('no_file'), 'No file was selected.'],
    ['default', new Error('no_file'), 'فایلی انتخاب نشد.'],
  ];
  for (const [lang, err, want] of cases) {
    setLang(win, undefined);
    win.localStorage.removeItem('qiron-lang');
    if (lang === 'storage en') win.localStorage.setItem('qiron-lang', 'en');
    else if (lang !== 'default') setLang(win, lang);
    assert.equal(win.mtSymbolImportErrorText(err), want, `${lang}: ${show(err && err.message)}`);
  }
});

test('the whole road: a stored EURUSD with accounts and an imported eurusd from a ZIP', async () => {
  const imported = await api.importFromFile(new win.File([ZIPS.road], 'symbols.zip', { type: 'application/zip' }));
  const table = [{ id: 'sym-1', symbol: 'EURUSD', name: 'Euro', contractSize: 100000, accountIds: ['acc-1'] }];
  const r = api.mergeIntoSymbolDefs(table, imported.symbols);
  assert.equal(r.added, 1);
  assert.equal(r.updated, 1);
  // The file carries no contract size, description or currency: the stored
  // contract size and name stay, and no default comes in beside them.
  assert.deepEqual(plain(r.symbols[0]), { id: 'sym-1', symbol: 'EURUSD', name: 'Euro', contractSize: 100000, accountIds: ['acc-1'],
    tickSize: 0.00001, tickValue: 1, source: 'metatrader-config' });
  assert.equal(r.symbols[1].symbol, 'XAUUSD');
  assert.equal(r.symbols[1].tickSize, null);
  assert.equal(table[0].contractSize, 100000);
});
