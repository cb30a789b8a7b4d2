'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { boot, flush, plain } = require('./support/page');
const { createNative } = require('./support/native-script');

function backups(native) {
  return native.kv.has('__auto_backups') ? JSON.parse(native.kv.get('__auto_backups')) : [];
}

const WRITERS = [
  ['persistKey', (w, list) => w.persistKey('trades', list)],
  ['QironServices.trades.replaceAll', (w, list) => w.QironServices.trades.replaceAll(list)],
  ['QironStore.replaceAllTrades', (w, list) => w.QironStore.replaceAllTrades(list)],
  ['QironRepository.saveAll', (w, list) => w.QironRepository.saveAll(list)],
];

for (const [name, write] of WRITERS) {
  test(name + ': three trade writes 1 s apart give one automatic backup 2.5 s after the third', async (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const native = createNative();
    const { window } = await boot({ native, timers: true });
    for (let i = 1; i <= 3; i++) {
      await write(window, Array.from({ length: i }, (_, k) => ({ id: 't' + k, accountId: 'acc-1' })));
      if (i < 3) t.mock.timers.tick(1000);
    }
    t.mock.timers.tick(2499);
    await flush(20);
    assert.equal(backups(native).length, 0, 'nothing before 2.5 s');
    t.mock.timers.tick(1);
    await flush(40);
    const list = backups(native);
    assert.equal(list.length, 1, name);
    assert.equal(list[0].reason, 'trades-change');
    assert.equal(list[0].data.auto, true);
    assert.equal(list[0].data.keys.trades.length, 3, 'the state after the last write');
    assert.equal(list[0].size, JSON.stringify(list[0].data).length);
    assert.equal(list[0].at, list[0].data.exportedAt);
    assert.match(list[0].id, /^ab-\d+$/);
  });
}

test('a failed trade write gives no automatic backup', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const native = createNative();
  const { window } = await boot({ native, timers: true });
  native.script.qiron_trades_replace_all = () => { throw 'trade missing id'; };
  assert.equal(await window.persistKey('trades', [{ accountId: 'x' }]), false);
  await assert.rejects(window.QironServices.trades.replaceAll([{ id: 'a' }]), (e) => e === 'trade missing id');
  t.mock.timers.tick(5000);
  await flush(40);
  assert.equal(backups(native).length, 0);
});

test('the eleventh push drops the oldest, newest first; no reason stores "auto"', async () => {
  const native = createNative();
  const { window } = await boot({ native });
  const pushes = [];
  for (let i = 1; i <= 11; i++) {
    await window.storage.set('appPrefs', { n: i });
    pushes.push(window.storage.pushAutoBackup(i === 11 ? undefined : 'r' + i));
  }
  // Pushes started together run one after another and lose no entry.
  await Promise.all(pushes);
  const list = await window.storage.listAutoBackups();
  assert.equal(list.length, 10);
  assert.deepEqual(plain(list).map((e) => e.reason), ['auto', 'r10', 'r9', 'r8', 'r7', 'r6', 'r5', 'r4', 'r3', 'r2']);
  assert.deepEqual(Object.keys(list[0]), ['id', 'at', 'reason', 'size']);
  assert.equal(new Set(list.map((e) => e.id)).size, 10, 'ids are unique');
});

test('listAutoBackups on a store that never had a push answers an empty list', async () => {
  for (const setup of [{ native: createNative() }, { indexedDB: true }, {}]) {
    const { window } = await boot(setup);
    assert.deepEqual(plain(await window.storage.listAutoBackups()), [], window.storage.backend());
  }
});

test('restoring an automatic backup replaces the trades and leaves the backup list', async () => {
  const native = createNative();
  const { window } = await boot({ native });
  await window.storage.set('trades', [{ id: 'old', accountId: 'acc-1' }]);
  await window.storage.pushAutoBackup('manual');
  await window.storage.set('trades', [{ id: 'newer', accountId: 'acc-1' }]);
  const [entry] = await window.storage.listAutoBackups();
  const listBefore = native.kv.get('__auto_backups');
  await window.storage.restoreAutoBackup(entry.id);
  assert.deepEqual(native.trades.map((t) => t.id), ['old']);
  assert.equal(native.kv.get('__auto_backups'), listBefore);
  await assert.rejects(window.storage.restoreAutoBackup('ab-1'), (e) => e.message === 'پشتیبان پیدا نشد');
});

test('a push whose export fails stores nothing and never rejects', async () => {
  const native = createNative();
  const { window } = await boot({ native });
  await window.storage.pushAutoBackup('first');
  native.script.qiron_trades_get_all = () => { throw 'sqlite lock poisoned'; };
  await window.storage.pushAutoBackup('second');
  assert.equal(backups(native).length, 1);
  delete native.script.qiron_trades_get_all;
  native.script.qiron_db_set = (a, next) => { if (a.key === '__auto_backups') throw 'value too large'; return next(a); };
  await window.storage.pushAutoBackup('third');
  assert.deepEqual(backups(native).map((e) => e.reason), ['first'], 'the older list stays');
});
