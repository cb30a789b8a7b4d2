'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { boot, flush, plain } = require('./support/page');
const { createNative } = require('./support/native-script');
const { openApp } = require('./support/app-page');
const { refuseReads } = require('./support/refused-reads');

const INDEX = '__auto_backups';
const dataKey = (id) => INDEX + ':' + id;

// The three backends, each with a way to list the keys it holds.
const BACKENDS = [
  ['sqlite', () => { const native = createNative(); return { native, setup: { native } }; }],
  ['indexedDB', () => ({ setup: { indexedDB: true } })],
  ['localStorage', () => ({ setup: {} })],
];

async function storedKeys(window, native) {
  const backend = window.storage.backend();
  if (backend === 'sqlite') return Array.from(native.kv.keys()).sort();
  if (backend === 'localStorage') return Object.keys(window.localStorage).sort();
  return new Promise((resolve, reject) => {
    const open = window.indexedDB.open('qiron-db', 1);
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      const req = db.transaction('kv', 'readonly').objectStore('kv').getAllKeys();
      req.onsuccess = () => { db.close(); resolve(Array.from(req.result).map(String).sort()); };
      req.onerror = () => { db.close(); reject(req.error); };
    };
  });
}

// What the backend holds under a key, unparsed (IndexedDB: the record).
async function storedRaw(window, native, key) {
  const backend = window.storage.backend();
  if (backend === 'sqlite') return native.kv.has(key) ? native.kv.get(key) : null;
  if (backend === 'localStorage') return window.localStorage.getItem(key);
  return new Promise((resolve, reject) => {
    const open = window.indexedDB.open('qiron-db', 1);
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      const req = db.transaction('kv', 'readonly').objectStore('kv').get(key);
      req.onsuccess = () => { db.close(); resolve(req.result === undefined ? null : req.result); };
      req.onerror = () => { db.close(); reject(req.error); };
    };
  });
}

async function read(window, key) {
  const r = await window.storage.get(key);
  return r === null ? null : JSON.parse(r.value);
}

const backupKeys = (keys) => keys.filter((k) => k.startsWith(INDEX + ':'));

const tradesOf = (tag, n = 2) => Array.from({ length: n }, (_, k) => ({ id: tag + '-' + k, accountId: 'acc-1' }));

// The keys of a backup of `parts` values: the first is the whole backup's.
const partKeys = (id, parts = 1) => Array.from({ length: parts }, (_, k) => dataKey(id) + (k ? ':' + (k + 1) : ''));

// One value of the native store holds at most this many UTF-8 bytes.
const LIMIT = 33554432;
const utf8 = (s) => Buffer.byteLength(s, 'utf8');

// The pieces of a backup of several values, as stored.
async function pieces(window, native, e) {
  const out = [];
  for (const k of partKeys(e.id, e.parts)) out.push(await storedRaw(window, native, k));
  return out;
}

// An index and data keys that agree: every entry's data is stored, under its
// own key (or keys, one a piece), and no other backup data is left behind.
async function assertLayout(window, native, what) {
  const index = await read(window, INDEX);
  assert.ok(Array.isArray(index), what + ': index is a list');
  for (const e of index) {
    const fields = e.parts === undefined ? ['id', 'at', 'reason', 'size'] : ['id', 'at', 'reason', 'size', 'parts'];
    assert.deepEqual(Object.keys(e), fields, what + ': index entry ' + JSON.stringify(e));
    let data;
    if (e.parts === undefined) {
      data = await read(window, dataKey(e.id));
    } else {
      assert.ok(Number.isInteger(e.parts) && e.parts > 1, what + ': parts of ' + e.id);
      const text = (await pieces(window, native, e)).join('');
      assert.equal(text.length, e.size, what + ': size of ' + e.id);
      data = JSON.parse(text);
    }
    assert.ok(data && data.keys, what + ': data of ' + e.id);
    assert.equal(data.exportedAt, e.at, what + ': at of ' + e.id);
    assert.equal(data.reason, e.reason, what + ': reason of ' + e.id);
  }
  assert.deepEqual(backupKeys(await storedKeys(window, native)), index.flatMap((e) => partKeys(e.id, e.parts)).sort(),
    what + ': data keys match the index');
  return index;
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
    assert.equal(native.kv.has(INDEX), false, 'nothing before 2.5 s');
    t.mock.timers.tick(1);
    await flush(40);
    const index = JSON.parse(native.kv.get(INDEX));
    assert.equal(index.length, 1, name);
    const data = JSON.parse(native.kv.get(dataKey(index[0].id)));
    assert.equal(index[0].reason, 'trades-change');
    assert.equal(data.auto, true);
    assert.equal(data.reason, 'trades-change');
    assert.equal(data.keys.trades.length, 3, 'the state after the last write');
    assert.equal(index[0].size, JSON.stringify(data).length);
    assert.equal(index[0].at, data.exportedAt);
    assert.match(index[0].id, /^ab-\d+$/);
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
  assert.deepEqual(Array.from(native.kv.keys()).filter((k) => k.startsWith(INDEX)), []);
});

for (const [backend, make] of BACKENDS) {
  test(backend + ': twelve pushes keep ten, newest first, each restorable, the dropped data removed', async () => {
    const { native, setup } = make();
    const { window } = await boot(setup);
    assert.equal(window.storage.backend(), backend);
    for (let i = 1; i <= 12; i++) {
      await window.storage.set('trades', tradesOf('p' + i, i));
      await window.storage.pushAutoBackup(i === 12 ? undefined : 'r' + i);
    }
    const index = await assertLayout(window, native, backend);
    const listed = plain(await window.storage.listAutoBackups());
    assert.deepEqual(listed, index, backend + ': listing is the index');
    assert.deepEqual(listed.map((e) => e.reason), ['auto', 'r11', 'r10', 'r9', 'r8', 'r7', 'r6', 'r5', 'r4', 'r3']);
    assert.equal(new Set(listed.map((e) => e.id)).size, 10, 'ids are unique');
    // Which push an entry is: every push saw the trades of its own round.
    for (const [k, e] of listed.entries()) {
      const round = 12 - k;
      await window.storage.restoreAutoBackup(e.id);
      const trades = plain(await read(window, 'trades')).map((x) => x.id).sort();
      assert.deepEqual(trades, tradesOf('p' + round, round).map((x) => x.id).sort(), backend + ': restore of ' + e.reason);
    }
    assert.deepEqual(plain(await window.storage.listAutoBackups()), listed, 'restores leave the list alone');
  });
}

test('pushes started together run one after another and lose no entry', async () => {
  for (const [backend, make] of BACKENDS) {
    const { native, setup } = make();
    const { window } = await boot(setup);
    await Promise.all(['a', 'b', 'c'].map((r) => window.storage.pushAutoBackup(r)));
    const index = await assertLayout(window, native, backend);
    assert.deepEqual(index.map((e) => e.reason), ['c', 'b', 'a'], backend);
  }
});

test('data that an interrupted push left behind is removed by the next push, on every backend', async () => {
  for (const [backend, make] of BACKENDS) {
    const { native, setup } = make();
    const { window } = await boot(setup);
    await window.storage.set(dataKey('ab-5'), { keys: { trades: [] } });
    await window.storage.pushAutoBackup('next');
    const index = await assertLayout(window, native, backend);
    assert.deepEqual(index.map((e) => e.reason), ['next'], backend);
  }
});

test('when the keys cannot be listed, the data that falls out of the ten is still removed', async () => {
  const native = createNative();
  const { window } = await boot({ native });
  native.script.qiron_db_keys = () => { throw 'sqlite keys: disk I/O error'; };
  for (let i = 1; i <= 11; i++) await window.storage.pushAutoBackup('r' + i);
  await assertLayout(window, native, 'keys not listed');
});

// The earlier layout: the whole envelopes inside the index entries.
function oldEntry(n) {
  const data = {
    schemaVersion: 3, dataModelVersion: 3, exportedAt: '2024-05-' + String(n).padStart(2, '0') + 'T10:00:00.000Z', app: 'QIRON',
    keys: { trades: tradesOf('old' + n, n), appPrefs: { n } }, auto: true, reason: 'old-' + n,
  };
  return { id: 'ab-17000000000' + String(n).padStart(2, '0'), at: data.exportedAt, reason: data.reason,
    size: JSON.stringify(data).length, data };
}

const OLD_LISTS = [
  ['one old entry', [1], 2],
  ['ten old entries: the oldest falls out', [10, 9, 8, 7, 6, 5, 4, 3, 2, 1], 10],
];

for (const [backend, make] of BACKENDS) {
  for (const [name, ns, expect] of OLD_LISTS) {
    test(backend + ', ' + name + ': read as it is, moved to keys of their own by the next push', async () => {
      const { native, setup } = make();
      const { window } = await boot(setup);
      const old = ns.map(oldEntry);
      await window.storage.set(INDEX, old);
      const before = plain(await window.storage.listAutoBackups());
      assert.deepEqual(before, old.map(({ id, at, reason, size }) => ({ id, at, reason, size })), name + ': listing');
      // A restore straight from the earlier layout.
      await window.storage.restoreAutoBackup(old[0].id);
      assert.deepEqual(plain(await read(window, 'appPrefs')), { n: ns[0] }, name + ': restore before the move');

      await window.storage.set('trades', tradesOf('now', 3));
      await window.storage.pushAutoBackup('after-upgrade');
      const index = await assertLayout(window, native, backend + ', ' + name);
      assert.equal(index.length, expect);
      assert.equal(index[0].reason, 'after-upgrade');
      const kept = old.slice(0, expect - 1);
      assert.deepEqual(index.slice(1), kept.map(({ id, at, reason, size }) => ({ id, at, reason, size })),
        name + ': every kept entry keeps its fields');
      for (const e of kept) {
        assert.deepEqual(plain(await read(window, dataKey(e.id))), e.data, name + ': data of ' + e.id);
        await window.storage.restoreAutoBackup(e.id);
        assert.deepEqual(plain(await read(window, 'appPrefs')), e.data.keys.appPrefs, name + ': restore of ' + e.id);
      }
    });
  }
}

// A failing write at each step of a push (on top of the earlier layout, so
// that the move of the old entries is inside it too): the stored index stays
// as it was, no data is left behind, and the trader is told.
const FAILURES = [
  ['the new backup\'s data is refused as too large', (k, n) => k.startsWith(INDEX + ':') && n === 1, 'value too large', true],
  ['an old entry\'s move fails', (k, n) => k.startsWith(INDEX + ':') && n === 2, 'sqlite set: disk I/O error', false],
  ['the index write fails', (k) => k === INDEX, 'sqlite set: database or disk is full', false],
];

for (const [name, refuses, error, tooLarge] of FAILURES) {
  test('a push where ' + name + ' leaves the index intact and raises the failure', async () => {
    const native = createNative();
    const { window } = await boot({ native });
    const old = [oldEntry(2), oldEntry(1)];
    await window.storage.set(INDEX, old);
    const before = native.kv.get(INDEX);
    let dataWrites = 0;
    native.script.qiron_db_set = (a, next) => {
      if (a.key.startsWith(INDEX + ':')) dataWrites++;
      if (refuses(a.key, dataWrites)) throw error;
      return next(a);
    };
    const events = [];
    window.addEventListener('qiron-auto-backup-failed', (e) => events.push(plain(e.detail)));
    await window.storage.set('trades', tradesOf('x'));
    assert.equal(await window.storage.pushAutoBackup('trades-change'), undefined, name + ': resolves');
    assert.equal(native.kv.get(INDEX), before, name + ': index unchanged');
    assert.deepEqual(backupKeys(Array.from(native.kv.keys())), [], name + ': nothing left behind');
    assert.deepEqual(events, [{ reason: 'trades-change', step: 'write', error, tooLarge }], name);
    await window.storage.restoreAutoBackup(old[1].id);
    assert.deepEqual(plain(await read(window, 'appPrefs')), { n: 1 }, name + ': old entries still restore');
  });
}

test('localStorage: a backup over the quota is reported as too large; the stored backups stay', async () => {
  const { window } = await boot({});
  assert.equal(window.storage.backend(), 'localStorage');
  const events = [];
  window.addEventListener('qiron-auto-backup-failed', (e) => events.push(plain(e.detail)));
  await window.storage.set('trades', tradesOf('small'));
  await window.storage.pushAutoBackup('small');
  const before = window.localStorage.getItem(INDEX);
  const notes = 'ب'.repeat(2000);
  await window.storage.set('trades', Array.from({ length: 1500 }, (_, k) => ({ id: 'big-' + k, accountId: 'acc-1', notes })));
  await window.storage.pushAutoBackup('big');
  assert.equal(window.localStorage.getItem(INDEX), before);
  assert.equal(backupKeys(await storedKeys(window)).length, 1);
  assert.equal(events.length, 1);
  assert.equal(events[0].reason, 'big');
  assert.equal(events[0].step, 'write');
  assert.equal(events[0].tooLarge, true, events[0].error);
});

test('a restore and a push started together run in turn: the push copies the restored journal', async () => {
  const native = createNative();
  const { window } = await boot({ native });
  await window.storage.set('trades', tradesOf('first'));
  await window.storage.pushAutoBackup('first');
  const [entry] = await window.storage.listAutoBackups();
  await window.storage.set('trades', tradesOf('second'));
  await Promise.all([window.storage.restoreAutoBackup(entry.id), window.storage.pushAutoBackup('after')]);
  const [newest] = await window.storage.listAutoBackups();
  assert.equal(newest.reason, 'after');
  const data = JSON.parse(native.kv.get(dataKey(newest.id)));
  assert.deepEqual(data.keys.trades.map((t) => t.id), tradesOf('first').map((t) => t.id));
});

test('a push whose export fails stores nothing, never rejects and is reported', async () => {
  const native = createNative();
  const { window } = await boot({ native });
  const events = [];
  window.addEventListener('qiron-auto-backup-failed', (e) => events.push(plain(e.detail)));
  await window.storage.pushAutoBackup('first');
  const before = native.kv.get(INDEX);
  native.script.qiron_trades_get_all = () => { throw 'sqlite lock poisoned'; };
  await window.storage.pushAutoBackup('second');
  assert.equal(native.kv.get(INDEX), before);
  assert.equal(backupKeys(Array.from(native.kv.keys())).length, 1);
  assert.deepEqual(events, [{ reason: 'second', step: 'read', error: 'sqlite lock poisoned', tooLarge: false }]);
});

test('listAutoBackups on a store that never had a push answers an empty list', async () => {
  for (const setup of [{ native: createNative() }, { indexedDB: true }, {}]) {
    const { window } = await boot(setup);
    assert.deepEqual(plain(await window.storage.listAutoBackups()), [], window.storage.backend());
  }
});

// A backup's value that could not be read is said to be unreadable, with the
// store's own text on the line beneath.
const unreadable = (why) => (e) => !!e && e.message === 'پشتیبان خوانده نشد؛ چیزی بازیابی نشد.\n' + why && e.cause === why;

test('restore: an unknown id, or an entry whose data is gone, is not found; a failed read says the backup could not be read', async () => {
  const native = createNative();
  const { window } = await boot({ native });
  await window.storage.set('trades', tradesOf('a'));
  await window.storage.pushAutoBackup('manual');
  const [entry] = await window.storage.listAutoBackups();
  const notFound = (e) => e.message === 'پشتیبان پیدا نشد';
  await assert.rejects(window.storage.restoreAutoBackup('ab-1'), notFound);
  native.fail.reads.add(dataKey(entry.id));
  await assert.rejects(window.storage.restoreAutoBackup(entry.id), unreadable('sqlite get: database is locked'));
  native.fail.reads.clear();
  native.kv.delete(dataKey(entry.id));
  await assert.rejects(window.storage.restoreAutoBackup(entry.id), notFound);
});

test('the backup keys stay out of exports, imports and clearing', async () => {
  const native = createNative();
  const { window } = await boot({ native });
  await window.storage.set('trades', tradesOf('a'));
  await window.storage.pushAutoBackup('manual');
  const keysBefore = Array.from(native.kv.keys()).filter((k) => k.startsWith(INDEX)).sort();
  assert.equal(keysBefore.length, 2);
  const exported = await window.storage.exportAll();
  assert.deepEqual(Object.keys(exported.keys).filter((k) => k.startsWith('__')), []);
  await window.storage.clearAll();
  await window.storage.importAll(exported, { merge: false });
  assert.deepEqual(Array.from(native.kv.keys()).filter((k) => k.startsWith(INDEX)).sort(), keysBefore);
  assert.equal((await window.storage.listAutoBackups()).length, 1);
  assert.throws(() => window.QironBackupValidation({ schemaVersion: 3, keys: { [keysBefore[1]]: {} } }), /کلیدهای ناشناخته/);
});

// What failed, in the trader's words in both languages, with the store's own
// text on the line beneath (in Persian a left-to-right island of its own).
const BANNERS = [
  ['the journal cannot be read',
    { qiron_trades_get_all: () => { throw 'sqlite get: disk I/O error'; } }, 'sqlite get: disk I/O error',
    'The automatic backup was not taken: the journal could not be read. Earlier automatic backups are kept.',
    'پشتیبان خودکار گرفته نشد: ژورنال خوانده نشد. پشتیبان‌های خودکار قبلی حفظ شده‌اند.'],
  ['the backup cannot be written',
    { qiron_db_set: (a, next) => { if (a.key.startsWith(INDEX + ':')) throw 'sqlite set: database is locked'; return next(a); } },
    'sqlite set: database is locked',
    'The automatic backup was not stored: QIRON could not write it to the journal. Earlier automatic backups are kept.',
    'پشتیبان خودکار ذخیره نشد: قیرون نتوانست آن را در ژورنال بنویسد. پشتیبان‌های خودکار قبلی حفظ شده‌اند.'],
  ['the store has no room for it',
    { qiron_db_set: (a, next) => { if (a.key.startsWith(INDEX + ':')) throw 'value too large'; return next(a); } },
    'value too large',
    'The automatic backup was not stored: there is no room left for it in storage. Earlier automatic backups are kept.',
    'پشتیبان خودکار ذخیره نشد: جایی برای آن در ذخیره‌ساز نمانده است. پشتیبان‌های خودکار قبلی حفظ شده‌اند.'],
];

for (const [name, script, system, en, fa] of BANNERS) {
  for (const [lang, sentence] of [['en', en], [undefined, fa]]) {
    test('the shell says what failed when ' + name + ' (' + (lang || 'fa') + '), the store\'s text beneath, until closed', async (t) => {
      const app = await openApp(t, { lang });
      Object.assign(app.native.script, script);
      await app.window.storage.pushAutoBackup('trades-change');
      const el = await app.until(() => app.$('.qa-backup-warning'), 'the backup warning');
      assert.equal(el.getAttribute('role'), 'alert');
      const text = el.querySelector('.q-banner__text');
      assert.equal(text.textContent, sentence + '\n' + system);
      if (!lang) {
        const island = text.lastElementChild;
        assert.deepEqual([island.tagName, island.getAttribute('dir'), island.textContent], ['BDI', 'ltr', system]);
      }
      app.click(el.querySelector('.q-banner__close'));
      await app.until(() => !app.$('.qa-backup-warning'), 'the warning closed');
    });
  }
}

// ---- backups larger than one stored value --------------------------------

// Journals whose backup does not fit one value: three trades with long notes.
// The kind of text decides where the pieces end: ASCII by length, Persian
// (two bytes a letter) by bytes although its characters would fit one value,
// emoji (a pair of code units, four bytes) never between the pair's halves;
// `pad` moves the cut across the four byte positions of a pair. Three-byte
// signs take the most bytes a code unit can: their backup takes as many
// values as an entry of its size may claim before it counts as damaged.
function bigTrades(unit, count, pad = 0) {
  return Array.from({ length: 3 }, (_, k) => ({
    id: 'big-' + k, accountId: 'acc-1', pad: k === 0 ? 'p'.repeat(pad) : '', notes: unit.repeat(count),
  }));
}

const BIG = [
  ['ASCII notes', 'x', 12e6, 0],
  ['Persian notes', 'ب', 6e6, 0],
  ['emoji notes', '😀', 3e6, 0],
  ['emoji notes, cut one byte later', '😀', 3e6, 1],
  ['emoji notes, cut two bytes later', '😀', 3e6, 2],
  ['emoji notes, cut three bytes later', '😀', 3e6, 3],
  ['three-byte notes', '€', 4e6, 0],
];

const idsAndNotes = (list) => plain(list).map((t) => [t.id, t.notes]).sort((a, b) => (a[0] < b[0] ? -1 : 1));

async function assertTrades(window, expected, what) {
  const got = await read(window, 'trades');
  assert.deepEqual(idsAndNotes(got), idsAndNotes(expected), what);
}

const BIG_BACKENDS = BACKENDS.filter(([name]) => name !== 'localStorage');

// The browser backends share the layout; the layout test below runs on them.
for (const [backend, make] of BACKENDS.slice(0, 1)) {
  for (const [name, unit, count, pad] of BIG) {
    test(backend + ', ' + name + ': a backup over one value is stored in pieces within the byte limit, listed and restored whole', async () => {
      const { native, setup } = make();
      const { window } = await boot(setup);
      const trades = bigTrades(unit, count, pad);
      await window.storage.set('trades', trades);
      await window.storage.pushAutoBackup('big');
      const index = await assertLayout(window, native, name);
      assert.equal(index.length, 1);
      assert.equal(index[0].parts, 2, name + ': two pieces');
      const ps = await pieces(window, native, index[0]);
      assert.ok(utf8(ps[0]) > LIMIT - 4, name + ': the first piece fills its value (' + utf8(ps[0]) + ' bytes)');
      for (const [k, p] of ps.entries()) {
        assert.ok(utf8(p) <= LIMIT, name + ': piece ' + k + ' within the limit');
        assert.doesNotMatch(p.slice(-1), /[\uD800-\uDBFF]/, name + ': piece ' + k + ' ends on a whole character');
        assert.doesNotMatch(p.slice(0, 1), /[\uDC00-\uDFFF]/, name + ': piece ' + k + ' starts on a whole character');
      }
      assert.deepEqual(plain(await window.storage.listAutoBackups()),
        [{ id: index[0].id, at: index[0].at, reason: 'big', size: index[0].size }], name + ': listing');

      await window.storage.set('trades', tradesOf('stray', 1));
      await window.storage.restoreAutoBackup(index[0].id);
      await assertTrades(window, trades, name + ': the whole list is back');
    });
  }
}

for (const [backend, make] of BIG_BACKENDS) {
  test(backend + ': backups of every layout side by side list and restore; the ten drop one of several values with all its pieces', async () => {
    const { native, setup } = make();
    const { window } = await boot(setup);
    const old = oldEntry(1);
    await window.storage.set(INDEX, [old]);
    const small = tradesOf('small', 2);
    await window.storage.set('trades', small);
    await window.storage.pushAutoBackup('single');
    const big = bigTrades('ب', 6e6);
    await window.storage.set('trades', big);
    await window.storage.pushAutoBackup('big');
    let index = await assertLayout(window, native, 'three layouts');
    assert.deepEqual(index.map((e) => [e.reason, e.parts]), [['big', 2], ['single', undefined], ['old-1', undefined]]);
    assert.deepEqual(plain(await window.storage.listAutoBackups()).map((e) => Object.keys(e)),
      Array(3).fill(['id', 'at', 'reason', 'size']), 'the listing shows the same four fields for each');
    await window.storage.restoreAutoBackup(index[2].id);
    assert.deepEqual(plain(await read(window, 'appPrefs')), { n: 1 }, 'the moved old entry restores');
    await window.storage.restoreAutoBackup(index[1].id);
    await assertTrades(window, small, 'the backup of one value restores');
    const bigId = index[0].id;

    for (let i = 1; i <= 7; i++) await window.storage.pushAutoBackup('r' + i);
    index = await assertLayout(window, native, 'ten');
    assert.equal(index.length, 10);
    assert.deepEqual([index[7].id, index[7].parts], [bigId, 2], 'the pieces are kept through the pushes');
    await window.storage.restoreAutoBackup(bigId);
    await assertTrades(window, big, 'a backup of several values still restores after seven pushes');

    await window.storage.set('trades', small);
    await window.storage.pushAutoBackup('r8');
    await window.storage.pushAutoBackup('r9');
    assert.equal((await assertLayout(window, native, 'the oldest'))[9].id, bigId);
    await window.storage.pushAutoBackup('r10');
    index = await assertLayout(window, native, 'after it fell out');
    assert.equal(index.some((e) => e.id === bigId), false);
    assert.deepEqual(backupKeys(await storedKeys(window, native)).filter((k) => k.startsWith(dataKey(bigId))), [],
      'every piece of the dropped backup is removed');
  });
}

// The app killed during a push: its pieces were written (some or all), its
// index never. A start afterwards lists only the whole backups, restores
// them, and the next push removes what the cut one left.
const CUTS = [
  ['after its first piece', (a) => /^__auto_backups:ab-\d+:2$/.test(a.key)],
  ['after its last piece, before the index', (a) => a.key === INDEX],
];

for (const [name, hangs] of CUTS) {
  test('a push cut off ' + name + ': the index names only whole backups, and the next push clears what was left', async () => {
    const native = createNative();
    const first = await boot({ native });
    await first.window.storage.set('trades', tradesOf('kept'));
    await first.window.storage.pushAutoBackup('kept');
    const kept = plain(await first.window.storage.listAutoBackups());
    await first.window.storage.set('trades', bigTrades('x', 12e6));
    let cut = false;
    native.script.qiron_db_set = (a, next) => {
      if (!hangs(a)) return next(a);
      cut = true;
      return new Promise(() => {});
    };
    first.window.storage.pushAutoBackup('cut');
    for (let i = 0; i < 2000 && !cut; i++) await flush(1);
    assert.ok(cut, name + ': the push reached the cut');
    first.window.close();
    delete native.script.qiron_db_set;

    const { window } = await boot({ native });
    assert.deepEqual(plain(await window.storage.listAutoBackups()), kept, name + ': only the whole backup is named');
    const left = backupKeys(Array.from(native.kv.keys())).filter((k) => !k.startsWith(dataKey(kept[0].id)));
    assert.ok(left.length >= 1, name + ': the cut push left pieces behind: ' + left);
    await window.storage.restoreAutoBackup(kept[0].id);
    await assertTrades(window, tradesOf('kept'), name + ': the whole backup restores');
    await window.storage.pushAutoBackup('next');
    const index = await assertLayout(window, native, name + ': after the next push');
    assert.deepEqual(index.map((e) => e.reason), ['next', 'kept']);
  });
}

test('a backup of several values with a piece missing or damaged is refused whole; the journal stays as it was', async () => {
  const native = createNative();
  const { window } = await boot({ native });
  const big = bigTrades('ب', 6e6);
  await window.storage.set('trades', big);
  await window.storage.pushAutoBackup('big');
  const [entry] = await read(window, INDEX);
  assert.equal(entry.parts, 2);
  const [first, second] = partKeys(entry.id, 2);
  const stored = new Map(native.kv);
  const incomplete = (e) => !!e && e.message === 'پشتیبان ناقص است؛ چیزی بازیابی نشد.';
  const CASES = [
    ['its second piece is gone', (kv) => kv.delete(second), incomplete],
    ['its first piece is gone', (kv) => kv.delete(first), incomplete],
    ['a piece lost its last character', (kv) => kv.set(second, kv.get(second).slice(0, -1)), incomplete],
    ['the pieces are in each other\'s place', (kv) => { const a = kv.get(first); kv.set(first, kv.get(second)); kv.set(second, a); }, incomplete],
    ['the index names a third piece', (kv) => kv.set(INDEX, JSON.stringify([Object.assign({}, entry, { parts: 3 })])), incomplete],
    ['the index\'s count is no count', (kv) => kv.set(INDEX, JSON.stringify([Object.assign({}, entry, { parts: 'two' })])), incomplete],
    ['a piece cannot be read', () => native.fail.reads.add(second), unreadable('sqlite get: database is locked')],
  ];
  for (const [name, damage, rejection] of CASES) {
    native.kv.clear();
    for (const [k, v] of stored) native.kv.set(k, v);
    native.fail.reads.clear();
    await window.storage.set('trades', tradesOf('stray', 1));
    damage(native.kv);
    await assert.rejects(window.storage.restoreAutoBackup(entry.id), rejection, name);
    await assertTrades(window, tradesOf('stray', 1), name + ': the journal is untouched');
  }
  native.kv.clear();
  for (const [k, v] of stored) native.kv.set(k, v);
  native.fail.reads.clear();
  await window.storage.restoreAutoBackup(entry.id);
  await assertTrades(window, big, 'the whole set restores');
});

// ---- a damaged index --------------------------------------------------------

// The index's claims that no push makes: no whole count, or more values than
// the entry's `size` can need (each value but the last is filled to within
// four bytes of the limit, a code unit takes at most three bytes, and no page
// holds a text longer than 2^31 - 1 code units). Each is written as the
// index's text, so that a count past the largest number stands as it would.
const DAMAGED = [
  ['a billion values', '1000000000', 1000],
  ['a billion values and a size to match', '1000000000', 4e15],
  ['three values for a backup of one', '3', 1000],
  ['a count past the largest number', '1e400', 1000],
  ['a count of null', 'null', 1000],
  ['half a value', '2.5', 1000],
  ['no value', '0', 1000],
  ['a count that is a text', '"two"', 1000],
];

const DAMAGED_ID = 'ab-1700000000000';

// An index of [damaged, honest], the damaged entry's two real values stored
// beside it; answers the honest entry.
async function seedDamaged(window, native, parts, size) {
  await window.storage.set('trades', tradesOf('honest'));
  await window.storage.pushAutoBackup('honest');
  const [honest] = await read(window, INDEX);
  const damaged = '{"id":"' + DAMAGED_ID + '","at":"2024-05-01T10:00:00.000Z","reason":"damaged","size":' + size + ',"parts":' + parts + '}';
  native.kv.set(INDEX, '[' + damaged + ',' + JSON.stringify(honest) + ']');
  native.kv.set(dataKey(DAMAGED_ID), '{"keys":');
  native.kv.set(dataKey(DAMAGED_ID) + ':2', '{"trades":[]}}');
  return honest;
}

// The store calls made by `step`, and the keys of the damaged entry they named.
async function callsOf(native, step) {
  const from = native.calls.length;
  await step();
  const calls = native.calls.slice(from);
  const touched = new Set(calls.map(([, a]) => a && a.key).filter((k) => typeof k === 'string' && k.startsWith(dataKey(DAMAGED_ID))));
  return { count: calls.length, touched: [...touched].sort() };
}

for (const [name, parts, size] of DAMAGED) {
  test('an index entry claiming ' + name + ' is listed, refused whole and pushed over with a few store calls', async () => {
    const native = createNative();
    const { window } = await boot({ native });
    const honest = await seedDamaged(window, native, parts, size);
    const claimed = JSON.parse(native.kv.get(INDEX))[0];
    const events = [];
    window.addEventListener('qiron-auto-backup-failed', (e) => events.push(plain(e.detail)));
    const shown = { id: DAMAGED_ID, at: '2024-05-01T10:00:00.000Z', reason: 'damaged', size: claimed.size };

    let listed;
    const list = await callsOf(native, async () => { listed = plain(await window.storage.listAutoBackups()); });
    assert.deepEqual(listed, [shown, honest], name + ': listed as stored');
    assert.equal(list.count, 1, name + ': the listing reads the index alone');

    await window.storage.set('trades', tradesOf('stray', 1));
    const restore = await callsOf(native, () => assert.rejects(window.storage.restoreAutoBackup(DAMAGED_ID),
      (e) => e.message === 'پشتیبان ناقص است؛ چیزی بازیابی نشد.', name));
    assert.deepEqual(restore.touched, [], name + ': none of its values is read');
    assert.equal(restore.count, 1, name + ': the restore reads the index alone');
    await assertTrades(window, tradesOf('stray', 1), name + ': nothing restored');

    const push = await callsOf(native, () => window.storage.pushAutoBackup('over'));
    assert.deepEqual(events, [], name + ': the push succeeds');
    assert.ok(push.count < 40, name + ': ' + push.count + ' store calls for the push');
    assert.deepEqual(push.touched, [], name + ': the entry\'s values are left alone while it is named');
    const index = JSON.parse(native.kv.get(INDEX));
    assert.deepEqual(index.map((e) => e.reason), ['over', 'damaged', 'honest']);
    // Kept as claimed (a count past the largest number is written as null):
    // it stays refused rather than passing for a backup of one value.
    assert.deepEqual(index[1], plain(claimed), name + ': the damaged entry is kept as it was');
    await assert.rejects(window.storage.restoreAutoBackup(DAMAGED_ID), (e) => e.message === 'پشتیبان ناقص است؛ چیزی بازیابی نشد.');
    await window.storage.restoreAutoBackup(honest.id);
    await assertTrades(window, tradesOf('honest'), name + ': the honest backup beside it restores');

    // Nine more pushes and it falls out of the ten: its real values go, and
    // only they are named.
    const prune = await callsOf(native, async () => { for (let i = 1; i <= 9; i++) await window.storage.pushAutoBackup('r' + i); });
    assert.ok(prune.count < 400, name + ': ' + prune.count + ' store calls for nine pushes');
    assert.deepEqual(prune.touched, [dataKey(DAMAGED_ID), dataKey(DAMAGED_ID) + ':2'], name + ': only its real values are removed');
    assert.equal((await assertLayout(window, native, name)).some((e) => e.id === DAMAGED_ID), false);
    assert.deepEqual(events, [], name);
  });
}

test('when the keys cannot be listed, a damaged entry that falls out loses its values by the bound, not by its claim', async () => {
  // 193: the most values that a text of the longest length a page holds is
  // cut into; a size of 1000 takes one.
  for (const [name, parts, size, most] of [[...DAMAGED[0], 1], [...DAMAGED[1], 193]]) {
    const native = createNative();
    const { window } = await boot({ native });
    await seedDamaged(window, native, parts, size);
    native.script.qiron_db_keys = () => { throw 'sqlite keys: disk I/O error'; };
    const prune = await callsOf(native, async () => { for (let i = 1; i <= 10; i++) await window.storage.pushAutoBackup('r' + i); });
    assert.ok(prune.touched.length <= most, name + ': ' + prune.touched.length + ' keys named');
    assert.ok(prune.count < 400 + most, name + ': ' + prune.count + ' store calls');
    assert.equal(native.kv.has(dataKey(DAMAGED_ID)), false, name + ': its first value is removed');
    assert.equal(native.kv.has(dataKey(DAMAGED_ID) + ':2'), most > 1 ? false : true, name + ': its second value by the bound');
    // Once the keys can be listed again, whatever is left goes with the next push.
    delete native.script.qiron_db_keys;
    await window.storage.pushAutoBackup('listed');
    await assertLayout(window, native, name);
  }
});

test('localStorage: a piece whose read throws is said to be unreadable, not missing', async () => {
  const { window } = await boot({});
  assert.equal(window.storage.backend(), 'localStorage');
  // A backup of two values as a push of a text of 20,000,000 code units
  // stores it, its pieces cut short: the read fails before they are joined.
  const id = 'ab-1700000000000';
  window.localStorage.setItem(INDEX, JSON.stringify([{ id, at: '2024-05-01T10:00:00.000Z', reason: 'big', size: 20e6, parts: 2 }]));
  window.localStorage.setItem(dataKey(id), '{"keys":');
  window.localStorage.setItem(dataKey(id) + ':2', '{}}');
  const refused = refuseReads(window, (k) => k === dataKey(id) + ':2');
  try {
    await assert.rejects(window.storage.restoreAutoBackup(id),
      (e) => e.message === 'پشتیبان خوانده نشد؛ چیزی بازیابی نشد.\nThe operation is insecure.' && e.cause === refused.refusal);
  } finally {
    refused.undo();
  }
  await assert.rejects(window.storage.restoreAutoBackup(id), (e) => e.message === 'پشتیبان ناقص است؛ چیزی بازیابی نشد.');
});

async function restoredIds(window, id) {
  await window.storage.restoreAutoBackup(id);
  return plain(await read(window, 'trades')).map((x) => x.id).sort();
}

test('localStorage: a push whose read of the index throws takes nothing away and is reported', async () => {
  const { window } = await boot({});
  assert.equal(window.storage.backend(), 'localStorage');
  for (let i = 1; i <= 3; i++) {
    await window.storage.set('trades', tradesOf('p' + i, i));
    await window.storage.pushAutoBackup('r' + i);
  }
  const index = window.localStorage.getItem(INDEX);
  const keys = backupKeys(await storedKeys(window));
  assert.equal(keys.length, 3);
  const events = [];
  window.addEventListener('qiron-auto-backup-failed', (e) => events.push(plain(e.detail)));
  await window.storage.set('trades', tradesOf('now', 4));
  const refused = refuseReads(window, (k) => k === INDEX);
  try {
    assert.equal(await window.storage.pushAutoBackup('trades-change'), undefined, 'the push resolves');
  } finally {
    refused.undo();
  }
  assert.deepEqual(events, [{ reason: 'trades-change', step: 'read', error: 'The operation is insecure.', tooLarge: false }]);
  assert.equal(window.localStorage.getItem(INDEX), index, 'the index as it was');
  assert.deepEqual(backupKeys(await storedKeys(window)), keys, 'no backup data added or pruned');
  for (const [k, e] of JSON.parse(index).entries()) {
    assert.deepEqual(await restoredIds(window, e.id), tradesOf('p' + (3 - k), 3 - k).map((x) => x.id).sort(), e.reason);
  }
});

test('localStorage: a restore whose read of the index or of the backup throws says the backup is unreadable', async () => {
  const { window } = await boot({});
  await window.storage.set('trades', tradesOf('kept'));
  await window.storage.pushAutoBackup('r1');
  const [entry] = await window.storage.listAutoBackups();
  await window.storage.set('trades', tradesOf('now', 3));
  const journal = window.localStorage.getItem('trades');
  for (const [name, key] of [['the index', INDEX], ['the backup', dataKey(entry.id)]]) {
    const refused = refuseReads(window, (k) => k === key);
    try {
      await assert.rejects(window.storage.restoreAutoBackup(entry.id),
        (e) => e.message === 'پشتیبان خوانده نشد؛ چیزی بازیابی نشد.\nThe operation is insecure.' && e.cause === refused.refusal, name);
    } finally {
      refused.undo();
    }
    assert.equal(window.localStorage.getItem('trades'), journal, name + ': the journal as it was');
  }
  assert.deepEqual(await restoredIds(window, entry.id), tradesOf('kept').map((x) => x.id).sort(), 'readable again, restored');
});

// An id of the index past the doubles' exact whole numbers (2^53) must not
// make later pushes share one id, each overwriting the one before.
const FAR_IDS = ['ab-9007199254740993', 'ab-9007199254740991', 'ab-00' + '9'.repeat(200)];

for (const [backend, make] of BACKENDS) {
  test(backend + ': after an index id past 2^53 two pushes keep two backups of their own, each restorable', async () => {
    for (const far of FAR_IDS) {
      const { native, setup } = make();
      const { window } = await boot(setup);
      const old = oldEntry(1);
      await window.storage.set(dataKey(far), old.data);
      await window.storage.set(INDEX, [{ id: far, at: old.at, reason: old.reason, size: old.size }]);
      for (const tag of ['a', 'b']) {
        await window.storage.set('trades', tradesOf(tag, tag === 'a' ? 2 : 3));
        await window.storage.pushAutoBackup(tag);
      }
      const label = backend + ', ' + far.slice(0, 24);
      const index = await assertLayout(window, native, label);
      assert.deepEqual(index.map((e) => e.reason), ['b', 'a', old.reason], label);
      assert.equal(new Set(index.map((e) => e.id)).size, 3, label + ': ' + index.map((e) => e.id.slice(0, 24)).join(' '));
      assert.ok(index.every((e) => /^ab-\d+$/.test(e.id)), label);
      assert.deepEqual(await restoredIds(window, index[0].id), tradesOf('b', 3).map((x) => x.id).sort(), label);
      assert.deepEqual(await restoredIds(window, index[1].id), tradesOf('a', 2).map((x) => x.id).sort(), label);
      assert.deepEqual(await restoredIds(window, far), old.data.keys.trades.map((x) => x.id).sort(), label);
    }
  });
}

test('an ordinary index gives the next backup "ab-" and the milliseconds of its push', async () => {
  const { window } = await boot({});
  await window.storage.set(INDEX, [{ id: 'ab-1700000000000', at: '2023-11-14T22:13:20.000Z', reason: 'old', size: 2 }]);
  const from = Date.now();
  await window.storage.pushAutoBackup('now');
  const to = Date.now();
  const [entry] = await window.storage.listAutoBackups();
  assert.match(entry.id, /^ab-\d+$/);
  const ms = Number(entry.id.slice(3));
  assert.ok(ms >= from && ms <= to, entry.id + ' within ' + from + '..' + to);
});
