// The risk snapshot of a trade over the real domain modules and the real
// symbol key rule: the stop distance in ticks times the tick value times the
// volume, and that money as a percent of the account's initial balance.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./support/load-page');
const { plain } = require('./support/page');

function page() {
  return loadPage({ only: ['00-architecture', '05b-form-helpers', '08s-mt-symbol-import'] }).window;
}

const SYMBOLS = [
  { id: 'sym-1', symbol: 'EURUSD', tickSize: 0.00001, tickValue: 1 },
  { id: 'sym-2', symbol: 'XAUUSD', tickSize: 0.01, tickValue: '1' },
  { id: 'sym-3', symbol: 'US30.cash', tickSize: 1, tickValue: 0.5 },
  { id: 'sym-4', symbol: 'GBPJPY', tickSize: null, tickValue: 0.65 },
  { id: 'sym-5', symbol: 'USDCHF', tickSize: 0.00001, tickValue: '' },
];

const ACCOUNT = { id: 'acc-1', initialBalance: '10000' };

// The expected money, computed here from the rule itself.
const money = (entry, stop, tick, value, volume) => Math.round(Math.abs(entry - stop) / tick * value * volume * 100) / 100;
const pct = (amount, balance) => Math.round(amount / balance * 10000) / 100;

test('trades whose risk can be known get the amount and the percent of the initial balance', () => {
  const w = page();
  const cases = [
    // [trade, account, expected amount or null]
    [{ symbol: 'EURUSD', entryPrice: 1.1, sl: 1.095, volume: 1 }, ACCOUNT, money(1.1, 1.095, 0.00001, 1, 1)],
    [{ symbol: 'eur/usd', entryPrice: '1.10000', sl: '1.10500', volume: '0.5', type: 'Sell' }, ACCOUNT, money(1.1, 1.105, 0.00001, 1, 0.5)],
    [{ symbol: 'XAUUSD', entryPrice: 2300, sl: 2290.5, volume: 0.2 }, ACCOUNT, money(2300, 2290.5, 0.01, 1, 0.2)],
    [{ symbol: 'US30CASH', entryPrice: 39000, sl: 38900, lots: 2 }, ACCOUNT, money(39000, 38900, 1, 0.5, 2)],
    [{ symbol: 'EURUSD', entryPrice: 1.1, sl: 1.095, volume: 1, slInitialKnown: true }, ACCOUNT, money(1.1, 1.095, 0.00001, 1, 1)],
  ];
  for (const [trade, account, amount] of cases) {
    const snap = plain(w.computeRiskSnapshot(trade, account, SYMBOLS));
    assert.deepEqual(snap, { riskAmount: amount, riskPercent: pct(amount, 10000) }, JSON.stringify(trade));
  }
});

test('a risk that cannot be known gives no snapshot; an account without a balance gives no percent', () => {
  const w = page();
  const base = { symbol: 'EURUSD', entryPrice: 1.1, sl: 1.095, volume: 1 };
  const cases = [
    ['the stop is not the initial one', { slInitialKnown: false }],
    ['no stop', { sl: '' }],
    ['a stop of 0 (none set in the terminal)', { sl: '0' }],
    ['the stop at the entry', { sl: 1.1 }],
    ['no entry price', { entryPrice: undefined }],
    ['no volume', { volume: '' }],
    ['a volume of 0', { volume: 0 }],
    ['a symbol missing from the table', { symbol: 'NZDCAD' }],
    ['a symbol without a tick size', { symbol: 'GBPJPY' }],
    ['a symbol without a tick value', { symbol: 'USDCHF' }],
    ['text that is no number', { entryPrice: 'abc' }],
  ];
  for (const [what, change] of cases) {
    assert.equal(w.computeRiskSnapshot(Object.assign({}, base, change), ACCOUNT, SYMBOLS), null, what);
  }
  for (const symbols of [[], null, 'EURUSD']) {
    assert.equal(w.computeRiskSnapshot(base, ACCOUNT, symbols), null, 'table ' + JSON.stringify(symbols));
  }
  for (const account of [null, {}, { initialBalance: '' }, { initialBalance: 0 }, { initialBalance: -5 }]) {
    assert.deepEqual(plain(w.computeRiskSnapshot(base, account, SYMBOLS)), { riskAmount: money(1.1, 1.095, 0.00001, 1, 1), riskPercent: null },
      'account ' + JSON.stringify(account));
  }
});

test('R follows from the snapshot\'s amount through the domain normaliser', () => {
  const w = page();
  const trade = { id: 'r1', accountId: 'acc-1', symbol: 'EURUSD', entryPrice: 1.1, sl: 1.095, volume: 1, profit: 1000, commission: -10 };
  const snap = w.computeRiskSnapshot(trade, ACCOUNT, SYMBOLS);
  const rec = w.normalizeTradeRecord(Object.assign({}, trade, { riskAmount: snap.riskAmount }));
  assert.equal(rec.grossR, 1000 / snap.riskAmount);
  assert.equal(rec.netR, 990 / snap.riskAmount);
});
