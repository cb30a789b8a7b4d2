'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { boot, plain } = require('./support/page');
const { createNative } = require('./support/native-script');

test('QironStore: setTrades raises change and "qiron-trades-changed" and writes nothing', async () => {
  const native = createNative();
  const { window } = await boot({ native });
  const S = window.QironStore;
  const events = [];
  const changes = [];
  window.addEventListener('qiron-trades-changed', (e) => events.push(e.detail.reason));
  const off = S.subscribe((d) => changes.push(d.type));
  const from = native.calls.length;
  assert.equal(S.getState().ready, false);
  const rev = S.getState().revision;
  S.setTrades([{ id: 'a', accountId: 'x' }, { id: 'b', accountId: 'y' }]);
  assert.deepEqual(events, ['setTrades']);
  assert.deepEqual(changes, ['trades']);
  assert.equal(S.getState().revision, rev + 1);
  assert.equal(native.calls.length, from, 'no command');
  assert.deepEqual(plain(S.getTrades('y')).map((t) => t.id), ['b']);
  assert.equal(S.getTrades('all').length, 2);
  const copy = S.getTrades('all');
  copy.pop();
  assert.equal(S.getTrades('all').length, 2, 'answers copies');
  off();
  S.hydrate({ trades: [], accounts: [{ id: 'x' }], selectedAccountId: 'x' });
  const st = S.getState();
  assert.equal(st.ready, true);
  assert.equal(st.selectedAccountId, 'x');
  assert.deepEqual(Object.keys(st), ['trades', 'accounts', 'selectedAccountId', 'ready', 'revision']);
});

test('QironStore.replaceAllTrades normalises, writes through the services and raises "setTrades"', async () => {
  const native = createNative();
  const { window } = await boot({ native });
  const reasons = [];
  window.addEventListener('qiron-trades-changed', (e) => reasons.push(e.detail.reason));
  const out = await window.QironStore.replaceAllTrades([{ id: 'a', profit: '10', commission: -2 }]);
  assert.equal(out[0].accountId, 'acc-default');
  assert.equal(out[0].netPnl, 8);
  assert.equal(native.trades[0].netPnl, 8);
  assert.deepEqual(reasons, ['setTrades']);
  native.script.qiron_trades_replace_all = () => { throw 'trades payload too large'; };
  await assert.rejects(window.QironStore.replaceAllTrades([{ id: 'b' }]), (e) => e === 'trades payload too large');
  assert.deepEqual(plain(window.QironStore.getTrades('all')).map((t) => t.id), ['a'], 'memory unchanged after a failed write');
  assert.deepEqual(reasons, ['setTrades']);
});

test('QironStore.saveAccounts writes "accounts" and rejects without services', async () => {
  const native = createNative();
  const { window } = await boot({ native });
  const saved = await window.QironStore.saveAccounts([{ id: 'acc-1', name: 'A' }]);
  assert.deepEqual(plain(saved), [{ id: 'acc-1', name: 'A' }]);
  assert.equal(native.kv.get('accounts'), '[{"id":"acc-1","name":"A"}]');
  assert.equal(window.QironStore.getAccounts().length, 1);
  native.script.qiron_db_set = () => { throw 'sqlite set: disk full'; };
  await assert.rejects(window.QironStore.saveAccounts([]), (e) => e === 'sqlite set: disk full');
  assert.equal(window.QironStore.getAccounts().length, 1);
  delete window.QironServices;
  await assert.rejects(window.QironStore.saveAccounts([]), /QironServices unavailable/);
  await assert.rejects(window.QironStore.replaceAllTrades([]), /QironServices unavailable/);
});

test('QironServices.trades.list: scope, and an unreadable value gives an empty list', async () => {
  const native = createNative();
  const { window } = await boot({ native });
  await window.storage.set('trades', [{ id: 'a', accountId: 'x' }, { id: 'b', accountId: 'y' }]);
  assert.deepEqual(plain(await window.QironServices.trades.list('x')).map((t) => t.id), ['a']);
  assert.equal((await window.QironServices.trades.list('all')).length, 2);
  native.script.qiron_trades_get_all = () => { throw 'sqlite lock poisoned'; };
  assert.deepEqual(plain(await window.QironServices.trades.list('all')), []);
});

test('a trade create after a failed read writes nothing over the journal', async () => {
  const native = createNative();
  const { window } = await boot({ native });
  await window.storage.set('trades', [{ id: 'a', accountId: 'x' }]);
  native.script.qiron_trades_get_all = () => { throw 'sqlite lock poisoned'; };
  await assert.rejects(window.QironServices.trades.create({ id: 'n', accountId: 'x' }), (e) => e === 'sqlite lock poisoned');
  await assert.rejects(window.QironRepository.forAccount('x').add({ id: 'n' }), (e) => e === 'sqlite lock poisoned');
  assert.deepEqual(native.trades.map((t) => t.id), ['a']);
  delete native.script.qiron_trades_get_all;
  const rec = await window.QironServices.trades.create({ id: 'n', accountId: 'x', profit: 5 });
  assert.equal(rec.netPnl, 5);
  assert.deepEqual(native.trades.map((t) => t.id).sort(), ['a', 'n']);
});

test('accounts.list falls back to the default account when none are stored', async () => {
  const { window } = await boot({ indexedDB: true });
  const list = plain(await window.QironServices.accounts.list());
  assert.equal(list.length, 1);
  assert.equal(list[0].id, 'acc-default');
  assert.equal(list[0].name, 'حساب اصلی');
  assert.deepEqual(Object.keys(plain(window.DEFAULT_ACCOUNTS[0])).sort(),
    ['accountNumber', 'accountType', 'broker', 'description', 'id', 'initialBalance', 'initialMargin', 'maxRiskPercent', 'name', 'transactions']);
});

// The repository and the services write the whole list through one path: the
// same list comes out the same, and a list that cannot be normalised is
// refused by both before anything is written.
test('one whole-list write: the repository and the services normalise alike and refuse alike', async () => {
  const input = [
    { id: 'a', profit: '10', commission: -2, timezone: 'Asia/Tehran' },
    { id: 'b', accountId: 'acc-1', profit: -5, swap: 'x', riskAmount: 10 },
  ];
  const writers = [
    ['QironRepository.saveAll', (w, l) => w.QironRepository.saveAll(l)],
    ['QironServices.trades.replaceAll', (w, l) => w.QironServices.trades.replaceAll(l)],
    ['QironStore.replaceAllTrades', (w, l) => w.QironStore.replaceAllTrades(l)],
  ];
  const results = [];
  for (const [name, write] of writers) {
    const native = createNative();
    const { window } = await boot({ native });
    const out = plain(await write(window, JSON.parse(JSON.stringify(input))));
    assert.deepEqual(out, plain(native.trades).sort((x, y) => (x.id < y.id ? -1 : 1)), name + ': answers what it wrote');
    results.push([name, out]);
    await assert.rejects(write(window, [{ id: 'c' }, { accountId: 'acc-1' }]), /Trade id is required/, name);
    assert.deepEqual(native.trades.map((t) => t.id).sort(), ['a', 'b'], name + ': nothing written after a refusal');
  }
  const [first, ...rest] = results;
  assert.deepEqual(first[1][0], Object.assign({}, first[1][0], {
    accountId: 'acc-default', timeZone: 'Asia/Tehran', modelVersion: 3, grossPnl: 10, netPnl: 8,
  }));
  assert.equal('timezone' in first[1][0], false);
  assert.deepEqual([first[1][1].swap, first[1][1].netPnl, first[1][1].netR], [0, -5, -0.5]);
  for (const [name, out] of rest) assert.deepEqual(out, first[1], name + ' against ' + first[0]);
});

test('without the repository the services refuse a trade write and write nothing', async () => {
  const native = createNative();
  const { window } = await boot({ native });
  await window.storage.set('trades', [{ id: 'a', accountId: 'x' }]);
  delete window.QironRepository;
  for (const [name, call] of [
    ['replaceAll', () => window.QironServices.trades.replaceAll([])],
    ['create', () => window.QironServices.trades.create({ id: 'n', accountId: 'x' })],
  ]) {
    await assert.rejects(call(), /trade repository unavailable/, name);
    assert.deepEqual(native.trades.map((t) => t.id), ['a'], name);
  }
});
