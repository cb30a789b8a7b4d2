// Automatic synchronisation: settings, the interval rule, the single-flight
// cycle with its events, the bridge watch and the boot; timers are node's
// mocked ones, the inbox real files.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { mock } = require('node:test');
const { openBridgePage, account } = require('./support/bridge-page');
const { deal } = require('../advisor/advisor');

const plain = (v) => JSON.parse(JSON.stringify(v));
const settle = async (n = 60) => { for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r)); };
const L = { account: '123', platform: 'MT5' };
const closed = (o) => deal(Object.assign({}, L, { position: 100, entryPrice: 1.1, sl: 1.095, exitTime: '2024.01.15 11:00:00' }, o));

async function timed(t, options, apis = ['setTimeout', 'setInterval']) {
  mock.timers.enable({ apis, now: Date.now() });
  const p = await openBridgePage(Object.assign({ nodeTimers: true }, options));
  t.after(() => { p.close(); mock.timers.reset(); });
  return p;
}

test('auto-sync settings: minutes, account fallback, other fields kept', async (t) => {
  const p = await openBridgePage();
  t.after(() => p.close());
  const cases = [[undefined, 5], [0, 5], ['abc', 5], [0.5, 1], [-3, 1], [1.5, 1.5], ['10', 10], [120, 120]];
  for (const [stored, want] of cases) {
    p.put('appPrefs', stored === undefined ? {} : { mtEaAutoSyncMinutes: stored });
    assert.equal((await p.api.getAutoConfig()).minutes, want, `stored ${JSON.stringify(stored)}`);
  }
  p.put('appPrefs', { weekStartsOn: 6, mtEaSlMovePct: 4, mtEaAccountMap: { 'MT5:1': 'a' }, lastImportAccountId: 'last' });
  const written = plain(await p.api.setAutoConfig({ enabled: 1, minutes: 0 }));
  const stored = p.stored('appPrefs');
  assert.deepEqual(written, stored);
  const { updatedAt, ...rest } = stored;
  assert.deepEqual(rest, { weekStartsOn: 6, mtEaSlMovePct: 4, mtEaAccountMap: { 'MT5:1': 'a' }, lastImportAccountId: 'last',
    mtEaAutoSync: true, mtEaAutoSyncMinutes: 5, mtEaAutoSyncAccountId: '' });
  assert.match(updatedAt, /Z$/);
  assert.deepEqual(plain(await p.api.getAutoConfig()), { enabled: true, minutes: 5, accountId: 'last' });
  await p.api.setAutoConfig({ enabled: false, minutes: -2, accountId: 'acc-9' });
  assert.deepEqual(plain(await p.api.getAutoConfig()), { enabled: false, minutes: 1, accountId: 'acc-9' });
  p.fail.reads.add('appPrefs');
  assert.deepEqual(plain(await p.api.getAutoConfig()), { enabled: false, minutes: 5, accountId: '' }, 'a failed read gives the defaults');
});

test('the interval rule', async (t) => {
  const p = await timed(t);
  const cases = [[1, 60], [1.5, 90], [2, 120], [3, 8], [5, 8], [8, 8], [9, 9], [10, 10], [15, 15], [16, 15], [120, 15], [0, 8], ['x', 8]];
  for (const [minutes, secs] of cases) {
    p.put('appPrefs', { mtEaAutoSync: true, mtEaAutoSyncMinutes: minutes });
    p.logs.length = 0;
    assert.equal(await p.api.startAutoSync(), true);
    assert.deepEqual(p.logs.map((l) => l.text), [`[QIRON] MT Bridge auto-sync every ${secs}s \u2192 (multi-account)`], `minutes ${minutes}`);
  }
  p.put('appPrefs', { mtEaAutoSync: false });
  assert.equal(await p.api.startAutoSync(), false);
  p.api.stopAutoSync();
});

test('first run after 4 s, then one per interval; a second start replaces the first; stop ends it', async (t) => {
  const p = await timed(t, { accounts: [account('acc-1', '123')] });
  p.adv.heartbeat('MT5', '123');
  p.adv.writeDeals('MT5', '123', [closed({ ticket: 201 })]);
  let now = 0;
  const at = async (ms) => { mock.timers.tick(ms - now); now = ms; await settle(); return p.events.length; };
  await p.loaded;
  mock.timers.tick(3000); // the boot: switch off, so only the 15 s watch starts
  await settle();
  // First a 12 s interval, then 9 s in its place; the watch runs at 15 s, 30 s, ...
  p.put('appPrefs', { mtEaAutoSync: true, mtEaAutoSyncMinutes: 12 });
  await p.api.startAutoSync();
  p.put('appPrefs', { mtEaAutoSync: true, mtEaAutoSyncMinutes: 9 });
  await p.api.startAutoSync();
  const cases = [[3999, 0], [4000, 1], [8999, 1], [9000, 2], [12000, 2], [14999, 2], [15000, 3], [18000, 4]];
  for (const [ms, events] of cases) assert.equal(await at(ms), events, `events after ${ms} ms`);
  p.api.stopAutoSync();
  for (const [ms, events] of [[27000, 4], [30000, 5], [36000, 5], [45000, 6], [54000, 6], [60000, 7]]) {
    assert.equal(await at(ms), events, `after the stop only the watch runs: ${ms} ms`);
  }
  // A start overtaken by a stop while it reads the settings never arms.
  const pending = p.api.startAutoSync();
  p.api.stopAutoSync();
  assert.equal(await pending, false);
  assert.equal(await at(74999), 7);
});

test('automatic cycles: written trades, unchanged inbox, stopped advisor, and their events', async (t) => {
  const p = await openBridgePage({ accounts: [account('acc-1', '123')] });
  t.after(() => p.close());
  p.adv.heartbeat('MT5', '123');
  p.adv.writeDeals('MT5', '123', [closed({ ticket: 201, profit: 12 })]);
  p.adv.screenshot(100, 1);
  const r1 = await p.api.runAutoCycle();
  assert.equal(r1.added, 1);
  const stored = p.stored('trades');
  assert.deepEqual(stored.map((tr) => [tr.id, tr.accountId, tr.profit]), [['mt-ea-MT5-123-p-100', 'acc-1', '12']]);
  assert.match(stored[0].entryImage, /^data:image\/png/);
  assert.ok(p.stored('mtEaSeenTickets').tickets.includes('201'), 'written trades are remembered');
  const r2 = await p.api.runAutoCycle();
  assert.equal(r2.unchanged, true);
  p.adv.heartbeat('MT5', '123', { stopped: true });
  p.adv.writeDeals('MT5', '123', [closed({ ticket: 201, profit: 12 }), closed({ ticket: 301, position: 300 })]);
  const r3 = await p.api.runAutoCycle();
  assert.equal(r3.mtClosed, true);
  assert.equal(p.stored('trades').length, 1, 'a stopped advisor writes nothing');
  assert.deepEqual(plain(p.events), [
    { ok: true, added: 1, skipped: 0, auto: true, mtClosed: false, accountsCreated: [] },
    { ok: true, added: 0, skipped: 0, auto: true, unchanged: true },
    { ok: true, added: 0, skipped: 0, auto: true, mtClosed: true },
  ]);
});

test('updates only: one write, the event counts them, edits of the trader survive', async (t) => {
  const p = await openBridgePage({ accounts: [account('acc-1', '123')] });
  t.after(() => p.close());
  p.adv.heartbeat('MT5', '123');
  p.adv.writeOpen('MT5', '123', [Object.assign({}, L, { ticket: 100, position: 100, status: 'open', symbol: 'EURUSD', volume: 1,
    entryTime: '2024.01.15 10:30:00', entryPrice: 1.1, sl: 1.095 })]);
  await p.api.runAutoCycle();
  // The trader answers the journal questions of the open trade.
  const edited = p.trades().map((tr) => Object.assign({}, tr, { setup: 'Breakout', notes: 'held' }));
  await p.window.QironStore.replaceAllTrades(edited);
  p.adv.writeOpen('MT5', '123', []);
  p.adv.writeDeals('MT5', '123', [closed({ ticket: 201, volume: 1, exitPrice: 1.103, profit: 30 })]);
  const writes = p.writes().filter((k) => k === 'trades').length;
  const r = await p.api.runAutoCycle();
  assert.equal(r.updated, 1);
  assert.equal(p.writes().filter((k) => k === 'trades').length, writes + 1, 'one write');
  const [tr] = p.stored('trades');
  assert.deepEqual([tr.status, tr.exitPrice, tr.profit, tr.setup, tr.notes], ['closed', '1.103', '30', 'Breakout', 'held']);
  assert.deepEqual(plain(p.events.at(-1)), { ok: true, added: 0, updated: 1, skipped: 1, auto: true });
});

test('a cycle that cannot read the journal writes nothing', async (t) => {
  const p = await timed(t, { ready: false, trades: [{ id: 'keep', accountId: 'acc-1', setup: 'mine' }] },
    ['setTimeout', 'setInterval', 'Date']);
  // The settings page has saved the account; the shell has not handed the
  // stored journal to the store yet.
  await p.window.QironStore.saveAccounts([account('acc-1', '123')]);
  assert.equal(p.window.QironStore.getState().ready, false);
  // The journal as the page's start-up left it (its repair pass normalises).
  const journal = p.stored('trades');
  assert.deepEqual(plain(journal.map((tr) => [tr.id, tr.setup])), [['keep', 'mine']]);
  const tradeWrites = () => p.writes().filter((k) => k === 'trades').length;
  const written = tradeWrites();
  p.adv.heartbeat('MT5', '123');
  p.adv.writeDeals('MT5', '123', [closed({ ticket: 201 })]);
  p.fail.reads.add('trades');
  let done = false;
  const run = p.api.runAutoCycle().finally(() => { done = true; });
  // The store never becomes ready: the cycle waits its 10 s, then reads the fallbacks.
  for (let ms = 0; ms <= 11000 && !done; ms += 150) { mock.timers.tick(150); await settle(3); }
  const r = await run;
  assert.equal(r, null);
  assert.deepEqual(p.stored('trades'), journal);
  assert.equal(tradeWrites(), written, 'no trade write');
  assert.equal(p.events.at(-1).ok, false);
  assert.match(p.events.at(-1).error, /could not be read/);
  assert.ok(p.logs.some((l) => l.text.startsWith('[QIRON] auto MT sync error')));
});

test('single flight, and no account enabled means no inbox command', async (t) => {
  const p = await openBridgePage({ accounts: [account('acc-1', '123')] });
  t.after(() => p.close());
  p.adv.heartbeat('MT5', '123');
  p.adv.writeDeals('MT5', '123', [closed({ ticket: 201 })]);
  const [a, b] = await Promise.all([p.api.runAutoCycle(), p.api.runAutoCycle()]);
  assert.equal(a.added, 1);
  assert.equal(b, null, 'the second start returns at once');
  assert.equal(p.events.length, 1);
  p.window.QironStore.setAccounts([account('acc-1', '123', { mtBridgeSyncEnabled: 'yes' })]);
  p.put('appPrefs', { mtEaAutoSync: true });
  const before = p.inboxCalls().length;
  assert.equal(await p.api.runAutoCycle(), null);
  assert.equal(p.inboxCalls().length, before, 'no inbox command');
  assert.equal(p.events.length, 1, 'no event');
});

test('the watch, started by the boot, runs cycles while a heartbeat is live', async () => {
  const cases = [['heartbeat 10 s old', 10000, 1], ['heartbeat 50 s old', 50000, 0]];
  for (const [name, ageMs, events] of cases) {
    mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
    const p = await openBridgePage({ nodeTimers: true, accounts: [account('acc-1', '123')], prefs: { mtEaAutoSync: false } });
    try {
      p.adv.writeDeals('MT5', '123', [closed({ ticket: 201 })]);
      await p.loaded;
      mock.timers.tick(3000);
      await settle();
      p.adv.heartbeat('MT5', '123', { ageMs });
      assert.equal(p.inboxCalls().length, 0, `${name}: nothing before the first watch tick`);
      mock.timers.tick(15000);
      await settle(120);
      assert.equal(p.events.length, events, name);
      if (events) assert.equal(p.stored('trades').length, 1, name);
    } finally { p.close(); mock.timers.reset(); }
  }
});
