'use strict';

// The per-key layer's own write and read (storage.setJsonText, storage.getParsed)
// must store and answer exactly what storage.set(key, text) and parsing
// storage.get(key).value do, on every backend, while a whole trade list
// crosses between list and text only once per save or read.

const test = require('node:test');
const assert = require('node:assert/strict');
const { boot, plain } = require('./support/page');
const { createNative } = require('./support/native-script');

const BACKENDS = [
  ['sqlite', () => ({ native: createNative() })],
  ['indexedDB', () => ({ indexedDB: true })],
  ['localStorage', () => ({})],
];

// Values a page may hand to persistKey, with names for the failure message.
function values(window) {
  return [
    ['record', { a: 1, b: [true, null], c: { d: 'e' } }],
    ['list of trades', [{ id: 'a', accountId: 'x', profit: '10', n: -0, big: 1e21, tiny: 1e-7,
      notes: 'ورود بعد از "شکست"\u2028', customValues: { 10: 1, 9: 2, z: { y: [] } } }]],
    ['empty list', []],
    ['text of digits', '7'],
    ['plain text', 'hello'],
    ['text of a list', '[1,2]'],
    ['text of a quoted text', '"q"'],
    ['empty text', ''],
    ['number', 7],
    ['null', null],
    ['boolean', false],
    ['date', new window.Date(Date.UTC(2024, 0, 2))],
    ['record whose JSON is a list', { toJSON: () => [{ id: 't' }] }],
    ['list with holes and undefined', [undefined, () => 1, { u: undefined, id: 'h' }]],
    ['undefined', undefined],
  ];
}

// What the backend holds for the key, as the backend holds it.
async function stored(window, native, key) {
  const backend = window.storage.backend();
  if (backend === 'sqlite') return key === 'trades' ? JSON.stringify(native.trades) : native.kv.get(key);
  if (backend === 'localStorage') return window.localStorage.getItem(key);
  return window.eval(`new Promise((resolve, reject) => {
    const open = indexedDB.open('qiron-db', 1);
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      const req = db.transaction('kv', 'readonly').objectStore('kv').get(${JSON.stringify(key)});
      req.onsuccess = () => { db.close(); resolve(req.result === undefined ? '(absent)' : req.result); };
      req.onerror = () => reject(req.error);
    };
  })`);
}

// 'written', or the message the write was refused with.
function outcome(write) {
  return write.then(() => 'written', (e) => 'refused: ' + (e && e.message));
}

// Puts `value` under `key` in IndexedDB as an older version of the page
// may have left it (the storage layer refuses to write some of these now).
function putIdb(window, key, value) {
  window.__putValue = value;
  return window.eval(`new Promise((resolve, reject) => {
    const open = indexedDB.open('qiron-db', 1);
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      const tx = db.transaction('kv', 'readwrite');
      tx.objectStore('kv').put(window.__putValue, ${JSON.stringify(key)});
      tx.oncomplete = () => { db.close(); resolve(); };
      tx.onerror = () => reject(tx.error);
    };
  })`);
}

// The native commands about `key` since call number `from` (other modules
// read their own keys meanwhile).
function commands(native, from, key) {
  if (!native) return [];
  return plain(native.calls.slice(from).filter(([cmd, args]) =>
    (key === 'trades' ? cmd.indexOf('qiron_trades_') === 0 : args && args.key === key)));
}

for (const [backend, setup] of BACKENDS) {
  test(backend + ': setJsonText stores what set does with the same JSON text', async () => {
    const opts = setup();
    const { window } = await boot(opts);
    assert.equal(window.storage.backend(), backend);
    for (const key of ['trades', 'appPrefs']) {
      for (const [name, value] of values(window)) {
        const text = JSON.stringify(value);
        const label = backend + ' ' + key + ' ' + name + ' ' + String(text);
        let from = opts.native ? opts.native.calls.length : 0;
        const setOutcome = await outcome(window.storage.set(key, text));
        const viaSet = [setOutcome, await stored(window, opts.native, key), commands(opts.native, from, key)];
        await window.storage.remove(key);
        from = opts.native ? opts.native.calls.length : 0;
        const textOutcome = await outcome(window.storage.setJsonText(key, text));
        const viaText = [textOutcome, await stored(window, opts.native, key), commands(opts.native, from, key)];
        await window.storage.remove(key);
        assert.deepEqual(plain(viaText), plain(viaSet), label);
        if (backend === 'indexedDB') {
          assert.equal(Object.prototype.toString.call(viaText[1]), Object.prototype.toString.call(viaSet[1]), label);
        }
      }
    }
  });
}

// Parsing get(key).value as the readers always did; undefined for absent.
async function parsedFromGet(window, key) {
  const r = await window.storage.get(key);
  if (!r || typeof r.value !== 'string' || r.value === '') return undefined;
  try { return JSON.parse(r.value); } catch (e) { return r.value; }
}

// Stored forms to read back: a native or localStorage text, or an IndexedDB value.
const STORED = [
  ['digits', '7'],
  ['plain text', 'hello'],
  ['quoted text', '"q"'],
  ['quoted digits', '"42"'],
  ['quoted empty text', '""'],
  ['empty text', ''],
  ['null text', 'null'],
  ['list with white space', ' [1, 2] '],
  ['nested record', '{"a":{"b":[1,{"c":null}]},"10":1,"9":2}'],
];

for (const [backend, setup] of BACKENDS) {
  test(backend + ': getParsed, loadKey and the services read what parsing get(key).value gives', async () => {
    const opts = setup();
    const { window } = await boot(opts);
    const forms = STORED.slice();
    if (backend === 'indexedDB') {
      forms.push(['date', new window.Date(Date.UTC(2024, 0, 2))], ['list value', [1, { a: undefined, b: 2 }]],
        ['number value', 5], ['record value', { x: [1] }]);
    }
    for (const key of ['appPrefs', 'accounts', 'trades']) {
      if (backend === 'sqlite' && key === 'trades') continue;
      for (const [name, form] of forms) {
        const label = backend + ' ' + key + ' ' + name;
        if (backend === 'sqlite') opts.native.kv.set(key, form);
        else if (backend === 'localStorage') window.localStorage.setItem(key, form);
        else await putIdb(window, key, form);
        const expected = await parsedFromGet(window, key);
        assert.deepEqual(plain(await window.storage.getParsed(key)), plain(expected), label);
        assert.deepEqual(plain(await window.loadKey(key)), expected === undefined ? null : plain(expected), label);
        if (key === 'trades') {
          // The repository's strict read fails where JSON.parse of get's text does.
          const r = await window.storage.get(key);
          let strict;
          try {
            strict = { ok: !r || typeof r.value !== 'string' || r.value === '' ? [] : JSON.parse(r.value) };
            if (!Array.isArray(strict.ok)) strict.ok = [];
          } catch (e) { strict = { failed: e.name }; }
          let got;
          try { got = { ok: await window.QironRepository.readAll() }; } catch (e) { got = { failed: e.name }; }
          assert.deepEqual(plain(got), plain(strict), label + ' (repository)');
        }
        if (key === 'accounts' || key === 'trades') {
          const list = await window.QironServices.trades.list('all');
          if (key === 'trades') assert.deepEqual(plain(list), Array.isArray(expected) ? plain(expected) : [], label);
        }
      }
      await window.storage.remove(key);
      assert.equal(await window.storage.getParsed(key), undefined, backend + ' ' + key + ' removed');
    }
  });
}

const NATIVE_TRADE_TEXTS = [
  ['members out of JavaScript order', '[{"10":1,"9":2,"id":"a"}]'],
  ['exponent numbers', '[{"id":"b","x":1e-07,"y":1.5e+300}]'],
  ['an integer beyond doubles', '[{"id":"c","position":12345678901234567890}]'],
  ['Persian text', '[{"id":"d","notes":"ورود \\"x\\""}]'],
  ['empty list', '[]'],
];

test('sqlite: storage.get("trades") answers the native text as it came, and reads parse it once', async () => {
  const native = createNative();
  const { window } = await boot({ native });
  for (const [name, text] of NATIVE_TRADE_TEXTS) {
    native.script.qiron_trades_get_all = () => text;
    assert.deepEqual(plain(await window.storage.get('trades')), { value: text }, name);
    const parsed = JSON.parse(text);
    assert.deepEqual(plain(await window.loadKey('trades')), parsed, name);
    assert.deepEqual(plain(await window.storage.getParsed('trades')), parsed, name);
    assert.deepEqual(plain(await window.QironServices.trades.list('all')), parsed, name);
    assert.deepEqual(plain(await window.QironRepository.readAll()), parsed, name);
  }
  for (const empty of [null, '']) {
    native.script.qiron_trades_get_all = () => empty;
    assert.deepEqual(plain(await window.storage.get('trades')), { value: '[]' }, 'answer ' + JSON.stringify(empty));
    assert.deepEqual(plain(await window.loadKey('trades')), [], 'answer ' + JSON.stringify(empty));
  }
});

// Counts the page's own conversions of texts and values of at least `min`
// characters while `body` runs.
async function conversions(window, min, body) {
  const { parse, stringify } = window.JSON;
  const seen = { parse: 0, stringify: 0 };
  window.JSON.parse = function (text, ...rest) {
    if (typeof text === 'string' && text.length >= min) seen.parse += 1;
    return parse.call(this, text, ...rest);
  };
  window.JSON.stringify = function (value, ...rest) {
    const out = stringify.call(this, value, ...rest);
    if (typeof out === 'string' && out.length >= min) seen.stringify += 1;
    return out;
  };
  try {
    await body();
  } finally {
    window.JSON.parse = parse;
    window.JSON.stringify = stringify;
  }
  return seen;
}

test('sqlite: a whole trade list crosses between list and text once per save and once per read', async () => {
  const native = createNative();
  const { window } = await boot({ native });
  const list = Array.from({ length: 200 }, (_, i) => ({
    id: 'tr-' + i, accountId: 'acc-1', entryTime: '2024-01-01T10:' + String(i % 60).padStart(2, '0'),
    profit: String(i), notes: 'یادداشت ' + i, customValues: { score: i },
  }));
  const min = JSON.stringify(list).length / 2;
  const cases = [
    ['persistKey', { stringify: 1, parse: 0 }, async () => assert.equal(await window.persistKey('trades', list), true)],
    ['storage.set of the list', { stringify: 1, parse: 0 }, () => window.storage.set('trades', list)],
    ['loadKey', { stringify: 0, parse: 1 }, async () => assert.equal((await window.loadKey('trades')).length, 200)],
    ['storage.get', { stringify: 0, parse: 1 }, async () => assert.equal(typeof (await window.storage.get('trades')).value, 'string')],
    ['QironServices.trades.list', { stringify: 0, parse: 1 }, async () => assert.equal((await window.QironServices.trades.list('all')).length, 200)],
    ['QironRepository.readAll', { stringify: 0, parse: 1 }, async () => assert.equal((await window.QironRepository.readAll()).length, 200)],
  ];
  for (const [name, expected, body] of cases) {
    assert.deepEqual(await conversions(window, min, body), expected, name);
  }
  window.clearTimeout(window.__qironBackupTimer);
  assert.equal(native.trades.length, 200);
});
