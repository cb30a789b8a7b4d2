// The synchronisation cycle keeps the rows of inbox files whose text did not
// change and the journal's keys while the journal holds the same trades. These
// tests pin the new trades of a small generated inbox field by field, then
// change the journal and the files in place and check that every change is
// seen, and that nothing a caller does to the results reaches the next cycle.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { openBridgePage, account } = require('./support/bridge-page');
const { deal } = require('../advisor/advisor');

const plain = (v) => JSON.parse(JSON.stringify(v));
const L = { account: '123', platform: 'MT5', server: 'Srv' };
const at = (d, h) => `2024.01.${d} ${h}:00:00`;

function writeInbox(adv, profit2002 = 50) {
  adv.writeDeals('MT5', '123', [
    deal(Object.assign({}, L, { ticket: 1001, position: 100, volume: 0.5, entryPrice: 1.1, exitPrice: 1.1, sl: 1.095, tp: 1.11,
      exitTime: at(15, 11), commission: -1 })),
    deal(Object.assign({}, L, { ticket: 2001, position: 200, volume: 1, entryPrice: 1.1, exitPrice: 1.102, sl: 1.095, slFinal: 1.0951,
      exitTime: at(15, 13), profit: 20 })),
    deal(Object.assign({}, L, { ticket: 1002, position: 100, volume: 0.5, entryPrice: 1.1, exitPrice: 1.101, sl: 1.095, tp: 1.11,
      exitTime: at(15, 12), profit: profit2002, commission: -1 })),
    deal(Object.assign({}, L, { ticket: 3001, position: 300, volume: 2, entryPrice: 1.1, exitPrice: 1.09, sl: 1.095, slFinal: 1.1,
      exitTime: at(15, 14), profit: -20, swap: -0.5 })),
  ]);
  adv.writeOpen('MT5', '123', [Object.assign({}, L, { ticket: 400, position: 400, status: 'open', symbol: 'EURUSD', type: 'sell',
    volume: 1, entryTime: at(16, 10), entryPrice: 1.2, sl: 1.21, tp: 1.18, profit: 3, orderType: 'market' })]);
  adv.writeRaw('closed-trades.jsonl', JSON.stringify({ ticket: 77, symbol: 'gbpusd', entryTime: at(16, '09'), exitTime: at(16, 10),
    volume: 2, profit: 5 }) + '\n');
  adv.heartbeat('MT5', '123');
}

const FIELDS = ['id', 'accountId', 'ticket', 'position', 'status', 'symbol', 'type', 'volume', 'entryTime', 'exitTime',
  'exitPrice', 'profit', 'commission', 'swap', 'sl', 'tp', 'slFinal', 'slMoveKind', 'slMovePct', 'dealTickets', 'dealCount',
  'source', 'mtLogin', 'mtPlatform', 'mtServer', 'modelVersion'];
const pick = (t) => Object.fromEntries(FIELDS.map((k) => [k, Array.isArray(t[k]) ? Array.from(t[k]) : t[k]]));
const mt = { source: 'mt-ea', mtLogin: '123', mtPlatform: 'MT5', mtServer: 'Srv', modelVersion: 3, accountId: 'acc-1', symbol: 'EURUSD' };
const EXPECTED = [
  Object.assign({}, mt, { id: 'mt-ea-MT5-123-p-100', ticket: '1002', position: '100', status: 'closed', type: 'Buy', volume: '1',
    entryTime: '2024-01-15T10:30:00', exitTime: '2024-01-15T12:00:00', exitPrice: '1.1005', profit: '50', commission: '-2',
    swap: '0', sl: '1.095', tp: '1.11', slFinal: undefined, slMoveKind: undefined, slMovePct: undefined,
    dealTickets: ['1001', '1002'], dealCount: 2 }),
  Object.assign({}, mt, { id: 'mt-ea-MT5-123-p-200', ticket: '2001', position: '200', status: 'closed', type: 'Buy', volume: '1',
    entryTime: '2024-01-15T10:30:00', exitTime: '2024-01-15T13:00:00', exitPrice: '1.102', profit: '20', commission: '0',
    swap: '0', sl: '1.0951', tp: '', slFinal: undefined, slMoveKind: 'fine-tune', slMovePct: 2,
    dealTickets: ['2001'], dealCount: 1 }),
  Object.assign({}, mt, { id: 'mt-ea-MT5-123-p-300', ticket: '3001', position: '300', status: 'closed', type: 'Buy', volume: '2',
    entryTime: '2024-01-15T10:30:00', exitTime: '2024-01-15T14:00:00', exitPrice: '1.09', profit: '-20', commission: '0',
    swap: '-0.5', sl: '1.095', tp: '', slFinal: '1.1', slMoveKind: 'material', slMovePct: 100,
    dealTickets: ['3001'], dealCount: 1 }),
  Object.assign({}, mt, { id: 'mt-ea-MT5-123-p-400', ticket: '400', position: '400', status: 'open', type: 'Sell', volume: '1',
    entryTime: '2024-01-16T10:00:00', exitTime: '', exitPrice: '', profit: '3', commission: '0',
    swap: '0', sl: '1.21', tp: '1.18', slFinal: undefined, slMoveKind: undefined, slMovePct: undefined,
    dealTickets: undefined, dealCount: undefined }),
  { id: 'mt-ea-p-77', accountId: 'acc-default', ticket: '77', position: '77', status: 'closed', symbol: 'GBPUSD', type: 'Buy',
    volume: '2', entryTime: '2024-01-16T09:00:00', exitTime: '2024-01-16T10:00:00', exitPrice: '', profit: '5', commission: '0',
    swap: '0', sl: '', tp: '', slFinal: undefined, slMoveKind: undefined, slMovePct: undefined, dealTickets: ['77'], dealCount: 1,
    source: 'mt-ea', mtLogin: undefined, mtPlatform: undefined, mtServer: undefined, modelVersion: 3 },
];

async function page() {
  const p = await openBridgePage({ accounts: [account('acc-1', '123')] });
  writeInbox(p.adv);
  return p;
}

function assertTrades(got, want, label) {
  assert.equal(got.length, want.length, `${label}: ${JSON.stringify(got.map((t) => t.id))}`);
  got.forEach((t, i) => assert.deepEqual(pick(t), want[i], `${label}: trade ${i} ${t.id}`));
}

test('new trades of a generated inbox, field by field, on every evaluation', async (t) => {
  const p = await page();
  t.after(() => p.close());
  for (let round = 1; round <= 3; round++) {
    const r = await p.api.syncFromInbox([], '');
    assert.equal(r.added, 5, `round ${round}`);
    assert.equal(r.errors, 0, `round ${round}`);
    assertTrades(r.trades, EXPECTED, `round ${round}`);
  }
});

test('a journal holding every trade: nothing new, and each in-place edit of it is seen', async (t) => {
  const p = await page();
  t.after(() => p.close());
  const journal = plain((await p.api.syncFromInbox([], '')).trades);
  const cases = [
    ['unchanged', () => {}, { added: 0, skipped: 5, updated: 0 }],
    ['unchanged again', () => {}, { added: 0, skipped: 5, updated: 0 }],
    // The trade of position 300 moved to other keys: it is new again.
    ['keys of one trade changed', () => Object.assign(journal[2], { id: 'edited-300', ticket: '9', position: '9' }),
      { added: 1, skipped: 4, updated: 0, ids: ['mt-ea-MT5-123-p-300'] }],
    ['account of that trade changed back', () => Object.assign(journal[2], { id: 'mt-ea-MT5-123-p-300', ticket: '3001', position: '300' }),
      { added: 0, skipped: 5, updated: 0 }],
    // Reopened in place: the deal closes it again through an update.
    ['one trade reopened', () => Object.assign(journal[1], { status: 'open', exitTime: '' }),
      { added: 0, skipped: 5, updated: 1, updateIds: ['mt-ea-MT5-123-p-200'] }],
    ['one trade dropped', () => journal.splice(4, 1), { added: 1, skipped: 4, updated: 1, ids: ['mt-ea-p-77'] }],
  ];
  for (const [name, edit, want] of cases) {
    edit();
    const r = await p.api.syncFromInbox(journal, '');
    assert.equal(r.added, want.added, name);
    assert.equal(r.skipped, want.skipped, name);
    assert.equal(r.updated, want.updated, name);
    if (want.ids) assert.deepEqual(plain(r.trades.map((x) => x.id)), want.ids, name);
    if (want.updateIds) assert.deepEqual(plain(r.updates.map((x) => x.id)), want.updateIds, name);
  }
  const closed = (await p.api.syncFromInbox(journal, '')).updates[0];
  assert.deepEqual(plain([closed.status, closed.exitTime, closed.exitPrice]), ['closed', '2024-01-15T13:00:00', '1.102']);
});

test('what a caller does to the results does not reach the next evaluation', async (t) => {
  for (const normaliser of ['working', 'failing']) {
    const p = await page();
    try {
      // A failing normaliser leaves the tagged copy of the row as the trade.
      if (normaliser === 'failing') p.window.normalizeTradeRecord = () => { throw new Error('cannot normalise'); };
      const r1 = await p.api.syncFromInbox([], '');
      assertTrades(r1.trades, EXPECTED, `${normaliser} normaliser, first results`);
      for (const x of r1.trades) {
        x.symbol = 'CHANGED';
        x.accountId = 'other';
        x.slMoveKind = 'changed';
        if (x.dealTickets) x.dealTickets.push('99');
        delete x.id;
      }
      const r2 = await p.api.syncFromInbox([], '');
      assertTrades(r2.trades, EXPECTED, `${normaliser} normaliser, after the caller changed the first results`);
    } finally { p.close(); }
  }
});

test('a changed file is read again, even when its length and sampled signature stay the same', async (t) => {
  const p = await page();
  t.after(() => p.close());
  await p.api.syncFromInbox([], '');
  // 50 -> 70: same length, a character the signature does not sample.
  writeInbox(p.adv, 70);
  const r = await p.api.syncFromInbox([], '');
  const want = EXPECTED.map((x) => Object.assign({}, x));
  want[0].profit = '70';
  assertTrades(r.trades, want, 'after the profit of one deal changed');
  // One more deal of position 300 appended: the row aggregates it.
  p.adv.appendDeal('MT5', '123', deal(Object.assign({}, L, { ticket: 3002, position: 300, volume: 1, entryPrice: 1.1, exitPrice: 1.12,
    sl: 1.095, exitTime: at(15, 15), profit: 10 })));
  const r2 = await p.api.syncFromInbox([], '');
  const p300 = r2.trades.find((x) => x.id === 'mt-ea-MT5-123-p-300');
  assert.deepEqual(plain([p300.volume, p300.exitPrice, p300.profit, p300.ticket, p300.dealCount, p300.dealTickets, p300.exitTime]),
    ['3', '1.1', '-10', '3002', 2, ['3001', '3002'], '2024-01-15T15:00:00']);
});

test('a different date reader reads the unchanged files again', async (t) => {
  const p = await page();
  t.after(() => p.close());
  await p.api.syncFromInbox([], '');
  const before = p.window.parseAnyDate;
  p.window.parseAnyDate = (v) => before(v) + 'Z';
  const r = await p.api.syncFromInbox([], '');
  assert.deepEqual(plain(r.trades.map((x) => x.entryTime)),
    ['2024-01-15T10:30:00Z', '2024-01-15T10:30:00Z', '2024-01-15T10:30:00Z', '2024-01-16T10:00:00Z', '2024-01-16T09:00:00Z']);
});
