'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { boot, plain } = require('./support/page');
const { createNative } = require('./support/native-script');

const M = {
  invalid: 'فایل پشتیبان نامعتبر است.',
  notOurs: 'این فایل پشتیبان مربوط به QIRON نیست.',
  version: 'نسخه Schema فایل پشتیبان نامعتبر است.',
  newer: 'این فایل پشتیبان مربوط به نسخه جدیدتری از QIRON است و با این نسخه قابل بازیابی نیست.',
  unknown: 'فایل پشتیبان شامل کلیدهای ناشناخته است: ',
  noData: 'فایل پشتیبان داده قابل بازیابی ندارد.',
};

function env(keys, extra) {
  return Object.assign({ schemaVersion: 3, dataModelVersion: 3, exportedAt: '2024-01-01T00:00:00.000Z', app: 'QIRON', keys }, extra || {});
}

const INVALID = [
  ['null', null, M.invalid],
  ['a list', [], M.invalid],
  ['a text', 'x', M.invalid],
  ['another product', env({ accounts: [] }, { app: 'OTHER' }), M.notOurs],
  ['no schemaVersion', { app: 'QIRON', keys: { accounts: [] } }, M.version],
  ['schemaVersion text', env({ accounts: [] }, { schemaVersion: 'abc' }), M.version],
  ['negative version', env({ accounts: [] }, { schemaVersion: -1 }), M.version],
  ['newer version', env({ accounts: [] }, { schemaVersion: 4 }), M.newer],
  ['unknown keys, first five', env({ a: 1, b: 2, accounts: [], c: 3, d: 4, e: 5, f: 6 }), M.unknown + 'a, b, c, d, e'],
  ['keys is a list', { app: 'QIRON', schemaVersion: 3, keys: [] }, M.unknown + 'keys'],
  ['no data key', env({}), M.noData],
  ['bare record of envelope fields only', { app: 'QIRON', exportedAt: 'x' }, M.noData],
  ['trades not a list', env({ trades: {} }), 'ساختار معاملات در فایل پشتیبان نامعتبر است.'],
  ['trades null', env({ trades: null }), 'ساختار معاملات در فایل پشتیبان نامعتبر است.'],
  ['accounts not a list', env({ accounts: 'x' }), 'ساختار حساب‌ها در فایل پشتیبان نامعتبر است.'],
  ['customFieldDefs not a list', env({ customFieldDefs: {} }), 'ساختار فیلدهای سفارشی نامعتبر است.'],
  ['strategyDefs not a list', env({ strategyDefs: 1 }), 'ساختار استراتژی‌ها نامعتبر است.'],
  ['symbolDefs not a list', env({ symbolDefs: true }), 'ساختار نمادها نامعتبر است.'],
  ['riskGoals a number', env({ riskGoals: 5 }), 'ساختار اهداف ریسک نامعتبر است.'],
  ['below 3 a trade without id', env({ trades: [{ profit: 1 }] }, { schemaVersion: 2 }), 'Trade id is required'],
];

test('validateBackupPayload refuses with its messages, in order', async () => {
  const { window } = await boot({ indexedDB: true });
  assert.equal(typeof window.QironBackupValidation, 'function');
  for (const [name, payload, message] of INVALID) {
    assert.throws(() => window.QironBackupValidation(payload), (e) => e.message === message, name + ': ' + JSON.stringify(payload));
  }
});

const VALID = [
  ['empty app', env({ accounts: [] }, { app: '' }), { accounts: [] }],
  ['missing app', (() => { const e = env({ accounts: [] }); delete e.app; return e; })(), { accounts: [] }],
  ['lower-case product word', env({ accounts: [] }, { app: 'qiron' }), { accounts: [] }],
  ['riskGoals null', env({ riskGoals: null }), { riskGoals: null }],
  ['riskGoals list', env({ riskGoals: [] }), { riskGoals: [] }],
  ['bare record', { accounts: [{ id: 'a' }], appPrefs: { x: 1 }, app: 'whatever' }, { accounts: [{ id: 'a' }], appPrefs: { x: 1 } }],
];

test('validateBackupPayload accepts envelopes and bare records', async () => {
  const { window } = await boot({ indexedDB: true });
  for (const [name, payload, expected] of VALID) {
    const out = plain(window.QironBackupValidation(payload));
    assert.deepEqual(out, expected, name);
  }
});

test('version 2.7 counts as 2 and its trades are migrated and normalised', async () => {
  const { window } = await boot({ indexedDB: true });
  const out = window.QironBackupValidation(env({ trades: [{ id: 't', profit: '10', commission: '-1', timezone: 'Asia/Tehran' }] }, { schemaVersion: 2.7 }));
  const t = out.trades[0];
  assert.equal(t.modelVersion, 3);
  assert.equal(t.accountId, 'acc-default');
  assert.equal(t.timeZone, 'Asia/Tehran');
  assert.equal('timezone' in t, false);
  assert.equal(t.netPnl, 9);
  assert.equal('schemaVersion' in out, false);
});

test('at version 3 a trade without id gets a "backup-" id', async () => {
  const { window } = await boot({ indexedDB: true });
  const out = window.QironBackupValidation(env({ trades: [{ id: 'a' }, null, { profit: 3 }] }));
  assert.equal(out.trades[0].id, 'a');
  assert.match(out.trades[1].id, /^backup-1-\d+$/);
  assert.match(out.trades[2].id, /^backup-2-\d+$/);
});

const BACKENDS = [
  ['sqlite', () => ({ native: createNative() })],
  ['indexedDB', () => ({ indexedDB: true })],
  ['localStorage', () => ({})],
];

const SAMPLE = {
  trades: [
    { id: 't1', accountId: 'acc-1', symbol: 'EURUSD', type: 'Buy', entryTime: '2024-01-02T10:00', exitTime: '2024-01-02T11:00', profit: 20, commission: -1, swap: 0 },
    { id: 't2', accountId: 'acc-2', symbol: 'XAUUSD', type: 'Sell', entryTime: '2024-01-03T10:00', exitTime: '2024-01-03T12:00', profit: -5, commission: 0, swap: 0 },
  ],
  accounts: [{ id: 'acc-1', name: 'One' }, { id: 'acc-2', name: 'Two' }],
  customFieldDefs: [{ id: 'f1' }],
  strategyDefs: [{ id: 's1' }],
  symbolDefs: [{ symbol: 'EURUSD' }],
  profitTargets: { 'acc-1': { monthly: 100 } },
  userProfile: { name: 'T' },
  tradePlans: { a: 1 },
  playbookData: { b: 2 },
  riskGoals: { 'acc-1': {} },
  sessionDefs: [{ name: 'London', start: '07:00', end: '16:00' }],
  accountSessionConfigs: { 'acc-1': { brokerTimeZone: 'Europe/Athens' } },
  appPrefs: { weekStart: 6 },
  improvementPlans: [],
  analyticalConfig: { version: 1 },
};

function byId(list) {
  return plain(list).sort((a, b) => (a.accountId + a.id < b.accountId + b.id ? -1 : 1));
}

for (const [backend, setup] of BACKENDS) {
  test(backend + ': export, clear and replace import keep every key', async () => {
    const { window } = await boot(setup());
    assert.equal(window.storage.backend(), backend);
    for (const [k, v] of Object.entries(SAMPLE)) await window.storage.set(k, v);
    await window.storage.pushAutoBackup('before-clear');
    const exported = await window.storage.exportAll();
    assert.deepEqual(Object.keys(exported), ['schemaVersion', 'dataModelVersion', 'exportedAt', 'app', 'keys']);
    assert.deepEqual(Object.keys(exported.keys), plain(window.ALL_DATA_KEYS));
    assert.match(exported.exportedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    await window.storage.clearAll();
    const cleared = await window.storage.exportAll();
    if (backend === 'sqlite') assert.deepEqual(plain(cleared.keys), { trades: [] });
    else assert.deepEqual(plain(cleared.keys), {});
    assert.equal((await window.storage.listAutoBackups()).length, 1, 'automatic backups survive clearing');
    assert.equal(await window.loadKey('__schema_version'), 3);
    assert.equal(await window.storage.importAll(JSON.parse(JSON.stringify(exported))), true);
    const back = await window.storage.exportAll();
    for (const k of Object.keys(SAMPLE)) {
      if (k === 'trades') continue;
      assert.deepEqual(plain(back.keys[k]), SAMPLE[k], backend + ' key ' + k);
    }
    assert.deepEqual(byId(back.keys.trades).map((t) => [t.id, t.accountId, t.netPnl]), [['t1', 'acc-1', 19], ['t2', 'acc-2', -5]]);
  });

  test(backend + ': merge import keeps stored trades and matches identities per account', async () => {
    const { window } = await boot(setup());
    await window.storage.set('trades', window.QironBackupValidation(env({ trades: SAMPLE.trades })).trades);
    await window.storage.set('appPrefs', { weekStart: 1 });
    const backupTrades = [
      Object.assign({}, SAMPLE.trades[0]),
      Object.assign({}, SAMPLE.trades[0], { accountId: 'acc-2' }),
      { id: 'n1', accountId: 'acc-1', profit: 1 },
      { id: 'n1', accountId: 'acc-1', profit: 2 },
    ];
    await window.storage.importAll(env({ trades: backupTrades, appPrefs: { weekStart: 6 } }), { merge: true });
    const got = byId(plain((await window.storage.exportAll()).keys.trades)).map((t) => t.accountId + '/' + t.id + '/' + t.profit);
    assert.deepEqual(got, ['acc-1/n1/1', 'acc-1/t1/20', 'acc-2/t1/20', 'acc-2/t2/-5'], backend);
    assert.deepEqual(plain(await window.loadKey('appPrefs')), { weekStart: 6 }, 'other keys replace whole');
  });

  test(backend + ': replace import without "trades" leaves the stored trades', async () => {
    const { window } = await boot(setup());
    await window.storage.set('trades', [{ id: 'keep', accountId: 'acc-1' }]);
    await window.storage.importAll(env({ accounts: [{ id: 'acc-1' }] }));
    assert.deepEqual(plain(await window.loadKey('trades')).map((t) => t.id), ['keep']);
    assert.deepEqual(plain(await window.loadKey('accounts')), [{ id: 'acc-1' }]);
  });
}

test('merge whose backup trades all match writes the stored list unchanged', async () => {
  const native = createNative();
  const { window } = await boot({ native });
  const stored = window.QironBackupValidation(env({ trades: SAMPLE.trades })).trades;
  await window.storage.set('trades', stored);
  const before = native.trades;
  await window.storage.importAll(env({ trades: SAMPLE.trades }), { merge: true });
  assert.deepEqual(plain(native.trades), plain(before));
});

test('sqlite: the write set goes as trades first, then one batch in key order with the version last', async () => {
  const native = createNative();
  const { window } = await boot({ native });
  const from = native.calls.length;
  await window.storage.importAll(env({ appPrefs: { a: 1 }, trades: [{ id: 'x' }], accounts: [], userProfile: 'me' }));
  const calls = plain(native.calls.slice(from)).filter(([c]) => c !== 'qiron_db_get');
  assert.equal(calls[0][0], 'qiron_trades_replace_all');
  assert.equal(JSON.parse(calls[0][1].json)[0].id, 'x');
  assert.equal(calls[1][0], 'qiron_db_set_batch');
  assert.deepEqual(calls[1][1].entries.map((e) => [e.key, e.value]), [
    ['accounts', '[]'], ['userProfile', 'me'], ['appPrefs', '{"a":1}'], ['__schema_version', '3'],
  ]);
  assert.deepEqual(calls[2], ['qiron_db_set', { key: '__schema_version', value: '3' }]);
  assert.equal(calls.length, 3);
});

test('sqlite: a refused batch after the trades were replaced rejects with its message and writes no key', async () => {
  const native = createNative();
  const { window } = await boot({ native });
  native.kv.set('__schema_version', '2');
  native.script.qiron_db_set_batch = () => { throw 'value too large in batch'; };
  await assert.rejects(
    window.storage.importAll(env({ trades: [{ id: 'new' }], appPrefs: { a: 1 } })),
    (e) => e === 'value too large in batch');
  assert.deepEqual(native.trades.map((t) => t.id), ['new'], 'the trade table stays replaced');
  assert.equal(native.kv.has('appPrefs'), false);
  assert.equal(native.kv.get('__schema_version'), '2', 'no schema version written after the refusal');
});

test('sqlite: a refused trade list rejects before the batch', async () => {
  const native = createNative();
  const { window } = await boot({ native });
  native.script.qiron_trades_replace_all = () => { throw 'too many trades'; };
  const from = native.calls.length;
  await assert.rejects(window.storage.importAll(env({ trades: [{ id: 'a' }], appPrefs: {} })), (e) => e === 'too many trades');
  assert.equal(native.calls.slice(from).some(([c]) => c === 'qiron_db_set_batch'), false);
});

test('sqlite: a merge whose stored trades cannot be read writes nothing', async () => {
  const native = createNative();
  const { window } = await boot({ native });
  native.script.qiron_trades_get_all = () => { throw 'sqlite lock poisoned'; };
  const from = native.calls.length;
  await assert.rejects(window.storage.importAll(env({ trades: [{ id: 'a' }] }), { merge: true }), (e) => e === 'sqlite lock poisoned');
  assert.deepEqual(native.calls.slice(from).map((c) => c[0]).filter((c) => c !== 'qiron_db_get'), ['qiron_trades_get_all']);
});

test('a validation failure rejects before anything is written', async () => {
  const native = createNative();
  const { window } = await boot({ native });
  const from = native.calls.length;
  await assert.rejects(window.storage.importAll({ app: 'QIRON', schemaVersion: 9, keys: { trades: [] } }), (e) => e.message === M.newer);
  assert.equal(native.calls.length, from);
});
