'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { boot, plain } = require('./support/page');

let W;
test.before(async () => { W = (await boot({ indexedDB: true })).window; });

const METRICS = [
  // trade, gross, net, grossR, netR, outcome
  [{ id: 'a', profit: '100', commission: -5, swap: '-2.5' }, 100, 92.5, null, null, 'win'],
  [{ id: 'b', profit: 5, commission: 3, swap: 2 }, 5, 4, null, null, 'win'],
  [{ id: 'c', profit: 2, commission: -3 }, 2, -1, null, null, 'loss'],
  [{ id: 'd', profit: 50, commission: -10, riskAmount: 20 }, 50, 40, 2.5, 2, 'win'],
  [{ id: 'e', profit: 'x', commission: 'y' }, 0, 0, null, null, 'breakeven'],
  [{ id: 'f', profit: 10, riskAmount: 0 }, 10, 10, null, null, 'win'],
  [{ id: 'g', profit: 10, riskAmount: '4' }, 10, 10, 2.5, 2.5, 'win'],
];

test('normalizeTrade: canonical gross, net and R', () => {
  for (const [trade, gross, net, gR, nR, outcome] of METRICS) {
    const n = W.QironDomain.normalizeTrade(trade, 'acc-1');
    assert.deepEqual([n.grossPnl, n.netPnl, n.grossR, n.netR, W.QironDomain.outcome(n)], [gross, net, gR, nR, outcome], JSON.stringify(trade));
    assert.equal(n.modelVersion, 3);
  }
});

// Net results: gross less the absolute commission, plus the swap with its own
// sign (a positive swap is credited). The first two rows are positions as the
// terminals report them: an MT5 one netting 44.85 and an MT4 one netting 0.
const NETS = [
  // profit, commission, swap, net
  [45.40, -0.70, 0.15, 44.85],
  [0, -0.15, 0.15, 0],
  [12, -2, -1.5, 8.5],
  [12, 2, -1.5, 8.5],
  [12, 2, 1.5, 11.5],
  [-20, -1, 3, -18],
  ['45.40', '-0.70', '+0.15', 44.85],
  ['10 USD', ' -1', '0.5 USD', 9.5],
  ['x', 'y', '0.25', 0.25],
  [7, undefined, undefined, 7],
  // Nets of 0 in cents, which a double's rest would make -6.9e-18 and 3.5e-18.
  [0.01, -0.07, 0.06, 0],
  [0.01, -0.03, 0.02, 0],
];
const near = (a, b) => Math.abs(a - b) < 1e-9;

test('net result: a table of swaps and commissions, through the metric and every path that stores one', async () => {
  const D = W.QironDomain;
  const trades = NETS.map(([profit, commission, swap], k) => ({ id: 'n' + k, accountId: 'acc-1', profit, commission, swap, riskAmount: 10 }));
  for (const [k, [, , , net]] of NETS.entries()) {
    const t = trades[k];
    const label = JSON.stringify(t);
    assert.ok(near(D.netPnl(t), net), label + ': netPnl ' + D.netPnl(t));
    for (const n of [D.normalizeTrade(t, 'acc-1'), W.normalizeTradeRecord(t)]) {
      assert.ok(near(n.netPnl, net) && near(n.netR, net / 10), label + ': normalised ' + n.netPnl + ' / ' + n.netR);
    }
    assert.equal(D.outcome(t), net > 0 ? 'win' : net < 0 ? 'loss' : 'breakeven', label);
    if (net === 0) assert.ok(Object.is(D.netPnl(t), 0), label + ': a net of zero is zero, not ' + D.netPnl(t));
  }
  // The storage layer's own upgrade, taken when the normaliser fails, forms
  // a missing net through the same metric.
  const page = await boot({ wait: false, localStorage: { __schema_version: '3', trades: JSON.stringify(trades) } });
  page.window.QironDomain.normalizeTrade = () => { throw new Error('normaliser out of order'); };
  await page.window.storage.ready();
  const stored = JSON.parse(page.window.localStorage.getItem('trades'));
  for (const [k, [, , , net]] of NETS.entries()) assert.ok(near(stored[k].netPnl, net), JSON.stringify(stored[k]));
});

test('without the domain core the form helpers form no net result of their own', async () => {
  const page = (await boot({ except: ['00-architecture'] })).window;
  const n = page.normalizeTradeRecord({ id: 'x', profit: '45.40', commission: -0.7, swap: 0.15, riskAmount: 10, netPnl: 44.55, netR: 4.455 });
  assert.deepEqual([n.grossPnl, n.grossR, n.commission, n.swap, n.modelVersion], [45.4, 4.54, -0.7, 0.15, 3]);
  assert.ok(!('netPnl' in n) && !('netR' in n), 'a copied net result could belong to other figures: ' + JSON.stringify(n));
});

test('normalizeTrade: account, zone and refusals', () => {
  const D = W.QironDomain;
  const n = D.normalizeTrade({ id: 1, accountId: 7, timezone: 'Asia/Tehran', commission: 'abc' }, 'fb');
  assert.deepEqual([n.accountId, n.timeZone, 'timezone' in n, n.commission, n.swap], ['7', 'Asia/Tehran', false, 0, 0]);
  assert.equal(D.normalizeTrade({ id: 'x' }, 'fb').timeZone, 'UTC');
  assert.equal(D.normalizeTrade({ id: 'x' }, 'fb', 'Europe/Paris').timeZone, 'Europe/Paris');
  assert.equal(D.normalizeTrade({ id: 'x' }, 'fb').accountId, 'fb');
  assert.throws(() => D.normalizeTrade({ profit: 1 }, 'fb'), /^Error: Trade id is required$/);
  assert.throws(() => D.normalizeTrade({ id: 'x' }), /^Error: Trade accountId is required$/);
  assert.throws(() => W.normalizeTradeRecord({}), /Trade id is required/);
  assert.equal(W.normalizeTradeRecord({ id: 'x' }).accountId, 'acc-default');
  assert.equal(W.normalizeTradeRecord({ id: 'x' }, 'acc-9').accountId, 'acc-9');
});

test('QironMigrations.migrate: steps 0 to 2 and the record shape', () => {
  const M = W.QironMigrations;
  const out = M.migrate({ trades: [{ id: 't', volume: '0.3', profit: '12.5', sl: '', commission: 'n/a' }] }, 'junk');
  const t = out.trades[0];
  assert.deepEqual([t.accountId, t.source, t.lots, t.profit, t.sl, t.commission, t.modelVersion, t.netPnl],
    ['acc-default', 'manual', 0.3, 12.5, '', 0, 3, 12.5]);
  assert.deepEqual(plain(t.customValues), {});
  assert.equal(out.schemaVersion, 3);
  assert.equal(out.dataModelVersion, 3);
  const empty = M.migrate({ accounts: [] }, 0, 3);
  assert.ok('trades' in empty);
  assert.equal(empty.trades, undefined);
  assert.throws(() => M.migrate({ trades: [{ profit: 1 }] }, 1), /Trade id is required/);
  const onlyStep2 = M.migrate({ trades: [{ id: 'z', profit: '1', lots: 'x' }] }, 2);
  assert.equal(onlyStep2.trades[0].lots, 'x', 'steps 0 and 1 are skipped from version 2');
});

test('normalizeAccount: defaults and fallbacks', () => {
  const cases = [
    [{}, { name: 'Account', accountNumber: '', broker: '', timeZone: 'UTC', initialBalance: '', initialMargin: '', maxRiskPercent: 1, description: '', accountType: 'real', mtBridgeSyncEnabled: false }],
    [{ startingCapital: 500, notes: 'n', accountType: 'PROP', timezone: 'Asia/Dubai', mtBridgeSyncEnabled: 'true', maxRiskPercent: '2' },
      { initialBalance: 500, initialMargin: 500, description: 'n', accountType: 'prop', timeZone: 'Asia/Dubai', mtBridgeSyncEnabled: true, maxRiskPercent: 2 }],
    [{ balance: 9, mtBridgeSyncEnabled: 'yes', accountType: 'odd' }, { initialBalance: 9, mtBridgeSyncEnabled: false, accountType: 'real' }],
    [{ mtBridgeSyncEnabled: 1 }, { mtBridgeSyncEnabled: true }],
  ];
  for (const [raw, expected] of cases) {
    const a = plain(W.normalizeAccount(raw));
    for (const [k, v] of Object.entries(expected)) assert.deepEqual(a[k], v, JSON.stringify(raw) + ' ' + k);
    assert.deepEqual(a.transactions, []);
  }
});

const SESSIONS = [
  ['2024-03-04T10:00', undefined, 'London'],
  ['2024-03-04T13:30', undefined, 'London / New York'],
  ['2024-03-04T03:00', undefined, 'Sydney / Tokyo'],
  ['2024-03-04T06:30', undefined, 'Tokyo'],
  ['2024-03-04T21:30', undefined, 'Sydney'],
  ['2024.03.04 10:00:00', undefined, 'London'],
  ['2024-03-04T13:00+03:00', undefined, 'London'], ['2024-03-04T10:00+03:00', undefined, 'Tokyo / London'],
  ['', undefined, '—'],
  ['yesterday', undefined, '—'],
];

test('detectSession with the built-in sessions', () => {
  for (const [time, acc, expected] of SESSIONS) assert.equal(W.detectSession(time, acc), expected, time);
});

test('detectSession in the broker zone and over stored sessions', () => {
  W.setSessionConfig(
    [{ name: 'A', start: '08:00', end: '10:00' }, { name: 'A/B', start: '09:00', end: '11:00' }, { name: 'B', start: '22:00', end: '02:00' }],
    { 'acc-1': { brokerTimeZone: 'Asia/Tehran' } });
  try {
    const cases = [
      ['2024-03-04T08:30', undefined, 'A'],
      ['2024-03-04T10:30', undefined, 'A/B'],
      ['2024-03-04T01:00', undefined, 'B'],
      ['2024-03-04T12:00', 'acc-1', 'A'], // 12:00 Tehran is 08:30 UTC
      ['2024-03-04T12:00', 'acc-2', '—'],
    ];
    for (const [time, acc, expected] of cases) assert.equal(W.detectSession(time, acc), expected, time + ' ' + acc);
  } finally {
    W.setSessionConfig(null, null);
  }
});

const DATES = [
  [undefined, ''], ['', ''], [null, ''],
  ['2024.01.15 10:30:00', '2024-01-15T10:30:00'],
  ['2024-1-5 9:05', '2024-01-05T09:05'],
  ['2024/01/15T10:30', '2024-01-15T10:30'],
  ['15.01.2024 10:30', '2024-01-15T10:30'],
  ['01/15/2024 10:30', '2024-01-15T10:30'],
  ['13/01/2024', '2024-01-13T00:00'],
  ['02/03/2024 08:00', '2024-02-03T08:00'],
  ['02.03.2024 08:00', '2024-03-02T08:00'],
  ['2024.01.15', '2024-01-15'],
  ['Jan 5 2024 10.30', 'JanT5 2024 10-30'],
  // The advisor's own forms and their edges, read on the short path.
  ['2024.01.15 10:30:5', '2024-01-15T10:30:5'],
  ['2024.1.15 10:30', '2024-01-15T10:30'],
  [' 2024.01.15 10:30:00', '2024-01-15T10:30:00'],
  ['2024.01.15 10:30:00 ', '2024-01-15T10:30:00'],
  ['2024.13.15 10:30', '2024-13-15T10:30'],
  ['2024.01.15T10:30:00', '2024-01-15T10:30:00'],
  ['2024-01-15 10:30:59', '2024-01-15T10:30:59'],
  ['2024/01/15 23:59:59', '2024-01-15T23:59:59'],
  ['2024.01.15 24:00', '2024-01-15T24:00'],
  ['2024.01.15 10:3', '2024-01-15T10:3'],
  ['2024.01.15  10:30', '2024-01-15T 10:30'],
  ['2024.01.15 10:30:00.123', '2024-01-15T10:30:00-123'],
  ['20240.01.15 10:30', '20240-01-15T10:30'],
  ['2024.01.15 10:30:00Z', '2024-01-15T10:30:00Z'],
];

test('parseAnyDate', () => {
  for (const [input, expected] of DATES) assert.equal(W.parseAnyDate(input), expected, JSON.stringify(input));
});

test('tradeImportIdentityKeys', () => {
  const K = (t) => plain(W.tradeImportIdentityKeys(t));
  assert.deepEqual(K(null), []);
  assert.deepEqual(K({ accountId: 'acc-default', id: 'mt-ea-MT5-77-p-P', ticket: 'T', position: 'P', mtLogin: ' 77 ', mtPlatform: 'mt5' }), [
    'id:mt-ea-MT5-77-p-P', 'aid:acc-default:mt-ea-MT5-77-p-P', 'ticket:acc-default:MT5:77:T', 'pos-ticket:acc-default:MT5:77:P:T',
  ]);
  assert.deepEqual(K({ id: ' x ', ticket: '5', position: '5' }), ['id:x', 'ticket::5', 'id:mt-ea-5', 'pos::5']);
  assert.deepEqual(K({ accountId: 'a', id: 'y', symbol: 'eurusd', type: 'Buy', entryTime: '2024.01.15 10:30:59', exitTime: '2024-01-15T11:00', volume: ' 0.10 ', profit: '12.345' }), [
    'id:y', 'aid:a:y', 'fp:a|EURUSD|buy|2024-01-15T10:30|2024-01-15T11:00|0.10|12.35', 'fp0:EURUSD|buy|2024-01-15T10:30|2024-01-15T11:00|0.10|12.35',
  ]);
  assert.deepEqual(K({ accountId: 'a', ticket: '9', mtLogin: '1' }), ['ticket:a:MT:1:9']);
});

// Blank has one meaning on the page: absent or the empty text. White space is
// content. Each row is checked against the rule itself and against what the
// modules that use it do with an id of that value, with and without the
// domain core on the page.
const BLANK = [
  [undefined, true], [null, true], ['', true],
  [' ', false], ['0', false], [0, false], [false, false], ['x', false],
];

test('isBlank: the one rule, and every module that asks it', async () => {
  for (const without of [[], ['00-architecture']]) {
    const where = without.length ? 'without the domain core' : 'with the domain core';
    for (const [value, blank] of BLANK) {
      const label = `${where}, ${JSON.stringify(value)}`;
      // A stored journal at the current version whose one trade has this id.
      const page = (await boot({
        except: without,
        localStorage: { __schema_version: '3', trades: JSON.stringify([{ id: value, accountId: 'a', modelVersion: 3, profit: 1 }]) },
      })).window;
      if (!without.length) assert.equal(page.QironDomain.isBlank(value), blank, label);
      // The form helpers refuse a trade whose id is blank, and only that.
      const record = () => page.normalizeTradeRecord({ id: value, accountId: 'a' });
      if (blank) assert.throws(record, /Trade id is required/, label);
      else assert.doesNotThrow(record, label);
      // The start-up repair gives a blank id one of its own and keeps any other.
      const stored = JSON.parse(page.localStorage.getItem('trades'));
      if (blank) assert.match(String(stored[0].id), /^mig-[A-Za-z0-9_]+-\d+$/, label);
      else assert.equal(stored[0].id, value, label);
    }
  }
});
