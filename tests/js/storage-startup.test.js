'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { boot, plain } = require('./support/page');
const { createNative } = require('./support/native-script');

function closed(id, extra) {
  return Object.assign({ id, accountId: 'acc-1', symbol: 'EURUSD', type: 'Buy', entryTime: '2024-01-02T10:00', exitTime: '2024-01-02T11:00', profit: '50', commission: -3, swap: '-2' }, extra || {});
}

test('registry path on an empty native store writes the empty trade list and version 3 only', async () => {
  const native = createNative();
  const { window, readyError } = await boot({ native });
  assert.equal(readyError, null);
  const writes = native.calls.filter(([c, a]) => c === 'qiron_trades_replace_all' || (c === 'qiron_db_set' && a.key !== '__probe'));
  assert.deepEqual(plain(writes), [
    ['qiron_trades_replace_all', { json: '[]' }],
    ['qiron_db_set', { key: '__schema_version', value: '3' }],
  ]);
  assert.equal(await window.storage.ready(), 'sqlite');
});

test('registry path on an empty browser store writes only the schema version', async () => {
  const { window } = await boot({ indexedDB: true });
  assert.equal(await window.storage.ready(), 'indexedDB');
  assert.equal(await window.loadKey('__schema_version'), 3);
  assert.equal(await window.loadKey('trades'), null, 'no trade list written');
});

test('a stored version of 5 is neither migrated nor lowered, the repair pass still runs', async () => {
  const native = createNative();
  native.kv.set('__schema_version', '5');
  native.trades = [closed('t1', { modelVersion: 2 })];
  const { window } = await boot({ native });
  assert.equal(native.kv.get('__schema_version'), '5');
  const t = native.trades[0];
  assert.equal(t.modelVersion, 3);
  assert.equal(t.netPnl, 45);
  assert.ok(!(await window.storage.health()).error);
});

test('below version 3 the registry migrates every data key and normalises trades', async () => {
  const native = createNative();
  native.kv.set('__schema_version', '1');
  native.kv.set('accounts', JSON.stringify([{ id: 'acc-1', name: 'Main' }]));
  native.kv.set('appPrefs', '{"weekStart":1}');
  native.trades = [closed('t1', { accountId: '' , volume: '0.5', entryPrice: '1.1000' })];
  const { window, readyError } = await boot({ native });
  assert.equal(readyError, null);
  assert.equal(native.kv.get('__schema_version'), '3');
  const t = native.trades[0];
  assert.equal(t.accountId, 'acc-default');
  assert.equal(t.lots, 0.5);
  assert.equal(t.entryPrice, 1.1);
  assert.equal(t.source, 'manual');
  assert.equal(t.modelVersion, 3);
  assert.equal(t.grossPnl, 50);
  assert.equal(t.netPnl, 45);
  assert.equal(native.kv.get('appPrefs'), '{"weekStart":1}');
  const keyWrites = native.calls.filter(([c, a]) => c === 'qiron_db_set' && a.key !== '__probe').map(([, a]) => a.key);
  assert.deepEqual(keyWrites, ['accounts', 'appPrefs', '__schema_version'], 'data keys first, version last');
  assert.equal(window.storage.health().ready, true);
});

test('a trade without id below version 3 blocks start-up with the normaliser message', async () => {
  const native = createNative();
  native.kv.set('__schema_version', '2');
  const stored = [closed('t1'), Object.assign(closed('x'), { id: undefined })];
  native.script.qiron_trades_get_all = () => JSON.stringify(stored);
  const { window, readyError } = await boot({ native });
  assert.ok(readyError, 'ready() rejects');
  assert.equal(readyError.message, 'Trade id is required');
  const h = window.storage.health();
  assert.equal(h.ready, false);
  assert.equal(h.error, 'Trade id is required');
  assert.equal(native.kv.get('__schema_version'), '2', 'nothing written');
  assert.equal(native.calls.filter(([c]) => c === 'qiron_trades_replace_all').length, 0);
  assert.equal(await window.loadKey('__schema_version'), 2, 'loadKey still reads after a failed start');
});

test('a trade without id at version 3 gets a "mig-" id and the list is written', async () => {
  const native = createNative();
  native.kv.set('__schema_version', '3');
  const stored = [closed('t1', { modelVersion: 3 }), Object.assign(closed('x', { ticket: '12-34' }), { id: undefined })];
  native.script.qiron_trades_get_all = () => JSON.stringify(stored);
  let written = null;
  native.script.qiron_trades_replace_all = (a, next) => { written = JSON.parse(a.json); return next(a); };
  const { readyError } = await boot({ native });
  assert.equal(readyError, null);
  assert.ok(written, 'the list was written');
  assert.match(written[1].id, /^mig-1234-\d+$/);
  assert.equal(written.length, 2);
});

const REPAIRS = [
  ['modelVersion 2', { modelVersion: 2 }, true],
  ['no netPnl', { modelVersion: 3, grossPnl: 50 }, true],
  ['legacy timezone without timeZone', { modelVersion: 3, grossPnl: 50, netPnl: 45, timezone: 'Asia/Tehran', grossR: null, netR: null }, true],
  ['a legacy timezone beside timeZone', { modelVersion: 3, grossPnl: 50, netPnl: 45, timeZone: 'UTC', timezone: 'Asia/Tehran', grossR: null, netR: null }, true],
  ['only a stale netPnl', { modelVersion: 3, grossPnl: 50, netPnl: 99, timeZone: 'UTC', grossR: null, netR: null }, true],
  ['current trade', { modelVersion: 3, grossPnl: 50, netPnl: 45, timeZone: 'UTC', grossR: null, netR: null }, false],
  ['current trade, its figures as texts', { modelVersion: 3, grossPnl: '50', netPnl: '45', timeZone: 'UTC' }, false],
];
// Whatever a start repairs it stores, so the next start finds nothing to do.
for (const [name, extra, expectWrite] of REPAIRS) {
  test('repair pass at version 3: ' + name, async () => {
    const native = createNative();
    native.kv.set('__schema_version', '3');
    native.trades = [closed('t1', extra)];
    const before = native.calls.length;
    await boot({ native });
    assert.equal(native.tradeTexts(before).length, expectWrite ? 1 : 0, name);
    if (expectWrite) assert.equal(native.trades[0].modelVersion, 3);
    if (expectWrite) assert.equal(native.trades[0].netPnl, 45);
    if (expectWrite) assert.ok(!('timezone' in native.trades[0]), name + ': the legacy field is gone');
    const second = native.calls.length;
    await boot({ native });
    assert.equal(native.tradeTexts(second).length, 0, name + ': the second start stores nothing');
  });
}

// A journal whose net results were made when a swap counted as a charge
// whatever its sign: the figures of a credited swap come out corrected, and
// are stored, once.
test('a journal stored with the earlier net rule is corrected on start and stored once', async () => {
  const native = createNative();
  native.kv.set('__schema_version', '3');
  const stored = (id, profit, commission, swap, oldNet) => closed(id, {
    profit, commission, swap, riskAmount: 10, modelVersion: 3, timeZone: 'UTC',
    grossPnl: profit, netPnl: oldNet, grossR: profit / 10, netR: oldNet / 10,
  });
  native.trades = [
    stored('mt5', 45.4, -0.7, 0.15, 44.55),
    stored('mt4', 0, -0.15, 0.15, -0.3),
    stored('charged', 12, -2, -1.5, 8.5),
  ];
  const before = native.calls.length;
  const { window, readyError } = await boot({ native });
  assert.equal(readyError, null);
  assert.equal(native.tradeTexts(before).length, 1, 'one write of the list');
  const byId = (list) => Object.fromEntries(list.map((t) => [t.id, t]));
  const now = byId(native.trades);
  const figures = (t) => [Math.round(t.netPnl * 100) / 100, Math.round(t.netR * 1000) / 1000];
  assert.deepEqual(figures(now.mt5), [44.85, 4.485]);
  assert.deepEqual(figures(now.mt4), [0, 0]);
  assert.deepEqual(figures(now.charged), [8.5, 0.85]);
  assert.deepEqual(byId(plain(await window.loadKey('trades'))).mt5.netPnl, now.mt5.netPnl, 'the page reads what is stored');
  const second = native.calls.length;
  await boot({ native });
  assert.equal(native.tradeTexts(second).length, 0, 'the second start stores nothing');
});

test('a failed read at start-up blocks the chain and writes nothing', async () => {
  const native = createNative();
  native.kv.set('__schema_version', '3');
  native.script.qiron_trades_get_all = () => { throw 'trades query: database disk image is malformed'; };
  const { window, readyError } = await boot({ native });
  assert.equal(readyError, 'trades query: database disk image is malformed');
  assert.equal(window.storage.health().error, 'trades query: database disk image is malformed');
  assert.equal(native.calls.filter(([c]) => c === 'qiron_trades_replace_all').length, 0);
});

test('IndexedDB backend copies backup-set keys from localStorage it does not hold yet', async () => {
  const { window } = await boot({
    indexedDB: true,
    localStorage: { accounts: '[{"id":"acc-9"}]', appPrefs: 'not json', tradesColumnPrefs: '{"a":1}' },
  });
  assert.equal(window.storage.backend(), 'indexedDB');
  assert.deepEqual(plain(await window.loadKey('accounts')), [{ id: 'acc-9' }]);
  assert.equal(await window.loadKey('appPrefs'), 'not json');
  assert.equal(await window.storage.get('tradesColumnPrefs'), null, 'keys outside the backup set stay behind');
  assert.equal(window.localStorage.getItem('accounts'), '[{"id":"acc-9"}]', 'localStorage items stay');
});

test('after clearing all data, the next IndexedDB start copies localStorage keys back', async () => {
  const { IDBFactory, IDBKeyRange } = require('fake-indexeddb');
  const factory = new IDBFactory();
  const share = (w) => { w.indexedDB = factory; w.IDBKeyRange = IDBKeyRange; };
  const first = await boot({ before: share, localStorage: { symbolDefs: '[{"symbol":"XAUUSD"}]' } });
  assert.equal(first.window.storage.backend(), 'indexedDB');
  await first.window.storage.clearAll();
  assert.equal(await first.window.storage.get('symbolDefs'), null);
  const second = await boot({ before: share, localStorage: { symbolDefs: '[{"symbol":"XAUUSD"}]' } });
  assert.deepEqual(plain(await second.window.loadKey('symbolDefs')), [{ symbol: 'XAUUSD' }]);
});

// The steps below version 3 have one owner, the registry of the domain core.
// A start without it keeps every stored field, upgrades the trades only as
// far as the repair pass does, and leaves the stored version for a start
// that has the registry.
test('without the registry nothing is lost and the registry still runs at the next start', async () => {
  const cases = [
    ['version 1, an old trade', '1', [closed('t1', { accountId: '', volume: '0.5', entryPrice: '1.1000' })]],
    ['version 0, no id', null, [closed('', { id: undefined, ticket: 'T 77', volume: '2' })]],
    ['version 2', '2', [closed('t2', { modelVersion: 2 })]],
  ];
  for (const [name, version, trades] of cases) {
    const native = createNative();
    if (version !== null) native.kv.set('__schema_version', version);
    native.trades = JSON.parse(JSON.stringify(trades));
    const first = await boot({ native, except: ['00-architecture'] });
    assert.equal(first.readyError, null, name);
    assert.equal(native.kv.has('__schema_version') ? native.kv.get('__schema_version') : null, version, name + ': version kept');
    const t = native.trades[0];
    assert.equal(t.modelVersion, 3, name);
    assert.ok(t.id, name + ': an id');
    if (name === 'version 0, no id') assert.match(t.id, /^mig-T77-\d+$/, name);
    assert.equal(t.accountId, trades[0].accountId || 'acc-default', name);
    // The net rule is the domain core's alone: without it no net is formed.
    assert.ok(!('netPnl' in t), name + ': no net result without the domain core');
    for (const [k, v] of Object.entries(trades[0])) {
      if (k === 'id' || k === 'accountId' || k === 'modelVersion' || k === 'commission' || k === 'swap') continue;
      assert.deepEqual(t[k], v, name + ': ' + k + ' kept as stored');
    }
    // The next start has the registry: its steps run and the version is 3.
    const second = await boot({ native });
    assert.equal(second.readyError, null, name);
    assert.equal(native.kv.get('__schema_version'), '3', name);
    const u = native.trades[0];
    assert.equal(u.id, t.id, name + ': the id stays');
    if (version === null || Number(version) < 2) {
      assert.equal(u.source, 'manual', name);
      assert.equal(u.lots, Number(trades[0].volume), name);
      if (trades[0].entryPrice !== undefined) assert.equal(u.entryPrice, 1.1, name);
    }
    assert.equal(u.netPnl, 45, name);
  }
});
