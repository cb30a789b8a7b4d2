'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { boot, flush, plain } = require('./support/page');
const { createNative } = require('./support/native-script');
const { refuseReads } = require('./support/refused-reads');

test('before the probe has chosen, the backend is localStorage and health says ready', async () => {
  const native = createNative();
  const { window } = await boot({ native, wait: false });
  assert.equal(window.storage.backend(), 'localStorage');
  const h = window.storage.health();
  assert.equal(h.ready, true);
  assert.equal(h.error, null);
  assert.equal(await window.storage.ready(), 'sqlite');
  assert.equal(window.storage.backend(), 'sqlite');
  assert.equal(window.storage.health().labelEn, 'SQLite (local file)');
  assert.equal(window.storage.health().labelFa, 'SQLite (فایل محلی)');
  assert.equal(window.storage.ready(), window.storage.ready(), 'ready() answers one promise');
});

test('a ping beginning with "ok" selects the native store even when the probe write fails', async () => {
  const native = createNative({
    script: {
      qiron_db_set: (a, next) => { if (a.key === '__probe') throw 'sqlite set: disk I/O error'; return next(a); },
    },
  });
  const { window } = await boot({ native, indexedDB: true });
  assert.equal(window.storage.backend(), 'sqlite');
  assert.equal(native.kv.has('__probe'), false);
});

const NOT_OK_PINGS = [
  ['an empty answer', () => ''],
  ['another text', () => 'pong'],
  ['null', () => null],
  ['a rejection', () => { throw 'sqlite lock poisoned'; }],
];
for (const [name, ping] of NOT_OK_PINGS) {
  test('a ping with ' + name + ' falls through to IndexedDB', async () => {
    const native = createNative({ script: { qiron_db_ping: ping } });
    const { window } = await boot({ native, indexedDB: true });
    assert.equal(window.storage.backend(), 'indexedDB', name);
    assert.deepEqual(native.names(), ['qiron_db_ping'], 'no other command after a failed ping');
  });
}

test('outside the desktop shell no native command is called', async () => {
  const native = createNative();
  const { window } = await boot({ indexedDB: true });
  assert.equal(window.storage.backend(), 'indexedDB');
  assert.equal(native.calls.length, 0);
  assert.equal(window.isDesktopShell(), false);
  await assert.rejects(window.qironInvoke('qiron_db_ping'), /unavailable/);
});

test('with IndexedDB unavailable the backend becomes localStorage', async () => {
  const { window } = await boot({ indexedDB: false });
  assert.equal(window.storage.backend(), 'localStorage');
  assert.equal(window.storage.health().labelEn, 'localStorage');
});

test('qironInvoke falls through a throwing route to the IPC bridge', async () => {
  const seen = [];
  const { window } = await boot({
    wait: false,
    before(w) {
      w.__QIRON__ = { core: { invoke() { throw new Error('boom'); } } };
      w.__QIRON_IPC__ = { invoke: (cmd, args) => { seen.push([cmd, args]); return Promise.resolve('ok|x'); } };
    },
  });
  assert.equal(await window.qironInvoke('qiron_db_ping'), 'ok|x');
  assert.ok(seen.some((c) => c[0] === 'qiron_db_ping'), 'the ping went through the IPC bridge');
});

const BACKENDS = [
  ['sqlite', () => ({ native: createNative() })],
  ['indexedDB', () => ({ indexedDB: true })],
  ['localStorage', () => ({})],
];

for (const [backend, setup] of BACKENDS) {
  test(backend + ': stored texts read back as JSON values where they parse', async () => {
    const { window } = await boot(setup());
    assert.equal(window.storage.backend(), backend);
    const cases = [
      ['digits', '7', 7, '7'],
      ['not json', 'hello world', 'hello world', 'hello world'],
      ['json list text', '[1,2]', [1, 2], '[1,2]'],
      ['list value', [1, 2], [1, 2], '[1,2]'],
      ['record', { a: 1 }, { a: 1 }, '{"a":1}'],
    ];
    for (const [name, input, parsed, text] of cases) {
      await window.storage.set('appPrefs', input);
      assert.deepEqual(plain(await window.loadKey('appPrefs')), parsed, name);
      assert.deepEqual(plain(await window.storage.get('appPrefs')), { value: text }, name);
    }
    await window.storage.remove('appPrefs');
    assert.equal(await window.storage.get('appPrefs'), null);
  });
}

test('sqlite: a stored text of digits written by another writer reads back as a number', async () => {
  const native = createNative();
  native.kv.set('qironMotivation', '42');
  const { window } = await boot({ native });
  assert.equal(await window.loadKey('qironMotivation'), 42);
});

test('sqlite: trade list encodings', async () => {
  const native = createNative();
  const { window } = await boot({ native });
  assert.deepEqual(plain(await window.storage.get('trades')), { value: '[]' }, 'empty journal reads "[]"');
  for (const [name, value] of [['list', [{ id: 'a', accountId: 'x' }]], ['text of a list', '[{"id":"a","accountId":"x"}]']]) {
    await window.storage.set('trades', value);
    assert.deepEqual(native.trades, [{ id: 'a', accountId: 'x' }], name);
    await window.storage.remove('trades');
    assert.equal(native.trades.length, 0, name + ': remove empties the table');
    const last = native.calls[native.calls.length - 1];
    assert.deepEqual(plain(last), ['qiron_trades_replace_all', { json: '[]' }], name);
  }
});

// Writes of "trades" that are no list, each through every writer a page has.
const NOT_LISTS = [
  ['a record', { a: 1 }],
  ['a number', 5],
  ['null', null],
  ['undefined', undefined],
  ['true', true],
  ['a text that does not parse', 'not json'],
  ['a cut list text', '[{"id":"a"'],
  ['the text of a record', '{"id":"a"}'],
  ['the text of a number', '7'],
  ['the text of a quoted list', '"[1]"'],
  ['the empty text', ''],
];
const WRITERS = [
  ['storage.set', (w, v) => w.storage.set('trades', v)],
  ['storage.setJsonText', (w, v) => w.storage.setJsonText('trades', JSON.stringify(v))],
  ['QironRepository.saveAll', (w, v) => w.QironRepository.saveAll(v)],
  ['QironServices.trades.replaceAll', (w, v) => w.QironServices.trades.replaceAll(v)],
  ['QironStore.replaceAllTrades', (w, v) => w.QironStore.replaceAllTrades(v)],
];
const KEPT = [{ id: 'kept', accountId: 'acc-1', symbol: 'EURUSD' }];

// What the backend holds under "trades", parsed.
function storedTrades(window, native) {
  const backend = window.storage.backend();
  if (backend === 'sqlite') return native.trades;
  if (backend === 'localStorage') return JSON.parse(window.localStorage.getItem('trades'));
  return window.storage.getParsed('trades');
}

for (const [backend, setup] of BACKENDS) {
  test(backend + ': a write of "trades" that is no list is refused and the journal stays as it was', async () => {
    const opts = setup();
    const { window } = await boot(opts);
    assert.equal(window.storage.backend(), backend);
    await window.storage.set('trades', KEPT);
    const writes = () => (opts.native ? opts.native.names().filter((n) => n === 'qiron_trades_replace_all').length : 0);
    for (const [name, value] of NOT_LISTS) {
      for (const [writer, write] of WRITERS) {
        const label = `${backend}, ${writer}, ${name}`;
        const before = writes();
        await assert.rejects(write(window, value), (e) => e instanceof window.Error && e.message === 'trades must be a list', label);
        assert.equal(writes(), before, label + ': nothing sent to the native store');
        assert.deepEqual(plain(await storedTrades(window, opts.native)), KEPT, label);
      }
    }
    // The queued writer answers false and says why; the journal is kept.
    const errors = [];
    window.addEventListener('qiron-storage-error', (e) => errors.push(plain(e.detail)));
    window.console.error = () => {};
    assert.equal(await window.persistKey('trades', { a: 1 }), false);
    assert.deepEqual(errors.map((d) => [d.key, d.error]), [['trades', 'trades must be a list']]);
    assert.deepEqual(plain(await window.loadKey('trades')), KEPT);
    // A backup whose trades are no list restores nothing.
    await assert.rejects(window.storage.importAll({ trades: { a: 1 }, accounts: [] }));
    assert.deepEqual(plain(await storedTrades(window, opts.native)), KEPT, backend + ': after a refused import');
    // An empty list and removing the key still empty the journal.
    assert.equal(await window.persistKey('trades', []), true);
    assert.deepEqual(plain(await window.loadKey('trades')), []);
    await window.storage.set('trades', KEPT);
    await window.storage.remove('trades');
    assert.deepEqual(plain(await window.storage.getParsed('trades')), backend === 'sqlite' ? [] : undefined);
  });
}

test('browser backends answer null for a journal never written', async () => {
  for (const setup of [{ indexedDB: true }, {}]) {
    const { window } = await boot(setup);
    assert.equal(await window.storage.get('trades'), null, window.storage.backend());
  }
});

const FAILED_READS = [
  ['qiron_db_get rejects', 'accounts', { qiron_db_get: (a, next) => { if (a.key === 'accounts') throw 'sqlite get: disk I/O error'; return next(a); } }, 'sqlite get: disk I/O error'],
  ['qiron_trades_get_all rejects', 'trades', { qiron_trades_get_all: () => { throw 'sqlite lock poisoned'; } }, 'sqlite lock poisoned'],
];
for (const [name, key, script, message] of FAILED_READS) {
  test('sqlite: a failed read rejects instead of answering empty (' + name + ')', async () => {
    const native = createNative();
    const { window } = await boot({ native });
    Object.assign(native.script, script);
    await assert.rejects(window.storage.get(key), (e) => e === message);
    assert.equal(await window.loadKey(key), null, 'loadKey answers null');
    await assert.rejects(window.loadKeyStrict(key), (e) => e === message);
  });
}

// A localStorage read that throws rejects there too, on every path that reads a key, and only loadKey answers null.
test('localStorage: a read that throws rejects instead of answering empty', async () => {
  const { window } = await boot({ localStorage: { accounts: '[{"id":"acc-1"}]' } });
  assert.equal(window.storage.backend(), 'localStorage');
  const refusedRead = refuseReads(window, (k) => k === 'accounts');
  try {
    const refused = (e) => e === refusedRead.refusal;
    await assert.rejects(window.storage.get('accounts'), refused);
    await assert.rejects(window.storage.getParsed('accounts'), refused);
    await assert.rejects(window.storage.exportAll(), refused);
    await assert.rejects(window.loadKeyStrict('accounts'), refused);
    assert.equal(await window.loadKey('accounts'), null, 'loadKey answers null');
  } finally {
    refusedRead.undo();
  }
  assert.deepEqual(plain(await window.loadKey('accounts')), [{ id: 'acc-1' }]);
});

test('sqlite: an unparsable trade list is a failed read', async () => {
  const native = createNative();
  const { window } = await boot({ native });
  native.script.qiron_trades_get_all = () => '[{"id":';
  const isParseError = (e) => e && e.name === 'SyntaxError';
  await assert.rejects(window.storage.get('trades'), isParseError);
  await assert.rejects(window.storage.exportAll(), isParseError);
});

test('sqlite: write refusals pass to the caller unchanged', async () => {
  const native = createNative();
  const { window } = await boot({ native });
  native.script.qiron_db_set = () => { throw 'value too large'; };
  await assert.rejects(window.storage.set('appPrefs', { a: 1 }), (e) => e === 'value too large');
  await flush();
});

test('the desktop-host class comes from the host objects', async () => {
  const native = createNative();
  const { window } = await boot({ native });
  assert.ok(window.document.documentElement.classList.contains('qiron-desktop-host'));
  assert.ok(window.document.body.classList.contains('qiron-desktop-host'));
  const plain = await boot({});
  assert.equal(plain.window.document.documentElement.classList.contains('qiron-desktop-host'), false);
});

const SHELL_SIGNS = [
  ['marker', { before: (w) => { w.__QIRON_HOST__ = true; } }, true],
  ['marker not exactly true', { before: (w) => { w.__QIRON_HOST__ = 1; } }, false],
  ['root class', { before: (w) => { w.document.documentElement.classList.add('qiron-desktop-host'); } }, true],
];
for (const [name, opts, expected] of SHELL_SIGNS) {
  test('isDesktopShell: ' + name, async () => {
    const { window } = await boot(Object.assign({ wait: false }, opts));
    assert.equal(window.isDesktopShell(), expected, name);
  });
}
