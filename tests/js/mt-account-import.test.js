// The account import from the bridge over the real page modules: live
// heartbeats in a real inbox folder, the storage layer on the scripted native
// store, the real QironStore and services. What the import did is read back
// from the native tables it wrote ("accounts", "appPrefs") and from the write
// commands it sent, never from spies on the page.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { plain } = require('./support/page');
const { openRealPage, saveAccount, hydrate } = require('./support/real-bridge-page');
const { deal } = require('../advisor/advisor');

// The account the import makes for a login, as the store keeps it after the
// account normaliser has completed it.
function made(platform, login, server, accountType) {
  return {
    id: `acc-mt-${platform.toLowerCase()}-${login}`, name: `${platform} \u00b7 ${login}`, accountNumber: login, broker: server,
    timeZone: 'UTC', initialBalance: '', initialMargin: '', maxRiskPercent: 1,
    description: `Created automatically by QIRON Bridge (${platform} #${login})`, accountType,
    mtBridgeSyncEnabled: false, transactions: [], profitGoals: {}, riskGoals: {},
  };
}
const createdEntry = (platform, login) => ({ id: `acc-mt-${platform.toLowerCase()}-${login}`, name: `${platform} \u00b7 ${login}`, login, platform });

// The keys that the qiron_db_set commands from call number `from` on wrote.
function keysWritten(p, from) {
  const other = p.writesSince(from).filter((n) => n !== 'qiron_db_set');
  assert.deepEqual(other, [], 'only single-key writes');
  return p.native.calls.slice(from).filter((c) => c[0] === 'qiron_db_set').map((c) => c[1].key);
}

// A page with the accounts saved by the settings page, the shell's start-up
// load done (unless ready is false), "appPrefs" holding the map beside a field
// of another owner, and the heartbeats written.
async function arrange(t, c) {
  const p = await openRealPage(t, { running: c.running });
  for (const [id, number, extra] of c.accounts || []) await saveAccount(p.window, id, number, false, extra);
  if (c.ready !== false) await hydrate(p.window);
  p.native.kv.set('appPrefs', JSON.stringify({ weekStartsOn: 6, mtEaAccountMap: c.map || {} }));
  for (const beat of c.beats || []) {
    if (beat[0] === 'raw') p.adv.writeRaw(beat[1], beat[2]);
    else p.adv.heartbeat(beat[0], beat[1], beat[2] || {});
  }
  if (c.files) c.files(p.adv);
  return p;
}

const beat = (platform, login, server, mode, extra = {}) => [platform, login, Object.assign({ server, mode }, extra)];
const none = { created: [], existing: [], error: null };

// Each case: the page before, the result, the account list and map after
// (unchanged when not given), and the keys written.
const CASES = [
  {
    // The listing gives MT5_5001 before mt4_7002 (byte order); the keys order MT4 first.
    name: 'two live logins, MT5 and MT4, without matching accounts: MT4 is created first, then MT5',
    beats: [beat('MT5', '5001', 'Srv-A', 'real'),
      ['raw', 'mt4_7002.alive.jsonl', JSON.stringify({ account: 7002, server: 'Srv-B', mode: 'demo' }) + '\n']],
    result: { created: [createdEntry('MT4', '7002'), createdEntry('MT5', '5001')], existing: [], error: null, logins: 2 },
    accounts: ['acc-default', 'acc-mt-mt4-7002', 'acc-mt-mt5-5001'],
    records: [made('MT4', '7002', 'Srv-B', 'demo'), made('MT5', '5001', 'Srv-A', 'real')],
    map: { 'MT4:7002': 'acc-mt-mt4-7002', 'MT5:5001': 'acc-mt-mt5-5001' },
    written: ['accounts', 'appPrefs'],
  },
  {
    name: 'a live login equal to an account number (spaces around it) relinks that account and creates nothing',
    before: { accounts: [['acc-1', ' 5001 ']] },
    beats: [beat('MT5', '5001', 'Srv-A', 'real')],
    result: { created: [], existing: [{ id: 'acc-1', login: '5001', platform: 'MT5', relinked: true }], error: null, logins: 1 },
    map: { 'MT5:5001': 'acc-1' },
    written: ['appPrefs'],
  },
  {
    name: 'a login mapped to a deleted account is linked again by account number',
    before: { accounts: [['acc-2', '5001']], map: { 'MT5:5001': 'acc-gone' } },
    beats: [beat('MT5', '5001', 'Srv-A', 'real')],
    result: { created: [], existing: [{ id: 'acc-2', login: '5001', platform: 'MT5', relinked: true }], error: null, logins: 1 },
    map: { 'MT5:5001': 'acc-2' },
    written: ['appPrefs'],
  },
  {
    name: 'a login mapped to a deleted account with no account number to match gets a new account',
    before: { accounts: [['acc-2', '9999']], map: { 'MT5:5001': 'acc-gone', 'MT4:1': 'acc-2' } },
    beats: [beat('MT5', '5001', 'Srv-A', 'demo')],
    result: { created: [createdEntry('MT5', '5001')], existing: [], error: null, logins: 1 },
    accounts: ['acc-2', 'acc-mt-mt5-5001'],
    records: [made('MT5', '5001', 'Srv-A', 'demo')],
    map: { 'MT5:5001': 'acc-mt-mt5-5001', 'MT4:1': 'acc-2' },
    written: ['accounts', 'appPrefs'],
  },
  {
    name: 'a login already mapped to an existing account is listed as existing, and nothing is written',
    before: { accounts: [['acc-3', '123']], map: { 'MT5:5001': 'acc-3' } },
    beats: [beat('MT5', '5001', 'Srv-A', 'real')],
    result: { created: [], existing: [{ id: 'acc-3', login: '5001', platform: 'MT5' }], error: null, logins: 1 },
    written: [],
  },
  {
    name: 'a heartbeat 44 s old is live',
    beats: [beat('MT5', '5001', 'Srv-A', 'real', { ageMs: 44000 })],
    result: { created: [createdEntry('MT5', '5001')], existing: [], error: null, logins: 1 },
    accounts: ['acc-default', 'acc-mt-mt5-5001'],
    records: [made('MT5', '5001', 'Srv-A', 'real')],
    map: { 'MT5:5001': 'acc-mt-mt5-5001' },
    written: ['accounts', 'appPrefs'],
  },
  {
    name: 'the only heartbeat is 46 s old: no-live',
    beats: [beat('MT5', '5001', 'Srv-A', 'real', { ageMs: 46000 })],
    result: Object.assign({}, none, { error: 'no-live', logins: 0 }),
    written: [],
  },
  {
    name: 'the only heartbeat says stopped: no-live',
    beats: [beat('MT5', '5001', 'Srv-A', 'real', { stopped: true })],
    result: Object.assign({}, none, { error: 'no-live', logins: 0 }),
    written: [],
  },
  {
    name: 'a fresh heartbeat whose first line is no JSON object: no-live',
    beats: [['raw', 'MT5_5001.alive.jsonl', 'not json\n'], ['raw', 'MT4_7.alive.jsonl', '42\n']],
    result: Object.assign({}, none, { error: 'no-live', logins: 0 }),
    written: [],
  },
  {
    name: 'deal and open-position files without a heartbeat link nothing: no-live',
    before: { accounts: [['acc-1', '5001']] },
    files(adv) {
      adv.writeDeals('MT5', '5001', [deal({ ticket: 1, position: 1, account: '5001', platform: 'MT5', exitTime: '2024.01.15 11:00:00' })]);
      adv.writeOpen('MT5', '5001', [{ ticket: 2, position: 2, account: '5001', platform: 'MT5', status: 'open', symbol: 'EURUSD' }]);
    },
    result: Object.assign({}, none, { error: 'no-live', logins: 0 }),
    written: [],
  },
  {
    name: 'maxAgeSec 10 with a heartbeat 20 s old: no-live',
    opts: { maxAgeSec: 10 },
    beats: [beat('MT5', '5001', 'Srv-A', 'real', { ageMs: 20000 })],
    result: Object.assign({}, none, { error: 'no-live', logins: 0 }),
    written: [],
  },
  {
    name: 'maxAgeSec 120 is held to 45 s: a heartbeat 50 s old is not live',
    opts: { maxAgeSec: 120 },
    beats: [beat('MT5', '5001', 'Srv-A', 'real', { ageMs: 50000 })],
    result: Object.assign({}, none, { error: 'no-live', logins: 0 }),
    written: [],
  },
  {
    name: 'the terminal check says no: mt-not-running, though the heartbeats are fresh',
    running: false,
    beats: [beat('MT5', '5001', 'Srv-A', 'real')],
    result: Object.assign({}, none, { error: 'mt-not-running', logins: 0 }),
    written: [],
  },
  {
    name: 'the terminal check fails: the import goes on',
    running: 'error',
    beats: [beat('MT5', '5001', 'Srv-A', 'real')],
    result: { created: [createdEntry('MT5', '5001')], existing: [], error: null, logins: 1 },
    accounts: ['acc-default', 'acc-mt-mt5-5001'],
    records: [made('MT5', '5001', 'Srv-A', 'real')],
    map: { 'MT5:5001': 'acc-mt-mt5-5001' },
    written: ['accounts', 'appPrefs'],
  },
  {
    name: 'mode "Demo" gives a real account, only "demo" a demo account',
    beats: [beat('MT5', '1', 'Srv-A', 'Demo'), beat('MT5', '2', 'Srv-A', 'demo')],
    result: { created: [createdEntry('MT5', '1'), createdEntry('MT5', '2')], existing: [], error: null, logins: 2 },
    accounts: ['acc-default', 'acc-mt-mt5-1', 'acc-mt-mt5-2'],
    records: [made('MT5', '1', 'Srv-A', 'real'), made('MT5', '2', 'Srv-A', 'demo')],
    map: { 'MT5:1': 'acc-mt-mt5-1', 'MT5:2': 'acc-mt-mt5-2' },
    written: ['accounts', 'appPrefs'],
  },
  {
    name: 'the account the import would create exists with another account number: mapped to it, listed in neither list',
    before: { accounts: [['acc-mt-mt5-5001', '123']] },
    beats: [beat('MT5', '5001', 'Srv-A', 'real')],
    result: { created: [], existing: [], error: null, logins: 1 },
    map: { 'MT5:5001': 'acc-mt-mt5-5001' },
    written: ['appPrefs'],
  },
  {
    name: 'the store has not loaded the accounts: accounts-unavailable, nothing written',
    before: { accounts: [['acc-1', '999']], ready: false },
    beats: [beat('MT5', '5001', 'Srv-A', 'real')],
    result: Object.assign({}, none, { error: 'accounts-unavailable', logins: 1 }),
    written: [],
  },
  {
    name: 'one login live under both platforms gets one account per platform',
    beats: [beat('MT5', '5001', 'Srv-A', 'real'), beat('MT4', '5001', 'Srv-B', 'real')],
    result: { created: [createdEntry('MT4', '5001'), createdEntry('MT5', '5001')], existing: [], error: null, logins: 2 },
    accounts: ['acc-default', 'acc-mt-mt4-5001', 'acc-mt-mt5-5001'],
    records: [made('MT4', '5001', 'Srv-B', 'real'), made('MT5', '5001', 'Srv-A', 'real')],
    map: { 'MT4:5001': 'acc-mt-mt4-5001', 'MT5:5001': 'acc-mt-mt5-5001' },
    written: ['accounts', 'appPrefs'],
  },
  {
    name: 'the heartbeat\'s account field names the login; the map entry stays under the file\'s key',
    beats: [['raw', 'MT5_5001.alive.jsonl', JSON.stringify({ account: 5009, server: 'Srv-A', mode: 'real' }) + '\r\n']],
    result: { created: [createdEntry('MT5', '5009')], existing: [], error: null, logins: 1 },
    accounts: ['acc-default', 'acc-mt-mt5-5009'],
    records: [made('MT5', '5009', 'Srv-A', 'real')],
    map: { 'MT5:5001': 'acc-mt-mt5-5009' },
    written: ['accounts', 'appPrefs'],
  },
  {
    // The default account has no account number: an empty login must never
    // be matched against it.
    name: 'an empty account field keeps the login of the file name',
    beats: [['raw', 'MT5_5001.alive.jsonl', JSON.stringify({ account: '  ', server: 'Srv-A', mode: 'real' }) + '\n']],
    result: { created: [createdEntry('MT5', '5001')], existing: [], error: null, logins: 1 },
    accounts: ['acc-default', 'acc-mt-mt5-5001'],
    records: [made('MT5', '5001', 'Srv-A', 'real')],
    map: { 'MT5:5001': 'acc-mt-mt5-5001' },
    written: ['accounts', 'appPrefs'],
  },
];

for (const c of CASES) {
  test(`account import: ${c.name}`, async (t) => {
    const b = c.before || {};
    const p = await arrange(t, Object.assign({ running: c.running, beats: c.beats, files: c.files }, b));
    const accountsBefore = p.stored('accounts');
    const memoryBefore = plain(p.window.QironStore.getAccounts());
    const prefsBefore = p.native.kv.get('appPrefs');
    const from = p.native.calls.length;

    const r = plain(await p.api.importMtAccountsFromBridge(c.opts));
    assert.deepEqual(r, c.result, `result of: ${c.name}`);
    assert.deepEqual(keysWritten(p, from), c.written, `keys written by: ${c.name}`);

    const accounts = p.stored('accounts');
    if (c.accounts) {
      assert.deepEqual((accounts || []).map((a) => a.id), c.accounts, `stored accounts after: ${c.name}`);
      for (const want of c.records) assert.deepEqual(accounts.find((a) => a.id === want.id), want, `record ${want.id}: ${c.name}`);
      // The accounts from before come first, unchanged, and memory follows the store.
      assert.deepEqual(accounts.slice(0, accounts.length - c.records.length), memoryBefore, `kept accounts: ${c.name}`);
      assert.deepEqual(plain(p.window.QironStore.getAccounts()), accounts, `memory after: ${c.name}`);
    } else {
      assert.deepEqual(accounts, accountsBefore, `accounts unchanged: ${c.name}`);
      assert.deepEqual(plain(p.window.QironStore.getAccounts()), memoryBefore, `memory unchanged: ${c.name}`);
    }

    const prefs = p.stored('appPrefs');
    if (c.map) {
      assert.deepEqual(prefs.mtEaAccountMap, c.map, `map after: ${c.name}`);
      assert.equal(prefs.weekStartsOn, 6, 'the other owner\'s field survives the map write');
    } else {
      assert.equal(p.native.kv.get('appPrefs'), prefsBefore, `"appPrefs" unchanged: ${c.name}`);
    }
  });
}

test('a second run with the same terminals finds every login mapped and writes nothing', async (t) => {
  const p = await arrange(t, { accounts: [['acc-1', '7002']], beats: [beat('MT5', '5001', 'Srv-A', 'real'), beat('MT4', '7002', 'Srv-B', 'demo')] });
  const first = plain(await p.api.importMtAccountsFromBridge());
  assert.deepEqual(first.created, [createdEntry('MT5', '5001')], JSON.stringify(first));
  assert.deepEqual(first.existing, [{ id: 'acc-1', login: '7002', platform: 'MT4', relinked: true }]);
  const accounts = p.native.kv.get('accounts');
  const prefs = p.native.kv.get('appPrefs');

  const from = p.native.calls.length;
  const second = plain(await p.api.importMtAccountsFromBridge());
  assert.deepEqual(second, {
    created: [], error: null, logins: 2,
    existing: [{ id: 'acc-1', login: '7002', platform: 'MT4' }, { id: 'acc-mt-mt5-5001', login: '5001', platform: 'MT5' }],
  });
  assert.deepEqual(p.writesSince(from), []);
  assert.equal(p.native.kv.get('accounts'), accounts);
  assert.equal(p.native.kv.get('appPrefs'), prefs);
});

test('an account the settings page adds while the import reads the map survives the save', async (t) => {
  const p = await arrange(t, { accounts: [['acc-1', '111']], beats: [beat('MT5', '5001', 'Srv-A', 'real')] });
  let added = false;
  p.native.script.qiron_db_get = async (args, base) => {
    if (args.key === 'appPrefs' && !added) {
      added = true;
      await saveAccount(p.window, 'acc-added', '222', true);
    }
    return base(args);
  };
  const r = plain(await p.api.importMtAccountsFromBridge());
  assert.ok(added, 'the map was read while the import ran');
  assert.deepEqual(r.created, [createdEntry('MT5', '5001')], JSON.stringify(r));
  const ids = p.stored('accounts').map((a) => a.id);
  assert.deepEqual(ids, ['acc-1', 'acc-added', 'acc-mt-mt5-5001']);
  assert.equal(p.stored('accounts')[1].mtBridgeSyncEnabled, true, 'the added account is saved as the settings page left it');
  assert.deepEqual(plain(p.window.QironStore.getAccounts()).map((a) => a.id), ids);
});

test('a store that cannot save accounts: accounts-unavailable when accounts are needed, nothing written', async (t) => {
  // An older store object without the account save.
  const cases = [
    ['a new account is needed', [], { created: [], existing: [], error: 'accounts-unavailable', logins: 1 }],
    ['only a relink is needed', [['acc-1', '5001']],
      { created: [], existing: [{ id: 'acc-1', login: '5001', platform: 'MT5', relinked: true }], error: null, logins: 1 }],
  ];
  for (const [name, accounts, want] of cases) {
    const p = await arrange(t, { accounts, beats: [beat('MT5', '5001', 'Srv-A', 'real')] });
    delete p.window.QironStore.saveAccounts;
    const from = p.native.calls.length;
    assert.deepEqual(plain(await p.api.importMtAccountsFromBridge()), want, name);
    assert.deepEqual(keysWritten(p, from), want.error ? [] : ['appPrefs'], name);
  }
});

test('a failed account write: its message in error, the map not written, the store as it was', async (t) => {
  const p = await arrange(t, { beats: [beat('MT5', '5001', 'Srv-A', 'real')] });
  p.native.script.qiron_db_set = (args, base) => {
    if (args.key === 'accounts') throw 'database or disk is full';
    return base(args);
  };
  const prefs = p.native.kv.get('appPrefs');
  const r = plain(await p.api.importMtAccountsFromBridge());
  assert.equal(r.error, 'database or disk is full', JSON.stringify(r));
  assert.equal(r.logins, 1);
  assert.equal(p.native.kv.get('appPrefs'), prefs, 'no map entry points at an account that was not saved');
  assert.equal(p.stored('accounts'), undefined);
  assert.deepEqual(plain(p.window.QironStore.getAccounts()).map((a) => a.id), ['acc-default']);
});

test('two imports started together: the second finds what the first created', async (t) => {
  const p = await arrange(t, { beats: [beat('MT5', '5001', 'Srv-A', 'real'), beat('MT4', '7002', 'Srv-B', 'demo')] });
  const [a, b] = (await Promise.all([p.api.importMtAccountsFromBridge(), p.api.importMtAccountsFromBridge()])).map(plain);
  assert.deepEqual(a, { created: [createdEntry('MT4', '7002'), createdEntry('MT5', '5001')], existing: [], error: null, logins: 2 });
  assert.deepEqual(b, {
    created: [], error: null, logins: 2,
    existing: [{ id: 'acc-mt-mt4-7002', login: '7002', platform: 'MT4' }, { id: 'acc-mt-mt5-5001', login: '5001', platform: 'MT5' }],
  });
  assert.deepEqual(p.stored('accounts').map((x) => x.id), ['acc-default', 'acc-mt-mt4-7002', 'acc-mt-mt5-5001']);
  assert.deepEqual(p.stored('appPrefs').mtEaAccountMap, { 'MT4:7002': 'acc-mt-mt4-7002', 'MT5:5001': 'acc-mt-mt5-5001' });
});
