// The start-up load of the journal into QironStore, over the real page
// modules in page order and a scripted native store.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./support/load-page');
const { createNative } = require('./support/native-script');

const plain = (v) => JSON.parse(JSON.stringify(v));

// The whole page up to the shell; the window closes with the test, ending
// the bridge's timers.
function openApp(t, native) {
  const { window } = loadPage({
    upTo: '11-app',
    react: true,
    before(w) {
      native.install(w);
      w.console.warn = () => {};
    },
  });
  t.after(() => window.close());
  return window;
}

async function until(check, ms = 3000) {
  const end = Date.now() + ms;
  while (!check() && Date.now() < end) await new Promise((r) => setTimeout(r, 5));
}

test('the stored accounts and trades reach the store, which becomes ready', async (t) => {
  const native = createNative();
  native.kv.set('accounts', JSON.stringify([{ id: 'acc-1', name: 'Live', accountNumber: '5001', mtBridgeSyncEnabled: true }]));
  native.trades = [{ id: 't1', accountId: 'acc-1', symbol: 'EURUSD', entryTime: '2024-01-15T10:30', profit: 10, modelVersion: 3 }];
  const window = openApp(t, native);
  await until(() => window.QironStore.getState().ready);
  const state = window.QironStore.getState();
  assert.equal(state.ready, true);
  assert.deepEqual(plain(state.accounts.map((a) => [a.id, a.accountNumber, a.mtBridgeSyncEnabled])), [['acc-1', '5001', true]]);
  assert.deepEqual(plain(state.trades.map((t) => t.id)), ['t1']);
});

test('with no accounts stored the default account is used in memory and nothing is written', async (t) => {
  const native = createNative();
  const window = openApp(t, native);
  await window.storage.ready();
  const startUp = native.calls.length;  // the storage layer's own start-up chain is done
  await until(() => window.QironStore.getState().ready);
  const state = window.QironStore.getState();
  assert.deepEqual(plain(state.accounts.map((a) => a.id)), ['acc-default']);
  assert.equal(native.kv.has('accounts'), false);
  const later = native.calls.slice(startUp).map(([c]) => c);
  assert.deepEqual(later.filter((c) => !/_get|_get_all|_count|_ping/.test(c)), [], later.join(','));
});

test('a failed read of the journal leaves the store not ready and writes nothing', async (t) => {
  const cases = [
    ['the trade list', 'qiron_trades_get_all', () => true],
    ['the accounts', 'qiron_db_get', (args) => args.key === 'accounts'],
  ];
  for (const [what, cmd, when] of cases) {
    const native = createNative();
    native.kv.set('accounts', JSON.stringify([{ id: 'acc-1', name: 'Live' }]));
    native.trades = [{ id: 't1', accountId: 'acc-1', profit: 1 }];
    native.script[cmd] = (args, base) => {
      if (when(args)) throw 'sqlite get: disk I/O error';
      return base(args);
    };
    const window = openApp(t, native);
    await window.storage.ready().catch(() => {});
    await until(() => native.names().includes(cmd));
    await new Promise((r) => setTimeout(r, 50));
    assert.equal(window.QironStore.getState().ready, false, what);
    const writes = native.names().filter((n) => n === 'qiron_trades_replace_all' || n === 'qiron_db_set_batch'
      || (n === 'qiron_db_set' && native.calls.some(([c, a]) => c === n && a.key === 'accounts')));
    assert.deepEqual(writes, [], what);
    assert.deepEqual(native.trades.map((t) => t.id), ['t1'], what);
    assert.equal(JSON.parse(native.kv.get('accounts'))[0].id, 'acc-1', what);
  }
});
