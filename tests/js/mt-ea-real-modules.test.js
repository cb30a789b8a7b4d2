// The bridge over the real page modules, loaded in page order: the storage
// layer on a scripted native store, QironStore and the services facade, the
// domain and import helpers, and 07f itself. The inbox commands are answered
// from a real temporary folder that the test advisor writes. Nothing of the
// page is stood in for, so these cycles show that the modules fit together.
'use strict';

const test = require('node:test');
const { mock } = require('node:test');
const assert = require('node:assert/strict');
const { flush, plain } = require('./support/page');
const { openRealPage, saveAccount, hydrate } = require('./support/real-bridge-page');
const { deal } = require('../advisor/advisor');

const LOGIN = '5001';
const L = { account: LOGIN, platform: 'MT5', server: 'Demo-Server', mode: 'demo' };
const SHOT = /^data:image\/png;base64,/;

const openLine = (position, o = {}) => Object.assign({}, L, {
  ticket: position, position, status: 'open', symbol: 'EURUSD', type: 'buy', volume: 1,
  entryTime: '2024.01.15 10:30:00', entryPrice: 1.1, sl: 1.095, tp: 1.11, profit: 3.5, orderType: 'market', slInitial: 1,
}, o);
const closing = (position, o) => deal(Object.assign({}, L, { position, entryPrice: 1.1, sl: 1.095, tp: 1.11 }, o));

const count = (native, cmd) => native.names().filter((n) => n === cmd).length;

// The pages and the shell reach the bridge through its API object alone:
// its members, in their order, the ones that tell what a synchronisation
// left out after the rest.
test('the bridge publishes its API object with its members in order', async (t) => {
  const p = await openRealPage(t);
  assert.deepEqual(Object.keys(p.window.QironMtEaSync), [
    'parseJsonl', 'isAccountMtSyncEnabled', 'attachShotsToTrade', 'loadShotDataUrl', 'filterNewTrades',
    'filterNewTradesDetailed', 'syncFromInbox', 'loadAllExistingTrades', 'inboxPath', 'readInboxText', 'rowFromEa',
    'mergeDeals', 'getAutoConfig', 'setAutoConfig', 'startAutoSync', 'stopAutoSync', 'runAutoCycle',
    'initAutoSyncFromPrefs', 'isMetaTraderRunning', 'isEaAlive', 'applySlMovePolicy', 'getSlMoveThresholdPct',
    'rememberImported', 'forgetImported', 'clearSeenTickets', 'markInboxConsumed', 'syncSeenWithJournal',
    'listInboxFiles', 'getAccountMap', 'setAccountMapping', 'importMtAccountsFromBridge', 'forgetAccountMappings',
    'collectLiveMtKeys', 'filterActiveMtGroups', 'parseMtFileIdentity',
    'unreadableText', 'picturesText', 'takePicturesNotice', 'withoutNewShots', 'isAutoSyncRunning',
  ]);
  for (const [name, member] of Object.entries(p.window.QironMtEaSync)) assert.equal(typeof member, 'function', name);
});

for (const encoding of ['utf8', 'utf8bom', 'utf16le', 'utf16be']) {
  test(`a position closed in two deals arrives once through the real storage layer (${encoding} files)`, async (t) => {
    const p = await openRealPage(t);
    await saveAccount(p.window, 'acc-1', LOGIN, true);
    await hydrate(p.window);
    assert.deepEqual(plain(p.native.kv.has('accounts') && JSON.parse(p.native.kv.get('accounts')).map((a) => a.id)), ['acc-1']);

    p.adv.startHeartbeat('MT5', LOGIN);
    p.adv.screenshot(77, 1);
    p.adv.screenshot(77, 2);
    p.adv.writeDeals('MT5', LOGIN, [
      closing(77, { ticket: 901, volume: 0.5, exitTime: '2024.01.15 11:00:00', exitPrice: 1.1, profit: 0, commission: -1 }),
      closing(77, { ticket: 902, volume: 0.5, exitTime: '2024.01.15 12:00:00', exitPrice: 1.101, profit: 50, commission: -1 }),
    ], encoding);
    p.adv.writeOpen('MT5', LOGIN, [], encoding);

    const r = await p.api.runAutoCycle();
    assert.equal(r && r.added, 1, JSON.stringify(r));
    const rows = p.native.trades;
    assert.equal(rows.length, 1, JSON.stringify(rows));
    const got = rows[0];
    const want = {
      id: 'mt-ea-MT5-5001-p-77', accountId: 'acc-1', source: 'mt-ea', status: 'closed', position: '77', ticket: '902',
      volume: '1', exitPrice: '1.1005', profit: '50', commission: -2, swap: 0, netPnl: 48, dealCount: 2,
      dealTickets: ['901', '902'], entryTime: '2024-01-15T10:30:00', exitTime: '2024-01-15T12:00:00',
      mtLogin: LOGIN, mtPlatform: 'MT5', sl: '1.095', modelVersion: 3, timeZone: 'UTC',
    };
    for (const [k, v] of Object.entries(want)) assert.deepEqual(got[k], v, `${encoding}: ${k} of ${JSON.stringify(got)}`);
    assert.match(got.entryImage, SHOT);
    assert.match(got.exitImage, SHOT);
    // Memory follows what was stored, and the page heard of it.
    assert.deepEqual(plain(p.window.QironStore.getTrades('all')), rows);
    assert.ok(p.events.trades.length >= 1, 'qiron-trades-changed raised');
    assert.deepEqual(p.events.sync.at(-1), { ok: true, added: 1, skipped: 0, auto: true, mtClosed: false, accountsCreated: [] });
    const seen = JSON.parse(p.native.kv.get('mtEaSeenTickets')).tickets;
    for (const k of ['902', 'mt-ea-MT5-5001-p-77', 'MT5-5001-p-77']) assert.ok(seen.includes(k), `seen store holds ${k}`);

    // The next cycle over the same files is short-cut and writes nothing.
    const writes = count(p.native, 'qiron_trades_replace_all');
    const again = await p.api.runAutoCycle();
    assert.equal(again && again.unchanged, true, JSON.stringify(again));
    assert.equal(count(p.native, 'qiron_trades_replace_all'), writes);
    assert.equal(p.native.trades.length, 1);
  });
}

test('an open journal row that closed in the terminal is updated in place and keeps the journal answers', async (t) => {
  const p = await openRealPage(t);
  await saveAccount(p.window, 'acc-1', LOGIN, true);
  await hydrate(p.window);
  p.adv.startHeartbeat('MT5', LOGIN);
  p.adv.screenshot(55, 1);
  p.adv.writeOpen('MT5', LOGIN, [openLine(55)]);

  const first = await p.api.runAutoCycle();
  assert.equal(first && first.added, 1, JSON.stringify(first));
  let [row] = p.native.trades;
  assert.equal(row.status, 'open');
  assert.equal(row.id, 'mt-ea-MT5-5001-p-55');
  assert.match(row.entryImage, SHOT);
  assert.equal(row.exitImage, undefined, 'an open trade gets only its entry picture');

  // The trader answers the journal questions; the trades page saves the whole list.
  const edited = p.window.QironStore.getTrades('all').map((x) => Object.assign({}, x, { setup: 'breakout', grade: 'A', notes: 'waited for the retest' }));
  await p.window.QironStore.replaceAllTrades(edited);
  assert.equal(p.native.trades[0].setup, 'breakout');

  // The floating profit moving alone is no change.
  p.adv.writeOpen('MT5', LOGIN, [openLine(55, { profit: 9.25 })]);
  const quiet = await p.api.runAutoCycle();
  assert.equal(quiet && quiet.unchanged, true, JSON.stringify(quiet));

  // The terminal closes the position in one deal and takes the second picture.
  p.adv.appendDeal('MT5', LOGIN, closing(55, { ticket: 5502, volume: 1, exitTime: '2024.01.15 13:00:00', exitPrice: 1.102, profit: 20, commission: -1.5, swap: -0.5 }));
  p.adv.writeOpen('MT5', LOGIN, []);
  p.adv.screenshot(55, 2);
  const second = await p.api.runAutoCycle();
  assert.ok(second, 'the cycle ended with a result');
  assert.equal(second.added, 0, JSON.stringify(second));
  assert.equal(p.native.trades.length, 1, JSON.stringify(p.native.trades));
  [row] = p.native.trades;
  const want = {
    id: 'mt-ea-MT5-5001-p-55', accountId: 'acc-1', status: 'closed', exitTime: '2024-01-15T13:00:00', exitPrice: '1.102',
    profit: '20', commission: -1.5, swap: -0.5, netPnl: 18, ticket: '5502', dealCount: 1, sl: '1.095',
    setup: 'breakout', grade: 'A', notes: 'waited for the retest',
  };
  for (const [k, v] of Object.entries(want)) assert.deepEqual(row[k], v, `${k} of ${JSON.stringify(row)}`);
  assert.match(row.entryImage, SHOT);
  assert.match(row.exitImage, SHOT);
  assert.equal(p.events.sync.at(-1).updated, 1, JSON.stringify(p.events.sync.at(-1)));

  // Later cycles, unchanged or forced to read everything again, keep the answers.
  assert.equal((await p.api.runAutoCycle()).unchanged, true);
  const manual = await p.api.syncFromInbox(undefined, '');
  assert.equal(manual.added, 0, JSON.stringify(manual));
  assert.equal(p.native.trades.length, 1);
  assert.equal(p.native.trades[0].setup, 'breakout');
  assert.deepEqual(plain(p.window.QironStore.getTrades('all')), p.native.trades);
});

test('a journal that cannot be read gets no write, and the next readable cycle adds the trade', async (t) => {
  mock.timers.enable({ apis: ['setTimeout', 'setInterval', 'Date'], now: Date.now() });
  t.after(() => mock.timers.reset());
  const p = await openRealPage(t, { nodeTimers: true });
  const ready = p.window.storage.ready();
  for (let i = 0; i < 50; i++) await flush(2);
  assert.equal(await ready, 'sqlite');

  const known = { id: 'manual-1', accountId: 'acc-1', symbol: 'GBPUSD', type: 'Buy', entryTime: '2024-01-10T09:00', exitTime: '2024-01-10T10:00', profit: '5' };
  await p.window.QironServices.trades.replaceAll([known]);
  // The account is saved but the shell has not hydrated the store yet, so the
  // cycle waits for it and then reads the journal through storage.
  await saveAccount(p.window, 'acc-1', LOGIN, true);
  assert.equal(p.window.QironStore.getState().ready, false);

  const failures = [['native read rejects', () => { throw 'database is locked'; }],
    ['native answers text that is not JSON', () => '[{"id":']];
  p.adv.heartbeat('MT5', LOGIN);
  p.adv.writeDeals('MT5', LOGIN, [closing(88, { ticket: 8801, volume: 1, exitTime: '2024.01.15 11:00:00', exitPrice: 1.101, profit: 10 })]);
  for (const [name, answer] of failures) {
    p.native.script.qiron_trades_get_all = answer;
    const before = p.native.calls.length;
    const events = p.events.sync.length;
    let result = 'pending';
    p.api.runAutoCycle().then((r) => { result = r; });
    for (let ms = 0; ms <= 11000 && result === 'pending'; ms += 150) { mock.timers.tick(150); await flush(3); }
    assert.equal(result, null, `${name}: the cycle fails`);
    const cmds = p.native.calls.slice(before).map((c) => c[0]);
    assert.ok(cmds.includes('qiron_trades_get_all'), `${name}: the journal was asked for`);
    for (const forbidden of ['qiron_trades_replace_all', 'qiron_db_set', 'qiron_db_set_batch']) {
      assert.ok(!cmds.includes(forbidden), `${name}: no ${forbidden} after a failed read: ${cmds.join(' ')}`);
    }
    assert.deepEqual(p.events.sync.slice(events), [{ ok: false, error: 'stored trades could not be read', auto: true }], name);
    delete p.native.script.qiron_trades_get_all;
    assert.deepEqual(p.native.trades.map((x) => x.id), ['manual-1'], `${name}: the journal is as it was`);
  }

  // Readable again: the new position joins the journal beside the known trade.
  let result = 'pending';
  p.api.runAutoCycle().then((r) => { result = r; });
  for (let ms = 0; ms <= 11000 && result === 'pending'; ms += 150) { mock.timers.tick(150); await flush(3); }
  assert.equal(result && result.added, 1, JSON.stringify(result));
  assert.deepEqual(p.native.trades.map((x) => x.id).sort(), ['manual-1', 'mt-ea-MT5-5001-p-88']);
});

test('bridge writes of "appPrefs" and other owners\' writes share one chain, so no field is lost', async (t) => {
  const p = await openRealPage(t);
  const stored = () => JSON.parse(p.native.kv.get('appPrefs'));
  const S = p.api;
  const W = p.window;
  const cases = [
    ['auto-sync settings beside a week-start change', () => [
      S.setAutoConfig({ enabled: true, minutes: 2, accountId: 'acc-1' }), W.updateAppPrefs({ weekStartsOn: 1 })],
      { mtEaAutoSync: true, mtEaAutoSyncMinutes: 2, mtEaAutoSyncAccountId: 'acc-1', weekStartsOn: 1, mtEaSlMovePct: 3 }],
    ['a login mapping beside a stop-move threshold change', () => [
      S.setAccountMapping('MT5', LOGIN, 'acc-1'), W.updateAppPrefs((prefs) => ({ mtEaSlMovePct: prefs.mtEaSlMovePct + 4 }))],
      { mtEaAccountMap: { 'MT5:5001': 'acc-1' }, mtEaSlMovePct: 7, weekStartsOn: 0 }],
    ['every writer at once', () => [
      W.updateAppPrefs({ weekStartsOn: 6 }), S.setAutoConfig({ enabled: false, minutes: 9 }),
      S.setAccountMapping('MT4', '77', 'acc-2'), W.updateAppPrefs({ mtEaSlMovePct: 50 }), S.setAccountMapping('MT5', '8', 'acc-3')],
      { weekStartsOn: 6, mtEaAutoSync: false, mtEaAutoSyncMinutes: 9, mtEaAutoSyncAccountId: '', mtEaSlMovePct: 50,
        mtEaAccountMap: { 'MT4:77': 'acc-2', 'MT5:8': 'acc-3' } }],
  ];
  for (const [name, writes, want] of cases) {
    assert.equal(await W.persistKey('appPrefs', { weekStartsOn: 0, mtEaSlMovePct: 3 }), true);
    await Promise.all(writes());
    const got = stored();
    for (const [k, v] of Object.entries(want)) assert.deepEqual(got[k], v, `${name}: ${k} of ${JSON.stringify(got)}`);
  }

  // A failed read writes nothing: the auto-sync save says so with the
  // store's error, and a login mapping still answers its record.
  const before = p.native.kv.get('appPrefs');
  p.native.script.qiron_db_get = (args, base) => { if (args.key === 'appPrefs') throw 'disk I/O error'; return base(args); };
  await assert.rejects(S.setAutoConfig({ enabled: true, minutes: 1, accountId: 'x' }), /disk I\/O error/);
  const map = await S.setAccountMapping('MT5', '9', 'acc-9');
  delete p.native.script.qiron_db_get;
  assert.deepEqual(plain(map), { 'MT5:9': 'acc-9' });
  assert.equal(p.native.kv.get('appPrefs'), before, 'nothing written over the unreadable record');

  // A failed write: the auto-sync save rejects with the store's error, and
  // tells nobody else (the page that called it does).
  p.native.script.qiron_db_set = (args, base) => { if (args.key === 'appPrefs') throw 'attempt to write a readonly database'; return base(args); };
  const toasts = [];
  W.addEventListener('qiron-storage-error', (e) => toasts.push(e.detail.key));
  await assert.rejects(S.setAutoConfig({ enabled: true, minutes: 2, accountId: 'y' }), /readonly database/);
  await W.updateAppPrefs({ weekStartsOn: 3 });
  delete p.native.script.qiron_db_set;
  assert.deepEqual(toasts, ['appPrefs'], 'the storage layer\'s toast for the other owner\'s write only');
  assert.equal(p.native.kv.get('appPrefs'), before);
  const rec = await S.setAutoConfig({ enabled: true, minutes: 2, accountId: 'y' });
  assert.deepEqual([rec.mtEaAutoSync, rec.mtEaAutoSyncMinutes, rec.mtEaAutoSyncAccountId], [true, 2, 'y']);
  assert.deepEqual(JSON.parse(p.native.kv.get('appPrefs')), plain(rec), 'resolves with the record written');
});
