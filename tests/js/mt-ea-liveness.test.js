// Liveness from heartbeat files and the resolution of logins to accounts.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { openBridgePage, account } = require('./support/bridge-page');
const { deal } = require('../advisor/advisor');

const plain = (v) => JSON.parse(JSON.stringify(v));

test('heartbeat freshness comes from the listing time: 45 s back, 10 s ahead', async (t) => {
  const p = await openBridgePage();
  t.after(() => p.close());
  const cases = [
    // [age in ms (negative: ahead), requested limit, live]
    [44000, undefined, true], [46000, undefined, false],
    [-9000, undefined, true], [-11000, undefined, false],
    [46000, 120, false], [44000, 120, true],
    [9000, 10, true], [11000, 10, false],
    [44000, 0, true], [46000, 0, false], [44000, -5, true], [44000, '60', true], [46000, '60', false],
  ];
  for (const [ageMs, limit, live] of cases) {
    p.adv.heartbeat('MT5', '123', { ageMs });
    assert.equal(await p.api.isEaAlive(limit), live, `age ${ageMs} ms, limit ${limit}`);
    const keys = await p.api.collectLiveMtKeys(limit);
    assert.equal(keys.has('MT5:123'), live, `collect: age ${ageMs} ms, limit ${limit}`);
  }
});

test('heartbeat content: stopped, not JSON, not an object, UTF-16', async (t) => {
  const p = await openBridgePage();
  t.after(() => p.close());
  const cases = [
    ['{"stopped":true}\n', false], ['{"stopped":1}', false], ['{"stopped":false,"server":"S"}', true],
    ['not json', false], ['42', false], ['\n\n{"server":"S"}', true], ['', false],
  ];
  for (const [body, live] of cases) {
    p.adv.writeRaw('MT5_123.alive.jsonl', body);
    assert.equal(await p.api.isEaAlive(), live, JSON.stringify(body));
  }
  p.adv.heartbeat('MT5', '123', { encoding: 'utf16le', server: 'Broker-Live', mode: 'demo' });
  const keys = await p.api.collectLiveMtKeys();
  assert.deepEqual(plain(keys.details['MT5:123']), { platform: 'MT5', login: '123', server: 'Broker-Live', mode: 'demo' });
});

test('heartbeat names and the file identity', async (t) => {
  const p = await openBridgePage();
  t.after(() => p.close());
  const cases = [
    ['mt5_123.ALIVE.jsonl', { platform: 'MT5', login: '123', key: 'MT5:123' }],
    ['MT4_9.open.jsonl', { platform: 'MT4', login: '9', key: 'MT4:9' }],
    ['MT5_1.jsonl', { platform: 'MT5', login: '1', key: 'MT5:1' }],
    ['MT5_12a.alive.jsonl', null], ['MT6_1.alive.jsonl', null], ['MT5_1.alive.json', null],
  ];
  for (const [name, want] of cases) assert.deepEqual(plain(p.api.parseMtFileIdentity(name)), want, name);
  p.adv.writeRaw('MT5_12a.alive.jsonl', '{}');
  p.adv.writeRaw('MT6_1.alive.jsonl', '{}');
  assert.equal(await p.api.isEaAlive(), false, 'names without an identity never count');
  p.adv.writeRaw('mt5_123.ALIVE.jsonl', '{}');
  assert.deepEqual([...(await p.api.collectLiveMtKeys())], ['MT5:123']);
});

test('an unavailable listing fails closed', async (t) => {
  const p = await openBridgePage({ unavailable: ['qiron_mt_ea_inbox_list'] });
  t.after(() => p.close());
  p.adv.heartbeat('MT5', '123');
  assert.equal(await p.api.listInboxFiles(), null);
  assert.equal(await p.api.isEaAlive(), false);
  assert.equal((await p.api.collectLiveMtKeys()).size, 0);
});

test('terminal check: true, false, and a failed check', async () => {
  for (const [running, want, warned] of [[true, true, false], [false, false, false], ['error', false, true]]) {
    const p = await openBridgePage({ running });
    try {
      assert.equal(await p.api.isMetaTraderRunning(), want, String(running));
      assert.equal(p.logs.some((l) => l.text.startsWith('[QIRON] mt is_running check failed')), warned);
    } finally { p.close(); }
  }
});

test('the per-account switch takes only true, 1 and "true"', async (t) => {
  const accounts = [true, 1, 'true', 'TRUE', 'yes', false, 0, null, undefined].map((v, i) => account('a' + i, '', { mtBridgeSyncEnabled: v }));
  const p = await openBridgePage({ accounts });
  t.after(() => p.close());
  const got = accounts.map((a) => p.api.isAccountMtSyncEnabled(a.id));
  assert.deepEqual(got, [true, true, true, false, false, false, false, false, false]);
  assert.equal(p.api.isAccountMtSyncEnabled({ mtBridgeSyncEnabled: 1 }), true);
  assert.equal(p.api.isAccountMtSyncEnabled('missing'), false);
  assert.equal(p.api.isAccountMtSyncEnabled(), false);
});

test('group filter: stale logins skipped, server and mode filled, dead mappings pruned', async (t) => {
  const p = await openBridgePage({ accounts: [account('acc-1', '1')], prefs: { weekStartsOn: 6, mtEaAccountMap: { 'MT5:1': 'acc-1', 'MT5:9': 'gone' } } });
  t.after(() => p.close());
  p.adv.heartbeat('MT5', '1', { server: 'Srv-A', mode: 'demo' });
  p.adv.heartbeat('MT5', '2', { ageMs: 60000 });
  const r = await p.api.filterActiveMtGroups([
    { key: 'MT5:1', platform: 'MT5', login: '1', server: '', mode: '', rows: [] },
    null,
    { platform: 'MT5', login: '2', server: '', mode: '', rows: [] },
  ]);
  assert.deepEqual(plain(r.groups.map((g) => [g.key, g.server, g.mode])), [['MT5:1', 'Srv-A', 'demo']]);
  assert.deepEqual(plain(r.skipped), [{ key: 'MT5:2', login: '2', platform: 'MT5', reason: 'no-live-bridge' }]);
  const prefs = p.stored('appPrefs');
  assert.deepEqual(prefs.mtEaAccountMap, { 'MT5:1': 'acc-1' });
  assert.equal(prefs.weekStartsOn, 6, 'other owners keep their fields');
});

// One closed deal per login, heartbeats live, manual synchronisation; the
// accounts the trades land in show the resolution.
async function landing(p, logins, chosen) {
  for (const [plat, login, server] of logins) {
    p.adv.heartbeat(plat, login, { server });
    p.adv.writeDeals(plat, login, [deal({ ticket: 1, position: 1, account: login, platform: plat, server,
      exitTime: '2024.01.15 11:00:00' })]);
  }
  const r = await p.api.syncFromInbox([], chosen);
  return Object.fromEntries(r.trades.map((tr) => [tr.mtPlatform + ':' + tr.mtLogin, tr.accountId]));
}

test('account resolution', async () => {
  const cases = [
    ['switched-on account wins over a server match of a switched-off one',
      [account('off', '123', { broker: 'Broker-A', mtBridgeSyncEnabled: false }), account('on', '123', { broker: 'Other' })],
      {}, [['MT5', '123', 'Broker-A-Live']], '', { 'MT5:123': 'on' }, { 'MT5:123': 'on' }],
    ['server match among switched-on accounts',
      [account('x', '123', { broker: 'Other' }), account('y', '123', { mtServer: 'broker-a' })],
      {}, [['MT5', '123', 'Broker-A-Live']], '', { 'MT5:123': 'y' }, { 'MT5:123': 'y' }],
    ['account number with spaces', [account('sp', '  123 ')], {}, [['MT5', '123', '']], '', { 'MT5:123': 'sp' }, { 'MT5:123': 'sp' }],
    ['mapping to a deleted account is resolved again', [account('num', '123')], { 'MT5:123': 'deleted' },
      [['MT5', '123', '']], '', { 'MT5:123': 'num' }, { 'MT5:123': 'num' }],
    ['mapping holds over the account number', [account('num', '123'), account('mapped', '')], { 'MT5:123': 'mapped' },
      [['MT5', '123', '']], '', { 'MT5:123': 'mapped' }, { 'MT5:123': 'mapped' }],
    ['single unresolved login takes the chosen account', [account('pick', '')], {}, [['MT5', '5', '']], 'pick',
      { 'MT5:5': 'pick' }, { 'MT5:5': 'pick' }],
    ['chosen account already receives another login', [account('pick', ''), account('n1', '1')], { 'MT4:7': 'pick' },
      [['MT5', '5', ''], ['MT4', '7', '']], 'pick', { 'MT4:7': 'pick' }, { 'MT4:7': 'pick' }],
    ['two unresolved logins: neither takes the chosen account', [account('pick', '')], {},
      [['MT5', '5', ''], ['MT5', '6', '']], 'pick', {}, {}],
  ];
  for (const [name, accounts, map, logins, chosen, want, wantMap] of cases) {
    const p = await openBridgePage({ accounts, prefs: { weekStartsOn: 1, mtEaAccountMap: map } });
    try {
      assert.deepEqual(await landing(p, logins, chosen), want, name + ': trades');
      const prefs = p.stored('appPrefs');
      assert.deepEqual(prefs.mtEaAccountMap, wantMap, name + ': map');
      assert.equal(prefs.weekStartsOn, 1, name + ': other fields kept');
    } finally { p.close(); }
  }
});

test('map edits are read-merge-write steps; a failed read writes nothing', async (t) => {
  const p = await openBridgePage({ prefs: { weekStartsOn: 6, mtEaSlMovePct: 4, mtEaAccountMap: { 'MT4:1': 'a' } } });
  t.after(() => p.close());
  await Promise.all([
    p.api.setAccountMapping('mt5', '2', 'b'),
    p.api.setAutoConfig({ enabled: true, minutes: 3, accountId: 'b' }),
    p.api.setAccountMapping('MT5', '3', 'c'),
  ]);
  let prefs = p.stored('appPrefs');
  assert.deepEqual(prefs.mtEaAccountMap, { 'MT4:1': 'a', 'MT5:2': 'b', 'MT5:3': 'c' });
  assert.equal(prefs.mtEaAutoSync, true);
  assert.equal(prefs.weekStartsOn, 6);
  await p.api.setAccountMapping('MT5', '2', '');
  await p.api.forgetAccountMappings('c');
  assert.deepEqual(plain(await p.api.getAccountMap()), { 'MT4:1': 'a' });
  const stored = p.native.kv.get('appPrefs');
  p.fail.reads.add('appPrefs');
  await p.api.setAccountMapping('MT5', '9', 'z');
  assert.equal(p.native.kv.get('appPrefs'), stored, 'a failed read leaves the record as it was');
});
