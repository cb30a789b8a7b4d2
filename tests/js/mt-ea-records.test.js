// Advisor records to trade rows: value conversions, row building, the
// aggregation of closing deals and the stop-loss move policy.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { openBridgePage } = require('./support/bridge-page');

const plain = (v) => JSON.parse(JSON.stringify(v));
const BASE = { ticket: 1, symbol: 'EURUSD', entryTime: '2024.01.15 10:30:00', exitTime: '2024.01.15 11:00:00' };
const line = (o) => JSON.stringify(Object.assign({}, BASE, o));

test('value conversions give their exact number texts', async (t) => {
  const p = await openBridgePage();
  t.after(() => p.close());
  const row = (o) => p.api.rowFromEa(Object.assign({}, BASE, o));
  const cases = [
    // [record members, field, expected]
    [{ volume: '0.10' }, 'volume', '0.1'],
    [{ volume: '1e2' }, 'volume', '100'],
    [{ volume: ' 2.50 ' }, 'volume', '2.5'],
    [{ volume: '' }, 'volume', ''],
    [{ volume: 'abc' }, 'volume', 'abc'],
    [{ volume: '0x10' }, 'volume', '0x10'],
    [{ entryPrice: 0.0000001 }, 'entryPrice', '1e-7'],
    [{ entryPrice: 1e21 }, 'entryPrice', '1e+21'],
    [{ sl: 1.123456789 }, 'sl', '1.12345679'],
    [{ sl: 1.000000005 }, 'sl', '1.00000001'],
    [{ sl: 0 }, 'sl', ''],
    [{ sl: 'x' }, 'sl', ''],
    [{ sl: 1e-9 }, 'sl', '1e-9'],
    [{ sl: 2e12 }, 'sl', '2000000000000'],
    [{ stopLoss: '1.5' }, 'sl', '1.5'],
    [{ tp: '1.2000' }, 'tp', '1.2'],
    [{ takeProfit: 1.3 }, 'tp', '1.3'],
    [{}, 'commission', '0'],
    [{ commission: '' }, 'commission', '0'],
    [{ commission: '-1.50' }, 'commission', '-1.5'],
    [{ swap: 'n/a' }, 'swap', 'n/a'],
    [{}, 'profit', '0'],
    [{ profit: '12.30' }, 'profit', '12.3'],
    [{ type: 'sell limit' }, 'type', 'Buy'],
    [{ type: '  SELL ' }, 'type', 'Sell'],
    [{ side: 'short' }, 'type', 'Sell'],
    [{ side: 'Long' }, 'type', 'Buy'],
    [{ type: 'buy', side: 'sell' }, 'type', 'Buy'],
    [{ entryTime: '2024.01.15 10:30:00' }, 'entryTime', '2024-01-15T10:30:00'],
    [{ entryTime: '', openTime: '2024.02.01 09:05' }, 'entryTime', '2024-02-01T09:05'],
    [{ exitTime: null, closeTime: '2024.02.01 10:00:01' }, 'exitTime', '2024-02-01T10:00:01'],
  ];
  for (const [rec, field, want] of cases) {
    const r = row(rec);
    assert.ok(r, `row for ${JSON.stringify(rec)}`);
    assert.equal(r[field], want, `${JSON.stringify(rec)} -> ${field}`);
  }
});

test('times fall back to the local reading when parseAnyDate is missing', async (t) => {
  const p = await openBridgePage({ helpers: false });
  t.after(() => p.close());
  const r = p.api.rowFromEa(Object.assign({}, BASE, { entryTime: ' 2024.01.15 10:30:00 ' }));
  assert.equal(r.entryTime, '2024-01-15T10:30:00');
});

test('rows are built, ided and rejected by the record rules', async (t) => {
  const p = await openBridgePage();
  t.after(() => p.close());
  const cases = [
    [{ ticket: 5, position: 9, account: ' 123 ', platform: ' mt5 ' }, { id: 'mt-ea-MT5-123-p-9', ticket: '5', position: '9', mtLogin: '123', mtPlatform: 'MT5' }],
    [{ ticket: 5, account: '77' }, { id: 'mt-ea-MT-77-p-5', position: '5', mtPlatform: 'MT' }],
    [{ ticket: 5 }, { id: 'mt-ea-p-5', mtLogin: undefined, mtPlatform: undefined }],
    [{ ticket: undefined, position: 8 }, { ticket: '8', position: '8', id: 'mt-ea-p-8' }],
    [{ status: 'OPEN', exitTime: '' }, { status: 'open', exitTime: '', dealTickets: undefined, dealCount: undefined }],
    [{ kind: 'open', exitTime: '' }, { status: 'open' }],
    [{ status: 'filled' }, { status: 'closed', dealTickets: ['1'], dealCount: 1 }],
    [{ slInitial: 1, slSource: 'order', slFinal: 1.2 }, { slInitialKnown: true, slSource: 'order', slFinal: '1.2' }],
    [{ slInitial: '0' }, { slInitialKnown: false }],
    [{ mae: 0.001, mfe: '0.002', excSrc: 'ticks' }, { mae: 0.001, mfe: 0.002, excSrc: 'ticks' }],
    [{ mae: -0.001, mfe: 0.002, excSrc: 'ticks' }, { mae: undefined, mfe: undefined, excSrc: undefined }],
    [{ mae: 0.001, mfe: 0.002, excSrc: 'none' }, { mae: undefined, excSrc: undefined }],
    [{ account: 1, server: 'Srv', currency: 'USD', mode: 'DEMO' }, { mtServer: 'Srv', mtCurrency: 'USD', mtMode: 'demo' }],
    [{ server: 'Srv' }, { mtServer: undefined }],
    [{ magic: 77, comment: 42, orderType: undefined, entryType: 'limit' }, { magic: 77, comment: '42', orderType: 'limit' }],
    [{ magic: 'grid-1' }, { magic: 'grid-1' }],
    [{}, { magic: null, comment: '', orderType: '', source: 'mt-ea', setup: '', grade: '', customValues: {} }],
  ];
  for (const [rec, want] of cases) {
    const r = plain(p.api.rowFromEa(Object.assign({}, BASE, rec)));
    for (const [k, v] of Object.entries(want)) {
      assert.deepEqual(r[k], v === undefined ? undefined : plain(v), `${JSON.stringify(rec)} -> ${k}`);
    }
  }
  const rejected = [
    42, [], null, 'x',
    { ticket: undefined },
    { symbol: '  ' },
    { entryTime: '', openTime: '' },
    { exitTime: '' },
  ];
  for (const rec of rejected) {
    const value = typeof rec === 'object' && rec && !Array.isArray(rec) ? Object.assign({}, BASE, rec) : rec;
    assert.equal(p.api.rowFromEa(value), null, `rejects ${JSON.stringify(rec)}`);
  }
});

test('parseJsonl counts rejected lines and aggregates closing deals', async (t) => {
  const p = await openBridgePage();
  t.after(() => p.close());
  const d = (o) => line(Object.assign({ account: 7, platform: 'MT5', position: 100 }, o));
  const cases = [
    ['blank lines only', '\n  \r\n\n', 0, 0],
    ['not objects', '42\n[]\nnull\n{bad', 0, 4],
    ['same deal twice', d({ ticket: 1 }) + '\n' + d({ ticket: 1 }), 1, 0],
    ['open then closed of one position', d({ ticket: 100, status: 'open', exitTime: '' }) + '\n' + d({ ticket: 2 }), 1, 0],
  ];
  for (const [name, src, rows, errors] of cases) {
    const r = p.api.parseJsonl(src);
    assert.equal(r.trades.length, rows, `${name}: rows`);
    assert.equal(r.errors, errors, `${name}: errors`);
  }
  const firstKept = p.api.parseJsonl(d({ ticket: 100, status: 'open', exitTime: '', volume: 1 }) + '\r\n' + d({ ticket: 2, volume: 0.5 }));
  assert.equal(firstKept.trades[0].status, 'open');
  assert.equal(firstKept.trades[0].volume, '1');

  // Two closing deals: 0.5 lots at 1.1000 and 0.5 lots at 1.1010.
  const two = p.api.parseJsonl([
    d({ ticket: 11, volume: 0.5, exitPrice: 1.1, exitTime: '2024.01.15 11:00:00', profit: 10.1, commission: -0.35, swap: -0.1 }),
    d({ ticket: 12, volume: 0.5, exitPrice: 1.101, exitTime: '2024.01.15 11:05:00', profit: 20.2, commission: -0.35, swap: -0.2 }),
  ].join('\n'));
  assert.equal(two.trades.length, 1);
  const agg = plain(two.trades[0]);
  const want = { volume: '1', exitPrice: '1.1005', exitTime: '2024-01-15T11:05:00', ticket: '12', dealCount: 2,
    dealTickets: ['11', '12'], profit: '30.3', commission: '-0.7', swap: '-0.3' };
  for (const [k, v] of Object.entries(want)) assert.deepEqual(agg[k], v, `aggregate ${k}`);
});

test('the deal with the later exit time gives exit time and ticket', async (t) => {
  const p = await openBridgePage();
  t.after(() => p.close());
  const d = (ticket, exitTime, price) => line({ account: 7, position: 100, ticket, exitTime, volume: 1, exitPrice: price });
  const cases = [
    ['later-written deal has the earlier time', [d(1, '2024.01.15 11:05:00', 1.2), d(2, '2024.01.15 11:00:00', 1.1)], '1', '2024-01-15T11:05:00'],
    ['equal times: the later line wins', [d(1, '2024.01.15 11:00:00', 1.2), d(2, '2024.01.15 11:00:00', 1.1)], '2', '2024-01-15T11:00:00'],
    ['in time order', [d(1, '2024.01.15 11:00:00', 1.2), d(2, '2024.01.15 11:05:00', 1.1)], '2', '2024-01-15T11:05:00'],
  ];
  for (const [name, lines, ticket, exitTime] of cases) {
    const r = p.api.parseJsonl(lines.join('\n')).trades[0];
    assert.equal(r.ticket, ticket, name);
    assert.equal(r.exitTime, exitTime, name);
    assert.equal(r.exitPrice, '1.15', name);
  }
});

test('mergeDeals: missing sides, exit price fallbacks and excursions', async (t) => {
  const p = await openBridgePage();
  t.after(() => p.close());
  const { mergeDeals, rowFromEa } = p.api;
  const a = rowFromEa(Object.assign({}, BASE, { ticket: 1, position: 9, volume: 1, exitPrice: 1.2, mae: 0.1, mfe: 0.5, excSrc: 'ticks' }));
  const b = rowFromEa(Object.assign({}, BASE, { ticket: 2, position: 9, volume: 'x', exitPrice: 1.3, mae: 0.3, mfe: 0.2, excSrc: 'bars', slFinal: 1.25 }));
  assert.equal(mergeDeals(null, b), b);
  assert.equal(mergeDeals(a, undefined), a);
  assert.equal(mergeDeals(a, a), a, 'the same deal twice gives the row unchanged');
  const m = plain(mergeDeals(a, b));
  assert.equal(m.exitPrice, '1.3', 'a volume that is not a number: the later price');
  assert.equal(m.volume, '1', 'the text that is not a number counts as 0 in the sum');
  assert.equal(m.mae, 0.3);
  assert.equal(m.mfe, 0.5);
  assert.equal(m.excSrc, 'ticks');
  assert.equal(m.slFinal, '1.25');
  const c = rowFromEa(Object.assign({}, BASE, { ticket: 3, position: 9, volume: 1, exitPrice: 'n/a' }));
  assert.equal(mergeDeals(a, c).exitPrice, '1.2', 'no usable later price: the first stays');
  const noExc = rowFromEa(Object.assign({}, BASE, { ticket: 4, position: 9, volume: 1 }));
  assert.equal(plain(mergeDeals(noExc, b)).excSrc, 'bars', 'excursion source comes with the excursion');
});

test('stop-loss move policy', async (t) => {
  const p = await openBridgePage();
  t.after(() => p.close());
  const pol = (trade, th) => plain(p.api.applySlMovePolicy(trade, th));
  const T = (o) => Object.assign({ entryPrice: '1.1000', sl: '1.0950' }, o);
  const cases = [
    ['small move at 3', T({ slFinal: '1.0951' }), 3, { sl: '1.0951', slFinal: undefined, slMoveKind: 'fine-tune', slMovePct: 2 }],
    ['stop to entry at 3', T({ slFinal: '1.1000' }), 3, { sl: '1.095', slFinal: '1.1', slMoveKind: 'material', slMovePct: 100 }],
    ['small move at 0', T({ slFinal: '1.0951' }), 0, { sl: '1.095', slFinal: '1.0951', slMoveKind: 'material', slMovePct: 2 }],
    ['negative threshold counts as 0', T({ slFinal: '1.0951' }), -5, { slMoveKind: 'material' }],
    ['threshold not a number counts as 3', T({ slFinal: '1.0951' }), 'abc', { slMoveKind: 'fine-tune' }],
    ['exactly at the threshold', T({ slFinal: '1.09515' }), 3, { slMoveKind: 'fine-tune', slMovePct: 3 }],
    ['no move drops slFinal', T({ slFinal: '1.0950' }), 3, { slFinal: undefined, slMoveKind: undefined }],
    ['blank slFinal reads sl', T({ slFinal: '  ' }), 3, { slFinal: undefined }],
    ['stop at entry', { entryPrice: '1.1', sl: '1.1', slFinal: '1.2' }, 3, { sl: '1.1', slFinal: '1.2', slMoveKind: undefined }],
    ['final stop 0', T({ slFinal: 0 }), 3, { sl: '1.0950', slFinal: 0, slMoveKind: undefined }],
  ];
  for (const [name, trade, th, want] of cases) {
    const r = pol(trade, th);
    for (const [k, v] of Object.entries(want)) assert.deepEqual(r[k], v, `${name}: ${k}`);
  }
  const noStop = { entryPrice: '1.1', sl: '' };
  assert.equal(p.api.applySlMovePolicy(noStop, 3), noStop, 'no initial stop: the same trade');
  assert.equal(p.api.applySlMovePolicy(null, 3), null);
  const input = T({ slFinal: '1.0951' });
  const before = JSON.stringify(input);
  p.api.applySlMovePolicy(input, 3);
  assert.equal(JSON.stringify(input), before, 'the input is never changed');
});

test('the stop-move threshold is read from appPrefs on every call', async (t) => {
  const p = await openBridgePage();
  t.after(() => p.close());
  const cases = [[undefined, 3], [250, 100], [-1, 3], ['abc', 3], ['', 0], ['7.5', 7.5], [0, 0], [null, 3]];
  for (const [v, want] of cases) {
    p.put('appPrefs', v === undefined ? {} : { mtEaSlMovePct: v });
    assert.equal(await p.api.getSlMoveThresholdPct(), want, `mtEaSlMovePct ${JSON.stringify(v)}`);
  }
  p.fail.reads.add('appPrefs');
  assert.equal(await p.api.getSlMoveThresholdPct(), 3, 'failed read');
});
