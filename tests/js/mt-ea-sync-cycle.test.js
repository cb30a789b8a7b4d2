// The synchronisation cycle over real inbox files: its outcomes, tagging, the
// switch gate, updates of known positions and screenshots.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { openBridgePage, account } = require('./support/bridge-page');
const { deal } = require('../advisor/advisor');

const plain = (v) => JSON.parse(JSON.stringify(v));
const L = { account: '123', platform: 'MT5', server: 'Srv' };
const closing = (o) => deal(Object.assign({}, L, { position: 100, entryPrice: 1.1, sl: 1.095, tp: 1.11 }, o));
const openPos = (o) => Object.assign({}, L, { ticket: 100, position: 100, status: 'open', symbol: 'EURUSD', type: 'buy',
  volume: 1, entryTime: '2024.01.15 10:30:00', entryPrice: 1.1, sl: 1.095, tp: 1.11, profit: 1.5, orderType: 'market' }, o);

// What a caller does with updates: replace by id, in list order.
function applyUpdates(journal, updates) {
  const out = journal.slice();
  for (const u of updates) {
    const i = out.findIndex((t) => t.id === u.id);
    if (i >= 0) out[i] = u;
  }
  return out;
}

async function page(extra = {}) {
  const p = await openBridgePage(Object.assign({ accounts: [account('acc-1', '123')] }, extra));
  p.adv.heartbeat('MT5', '123');
  return p;
}

test('the empty outcomes', async () => {
  const cases = [
    ['no inbox files', () => {}, {}, { empty: true, filesFound: 0, added: 0 }],
    ['only a blank file', (p) => p.adv.writeRaw('MT5_123.jsonl', '\n \n'), {}, { empty: true, noTrades: true, filesFound: 1 }],
    ['only heartbeats', (p) => p.adv.heartbeat('MT5', '123'), {}, { empty: true, filesFound: 1 }],
    ['older single file unreadable', () => {}, { unavailable: ['qiron_mt_ea_inbox_list', 'qiron_mt_ea_inbox_read'] },
      { empty: true, error: 'unknown command qiron_mt_ea_inbox_read' }],
    ['older single file blank', (p) => p.adv.writeRaw('closed-trades.jsonl', '  '), { unavailable: ['qiron_mt_ea_inbox_list'] },
      { empty: true, filesFound: 0 }],
  ];
  for (const [name, setup, opts, want] of cases) {
    const p = await openBridgePage(opts);
    try {
      setup(p);
      const r = plain(await p.api.syncFromInbox([], ''));
      for (const [k, v] of Object.entries(want)) assert.deepEqual(r[k], v, `${name}: ${k}`);
      assert.deepEqual(r.trades, [], name);
      assert.equal(typeof r.path, 'string', name);
    } finally { p.close(); }
  }
});

test('the older single file is the one source without a listing', async (t) => {
  const p = await openBridgePage({ unavailable: ['qiron_mt_ea_inbox_list'] });
  t.after(() => p.close());
  p.adv.writeRaw('closed-trades.jsonl', JSON.stringify(deal({ ticket: 7, exitTime: '2024.01.15 11:00:00' })) + '\n');
  const r = await p.api.syncFromInbox([], 'chosen');
  assert.equal(r.added, 1);
  assert.equal(r.trades[0].accountId, 'chosen');
  assert.equal(r.fileSig.split(':')[0], 'closed-trades.jsonl');
  assert.equal(r.path, p.responder.inbox);
});

test('a full evaluation: tagging, counts, UTF-16 files, screenshots', async (t) => {
  const p = await page();
  t.after(() => p.close());
  p.adv.writeDeals('MT5', '123', [
    closing({ ticket: 201, volume: 0.5, exitPrice: 1.1, exitTime: '2024.01.15 11:00:00', profit: 5, commission: '-0.50' }),
    closing({ ticket: 202, volume: 0.5, exitPrice: 1.101, exitTime: '2024.01.15 11:05:00', profit: 10, commission: -0.5 }),
    'garbage',
  ], 'utf16le');
  p.adv.writeRaw('closed-trades.jsonl', JSON.stringify(deal({ ticket: 300, exitTime: '2024.01.15 12:00:00' })) + '\n', 'utf8bom');
  p.adv.screenshot(100, 1);
  p.adv.screenshot(100, 2);
  p.adv.screenshot(100, 3);
  const r = await p.api.syncFromInbox([], '');
  assert.equal(r.added, 2);
  assert.equal(r.errors, 1);
  assert.equal(r.logins, 1);
  assert.equal(r.totalInFile, 2);
  assert.deepEqual(plain(r.accountsCreated), []);
  const [bridged, loose] = r.trades;
  const want = { id: 'mt-ea-MT5-123-p-100', accountId: 'acc-1', modelVersion: 3, timeZone: 'UTC', volume: '1', exitPrice: '1.1005',
    commission: '-1', profit: '15', dealCount: 2, ticket: '202', position: '100', mtServer: 'Srv', source: 'mt-ea', sl: '1.095' };
  for (const [k, v] of Object.entries(want)) assert.deepEqual(bridged[k], v, `bridged ${k}`);
  assert.match(bridged.entryImage, /^data:image\/png;base64,/);
  assert.match(bridged.exitImage, /^data:image\/png;base64,/);
  assert.equal(loose.accountId, 'acc-default', 'a row without a login goes to acc-default when none is chosen');
  const shots = p.responder.calls.filter((c) => c.cmd === 'qiron_mt_ea_read_shot').map((c) => c.args.relPath);
  assert.deepEqual(shots, ['QIRON\\screenshots\\100-01.png', 'QIRON\\screenshots\\100-02.png',
    'QIRON\\screenshots\\300-01.png', 'QIRON\\screenshots\\300-02.png']);
});

test('manual synchronisation re-evaluates unchanged files; an emptied journal gets every position back', async (t) => {
  const p = await page();
  t.after(() => p.close());
  p.adv.writeDeals('MT5', '123', [closing({ ticket: 201, exitTime: '2024.01.15 11:00:00' }), closing({ ticket: 301, position: 300, exitTime: '2024.01.15 11:00:00' })]);
  const first = await p.api.syncFromInbox([], '');
  assert.equal(first.added, 2);
  const again = await p.api.syncFromInbox(first.trades, '');
  assert.equal(again.unchanged, false);
  assert.equal(again.added, 0);
  assert.equal(again.skipped, 2);
  const emptied = await p.api.syncFromInbox([], '');
  assert.equal(emptied.added, 2);
});

test('stale logins: the stale outcome and its message', async (t) => {
  const p = await openBridgePage({ accounts: [account('acc-1', '123')] });
  t.after(() => p.close());
  p.adv.heartbeat('MT5', '123', { ageMs: 50000 });
  p.adv.writeDeals('MT5', '123', [closing({ ticket: 201, exitTime: '2024.01.15 11:00:00' })]);
  const r = plain(await p.api.syncFromInbox([], ''));
  assert.deepEqual({ added: r.added, skipped: r.skipped, staleSkipped: r.staleSkipped, empty: r.empty, message: r.message },
    { added: 0, skipped: 1, staleSkipped: 1, empty: false,
      message: 'Skipped stale MetaTrader account file(s) \u2014 no live Bridge for those logins' });
  p.adv.writeRaw('closed-trades.jsonl', JSON.stringify(deal({ ticket: 9, exitTime: '2024.01.15 11:00:00' })) + '\n');
  const mixed = await p.api.syncFromInbox([], 'x');
  assert.deepEqual(plain(mixed.trades.map((tr) => tr.accountId)), ['x'], 'rows without a login pass the liveness filter');
});

test('the switch gate: switched-off accounts get neither new rows nor updates', async (t) => {
  const p = await page({ accounts: [account('acc-1', '123', { mtBridgeSyncEnabled: 'false' })] });
  t.after(() => p.close());
  p.adv.writeDeals('MT5', '123', [closing({ ticket: 201, exitTime: '2024.01.15 11:00:00' })]);
  const journal = [{ id: 'mt-ea-MT5-123-p-100', accountId: 'acc-1', status: 'open', position: '100', ticket: '100',
    mtLogin: '123', mtPlatform: 'MT5', entryPrice: '1.1', sl: '1.095', exitTime: '' }];
  const r = await p.api.syncFromInbox(journal, '');
  assert.equal(r.added, 0);
  assert.equal(r.updates.length, 0);
  p.adv.writeRaw('closed-trades.jsonl', JSON.stringify(deal({ ticket: 9, exitTime: '2024.01.15 11:00:00' })) + '\n');
  const r2 = await p.api.syncFromInbox(journal, 'ghost');
  assert.deepEqual(plain(r2.trades.map((tr) => tr.accountId)), ['ghost'], 'an account the store does not know passes');
  assert.equal(r2.updates.length, 0);
});

test('an open journal row whose position closed in one deal is closed, keeping the journal answers', async (t) => {
  const p = await page();
  t.after(() => p.close());
  p.adv.writeOpen('MT5', '123', [openPos({})]);
  const opened = await p.api.syncFromInbox([], '');
  const journal = opened.trades.map((tr) => Object.assign({}, tr, { setup: 'Breakout', customValues: { note: 'mine' } }));
  p.adv.writeOpen('MT5', '123', []);
  const cases = [
    ['small stop move becomes the new sl', 1.0951, { sl: '1.0951', slFinal: undefined, slMoveKind: 'fine-tune' }],
    ['larger move goes to slFinal', 1.1, { sl: '1.095', slFinal: '1.1', slMoveKind: 'material' }],
  ];
  for (const [name, slFinal, want] of cases) {
    p.adv.writeDeals('MT5', '123', [closing({ ticket: 201, volume: 1, exitPrice: 1.102, exitTime: '2024.01.15 11:00:00',
      profit: 20, commission: -1, swap: -0.2, slFinal })]);
    const r = plain(await p.api.syncFromInbox(journal, ''));
    assert.equal(r.added, 0, name);
    assert.equal(r.updates.length, 1, name);
    const u = r.updates[0];
    const base = { id: journal[0].id, status: 'closed', exitTime: '2024-01-15T11:00:00', exitPrice: '1.102', profit: '20',
      commission: '-1', swap: '-0.2', setup: 'Breakout', customValues: { note: 'mine' }, accountId: 'acc-1' };
    for (const [k, v] of Object.entries(Object.assign(base, want))) assert.deepEqual(u[k], v, `${name}: ${k}`);
  }
});

test('a closed row with more deals is refreshed with the totals', async (t) => {
  const p = await page();
  t.after(() => p.close());
  const d1 = closing({ ticket: 201, volume: 0.5, exitPrice: 1.1, exitTime: '2024.01.15 11:00:00', profit: 5, commission: -0.5 });
  p.adv.writeDeals('MT5', '123', [d1]);
  const first = await p.api.syncFromInbox([], '');
  const journal = first.trades.map((tr) => Object.assign({}, tr, { setup: 'Pullback' }));
  p.adv.writeDeals('MT5', '123', [d1, closing({ ticket: 202, volume: 0.5, exitPrice: 1.101, exitTime: '2024.01.15 11:05:00', profit: 10, commission: -0.5 })]);
  const r = plain(await p.api.syncFromInbox(journal, ''));
  assert.equal(r.added, 0);
  assert.equal(r.updates.length, 1);
  const u = r.updates[0];
  const want = { volume: '1', profit: '15', commission: '-1', exitPrice: '1.1005', exitTime: '2024-01-15T11:05:00',
    dealCount: 2, dealTickets: ['201', '202'], ticket: '202', setup: 'Pullback' };
  for (const [k, v] of Object.entries(want)) assert.deepEqual(u[k], v, k);
  const same = await p.api.syncFromInbox(applyUpdates(journal, r.updates), '');
  assert.equal(same.updates.length, 0, 'no more deals: no update');
});

test('a position partly closed while still open', async (t) => {
  const p = await page();
  t.after(() => p.close());
  p.adv.writeOpen('MT5', '123', [openPos({ volume: 1 })]);
  let journal = (await p.api.syncFromInbox([], '')).trades;
  assert.equal(journal[0].status, 'open');
  const d1 = closing({ ticket: 201, volume: 0.4, exitPrice: 1.1, exitTime: '2024.01.15 11:00:00', profit: 4 });
  p.adv.writeDeals('MT5', '123', [d1]);
  p.adv.writeOpen('MT5', '123', [openPos({ volume: 0.6 })]);
  const c1 = plain(await p.api.syncFromInbox(journal, ''));
  assert.deepEqual(c1.updates.map((u) => u.status), ['closed', 'open'], 'closing, then the open merge');
  journal = applyUpdates(journal, c1.updates);
  assert.deepEqual([journal[0].status, journal[0].volume], ['open', '0.6'], 'the open merge holds');
  const c2 = plain(await p.api.syncFromInbox(journal, ''));
  assert.deepEqual(c2.updates.map((u) => [u.status, u.volume, u.profit]), [['closed', '0.4', '4']], 'later: the closing update alone');
  journal = applyUpdates(journal, c2.updates);
  p.adv.writeDeals('MT5', '123', [d1, closing({ ticket: 202, volume: 0.6, exitPrice: 1.105, exitTime: '2024.01.15 11:30:00', profit: 30 })]);
  p.adv.writeOpen('MT5', '123', []);
  const c3 = plain(await p.api.syncFromInbox(journal, ''));
  assert.deepEqual(c3.updates.map((u) => [u.status, u.volume, u.profit, u.dealCount]), [['closed', '1', '34', 2]]);
  assert.equal(c3.added, 0);
});

test('floating profit alone changes neither the signature nor the journal', async (t) => {
  const p = await page();
  t.after(() => p.close());
  p.adv.writeOpen('MT5', '123', [openPos({ profit: 1.5, ts: 1 })]);
  const first = await p.api.syncFromInbox([], '');
  p.adv.writeOpen('MT5', '123', [openPos({ profit: -42.25, swap: -1, ts: 2, updatedAt: 'x' })]);
  const second = await p.api.syncFromInbox(first.trades, '');
  assert.equal(second.fileSig, first.fileSig);
  assert.equal(second.updates.length, 0);
  p.adv.writeOpen('MT5', '123', [openPos({ sl: 1.097 })]);
  const moved = await p.api.syncFromInbox(first.trades, '');
  assert.notEqual(moved.fileSig, first.fileSig);
  assert.equal(moved.updates.length, 1, 'a stop change is an update');
});

test('screenshots: positions with letters read none, open trades only the entry picture', async (t) => {
  const p = await openBridgePage();
  t.after(() => p.close());
  p.adv.screenshot(77, 1);
  p.adv.screenshot(77, 2);
  const shots = () => p.responder.calls.filter((c) => c.cmd === 'qiron_mt_ea_read_shot').map((c) => c.args.relPath);
  const cases = [
    [{ position: '12a', status: 'closed', exitTime: 'x' }, [], {}],
    [{ position: '', id: 'mt-ea-MT5-1-p-77', status: 'open' }, ['QIRON\\screenshots\\77-01.png'], { entryImage: true }],
    [{ position: ' 77 ', status: 'closed', exitTime: '2024-01-01T00:00', entryImage: 'mine' },
      ['QIRON\\screenshots\\77-02.png'], { entryImage: 'mine', exitImage: true }],
    [{ id: 'legacy-77', status: 'closed' }, ['QIRON\\screenshots\\77-01.png'], { entryImage: true, exitImage: undefined }],
  ];
  for (const [trade, reads, want] of cases) {
    p.responder.calls.length = 0;
    const r = await p.api.attachShotsToTrade(trade);
    assert.deepEqual(shots(), reads, JSON.stringify(trade));
    for (const [k, v] of Object.entries(want)) {
      if (v === true) assert.match(r[k], /^data:image\/png;base64,/, `${JSON.stringify(trade)}: ${k}`);
      else assert.equal(r[k], v, `${JSON.stringify(trade)}: ${k}`);
    }
  }
  assert.equal(await p.api.loadShotDataUrl(''), null);
  assert.equal(await p.api.loadShotDataUrl('QIRON\\screenshots\\nope-01.png'), null);
});

test('a journal that cannot be read fails the cycle instead of reading as empty', async (t) => {
  const p = await page({ ready: false });
  t.after(() => p.close());
  p.adv.writeDeals('MT5', '123', [closing({ ticket: 201, exitTime: '2024.01.15 11:00:00' })]);
  p.put('trades', [{ id: 'kept', accountId: 'acc-1' }]);
  p.fail.reads.add('trades');
  await assert.rejects(p.api.loadAllExistingTrades(), /could not be read/);
  await assert.rejects(p.api.syncFromInbox(null, ''), /could not be read/);
  p.fail.reads.clear();
  assert.deepEqual(plain(await p.api.loadAllExistingTrades()), [{ id: 'kept', accountId: 'acc-1' }]);
  p.put('trades', []);
  assert.deepEqual(plain(await p.api.loadAllExistingTrades()), [], 'an empty journal read successfully is empty');
});
