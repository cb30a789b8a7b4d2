'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { boot, flush, plain } = require('./support/page');
const { createNative } = require('./support/native-script');

test('ten persistKey calls write the first and the last value only, all resolve true', async () => {
  const native = createNative();
  const { window } = await boot({ native });
  const from = native.calls.length;
  const results = await Promise.all(Array.from({ length: 10 }, (_, i) => window.persistKey('appPrefs', { n: i + 1 })));
  assert.deepEqual(results, Array(10).fill(true));
  const writes = native.calls.slice(from).filter(([c, a]) => c === 'qiron_db_set' && a.key === 'appPrefs').map(([, a]) => a.value);
  assert.deepEqual(writes, ['{"n":1}', '{"n":10}']);
  assert.equal(native.kv.get('appPrefs'), '{"n":10}');
});

test('a failed write followed by a queued successful one gives both callers true', async () => {
  const native = createNative();
  const { window } = await boot({ native });
  let first = true;
  native.script.qiron_db_set = (a, next) => {
    if (a.key === 'appPrefs' && first) { first = false; throw 'sqlite set: database is locked'; }
    return next(a);
  };
  const [a, b] = await Promise.all([window.persistKey('appPrefs', { v: 1 }), window.persistKey('appPrefs', { v: 2 })]);
  assert.deepEqual([a, b], [true, true]);
  assert.equal(native.kv.get('appPrefs'), '{"v":2}');
  assert.equal(await window.persistKey('appPrefs', { v: 3 }), true);
});

test('a failed write answers false, raises "qiron-storage-error" and keeps the stored value', async () => {
  const native = createNative();
  const { window } = await boot({ native });
  native.kv.set('accounts', '[{"id":"keep"}]');
  native.script.qiron_db_set = () => { throw 'sqlite set: disk I/O error'; };
  const events = [];
  window.addEventListener('qiron-storage-error', (e) => events.push(plain(e.detail)));
  assert.equal(await window.persistKey('accounts', [{ id: 'new' }]), false);
  assert.equal(native.kv.get('accounts'), '[{"id":"keep"}]');
  assert.equal(events.length, 1);
  assert.equal(events[0].key, 'accounts');
  assert.equal(events[0].error, 'sqlite set: disk I/O error');
  assert.equal(events[0].message, 'ذخیره‌سازی ناموفق بود («حساب‌ها»). ممکن است آخرین تغییر ذخیره نشده باشد.');
  const toast = window.document.getElementById('qiron-storage-error-toast');
  assert.equal(toast.getAttribute('role'), 'alert');
  assert.equal(toast.textContent, events[0].message);
});

test('persistKeyOutcome: the same queue, the failing write\'s error to the caller, no toast for its own write', async () => {
  const native = createNative();
  const { window } = await boot({ native });
  let failing = null;
  native.script.qiron_db_set = (a, next) => { if (failing && a.key === 'symbolDefs') throw failing; return next(a); };
  const toast = () => window.document.getElementById('qiron-storage-error-toast');
  const shown = () => !!toast() && toast().style.display !== 'none';
  const cases = [
    // [store error, values queued as [quiet, value], outcome of the quiet call, toast shown]
    [null, [[true, 1]], { ok: true, error: null }, false],
    ['disk full', [[true, 2]], { ok: false, error: 'disk full' }, false],
    ['value too large', [[true, 3]], { ok: false, error: 'value too large' }, false],
    // Each value written is reported as its own caller asked: the first at
    // once, then the newest of those that waited.
    ['disk full', [[false, 4], [true, 5]], { ok: false, error: 'disk full' }, true],
    ['disk full', [[true, 5], [true, 6]], { ok: false, error: 'disk full' }, false],
    ['disk full', [[true, 6], [true, 7], [false, 8]], { ok: false, error: 'disk full' }, true],
    [null, [[true, 9], [false, 10]], { ok: true, error: null }, false],
  ];
  for (const [error, queue, want, toastShown] of cases) {
    if (toast()) toast().style.display = 'none';
    failing = null;
    await window.persistKey('symbolDefs', 0);
    const before = native.kv.get('symbolDefs');
    failing = error;
    const label = `${error}: ${JSON.stringify(queue)}`;
    const calls = queue.map(([quiet, v]) => (quiet ? window.persistKeyOutcome('symbolDefs', v) : window.persistKey('symbolDefs', v)));
    const quietAt = queue.findIndex(([quiet]) => quiet);
    const got = await calls[quietAt];
    assert.deepEqual({ ok: got.ok, error: got.error === null ? null : String(got.error.message || got.error) }, want, label);
    await Promise.all(calls);
    assert.equal(native.kv.get('symbolDefs'), error ? before : String(queue[queue.length - 1][1]), label);
    assert.equal(shown(), toastShown, label + ': toast');
  }
});

const MESSAGES = [
  ['en', 'quota', 'Could not save data («accounts»). Storage quota exceeded. Your last change may not be stored.'],
  ['en', 'private', 'Could not save data («accounts»). Private/incognito mode may block storage. Your last change may not be stored.'],
  ['en', 'other', 'Could not save data («accounts»). Your last change may not be stored.'],
  ['fa', 'quota', 'ذخیره‌سازی ناموفق بود («حساب‌ها»). ظرفیت حافظه مرورگر پر است. ممکن است آخرین تغییر ذخیره نشده باشد.'],
  ['fa', 'private', 'ذخیره‌سازی ناموفق بود («حساب‌ها»). حالت ناشناس ممکن است ذخیره‌سازی را مسدود کند. ممکن است آخرین تغییر ذخیره نشده باشد.'],
];
for (const [lang, kind, expected] of MESSAGES) {
  test('save-failure message, ' + lang + ', ' + kind, async () => {
    // localStorage backend: jsdom enforces a real quota, so "quota" is the
    // browser's own QuotaExceededError.
    const { window } = await boot({ lang });
    assert.equal(window.storage.backend(), 'localStorage');
    let value = [{ id: 'x' }];
    if (kind === 'quota') value = [{ blob: 'x'.repeat(6 * 1024 * 1024) }];
    if (kind === 'private') {
      const real = window.Storage.prototype.setItem;
      window.Storage.prototype.setItem = function (k, v) {
        if (k === 'accounts') throw new window.DOMException('The operation is insecure in private browsing', 'SecurityError');
        return real.call(this, k, v);
      };
    }
    if (kind === 'other') {
      window.Storage.prototype.setItem = function () { throw new Error('disk gone'); };
    }
    const events = [];
    window.addEventListener('qiron-storage-error', (e) => events.push(e.detail.message));
    assert.equal(await window.persistKey('accounts', value), false);
    assert.deepEqual(events, [expected]);
  });
}

test('the message names what was not saved in the trader\'s words, never the data key', async () => {
  const native = createNative();
  native.script.qiron_db_set = () => { throw 'sqlite set: disk I/O error'; };
  const cases = [
    ['fa', 'symbolDefs', 'ذخیره‌سازی ناموفق بود («جدول نمادها»). ممکن است آخرین تغییر ذخیره نشده باشد.'],
    ['en', 'symbolDefs', 'Could not save data («symbol table»). Your last change may not be stored.'],
    ['fa', 'appPrefs', 'ذخیره‌سازی ناموفق بود («تنظیمات»). ممکن است آخرین تغییر ذخیره نشده باشد.'],
    ['en', '__internal_key', 'Could not save data. Your last change may not be stored.'],
  ];
  for (const [lang, key, expected] of cases) {
    const { window } = await boot({ native, lang });
    const events = [];
    window.addEventListener('qiron-storage-error', (e) => events.push(e.detail));
    assert.equal(await window.persistKey(key, { a: 1 }), false, key);
    assert.deepEqual(events.map((d) => [d.message, d.key]), [[expected, key]], lang + ' ' + key);
    assert.equal(window.document.getElementById('qiron-storage-error-toast').textContent, expected, key);
  }
});

// The figure comes from the storage layer's bound, in the trader's digits;
// the Persian text keeps its Latin word in an isolate of its own.
test('a trade list refused for its size is told with the store\'s bound in the trader\'s language', async () => {
  const LRI = '\u2066';
  const PDI = '\u2069';
  const en = (limit) => `The journal is too large to save: the whole trade list must stay under ${limit}, and chart pictures ` +
    'take most of that room. Nothing was changed or lost; trades that were not saved stay in the Bridge files.';
  const fa = (limit) => `ژورنال برای ذخیره بیش از حد بزرگ است: کل فهرست معاملات باید کمتر از ${limit} بماند و بیشتر این فضا را ` +
    `تصویرهای چارت می‌گیرند. چیزی تغییر نکرد و از دست نرفت؛ معاملاتی که ذخیره نشدند در فایل‌های ${LRI}Bridge${PDI} می‌مانند.`;
  const cases = [
    // lang, the bound set on the storage layer (none: its own), the text
    ['fa', null, fa('۶۴ مگابایت')],
    ['en', null, en('64 MiB')],
    ['fa', 1572864, fa('۱٫۵ مگابایت')],
    ['en', 134217728, en('128 MiB')],
  ];
  for (const [lang, bound, expected] of cases) {
    const { window } = await boot({ lang });
    if (bound !== null) window.storage.TRADES_LIMIT_BYTES = bound;
    assert.equal(window.tradesTooLargeText(), expected, `${lang} ${bound}`);
    assert.equal(window.storageErrorMessage('trades', 'trades payload too large'),
      lang === 'en' ? `Could not save data («trades»). ${expected} Your last change may not be stored.`
        : `ذخیره‌سازی ناموفق بود («معاملات»). ${expected} ممکن است آخرین تغییر ذخیره نشده باشد.`, `${lang} ${bound}: the toast`);
  }
  // Without the language packs the English text still names the bound.
  const { window } = await boot({ except: ['01a-i18n-dicts', '01a-i18n-dicts-fa', '01b-i18n-loader'] });
  assert.equal(window.tradesTooLargeText(), 'The journal is too large to save (64 MiB at most).');
});

test('the toast has its fixed style and stays 9 s after the latest of two failures 5 s apart', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const native = createNative();
  const { window } = await boot({ native, timers: true });
  native.script.qiron_db_set = () => { throw 'sqlite set: disk I/O error'; };
  await window.persistKey('appPrefs', { a: 1 });
  const toast = window.document.getElementById('qiron-storage-error-toast');
  const st = toast.style;
  const expectStyle = {
    position: 'fixed', bottom: '24px', left: '50%', transform: 'translateX(-50%)', zIndex: '99999',
    background: 'rgb(42, 21, 18)', color: 'rgb(245, 208, 200)', borderRadius: '12px', padding: '14px 18px',
    direction: 'rtl', textAlign: 'center', display: 'block',
  };
  for (const [k, v] of Object.entries(expectStyle)) {
    const got = st[k];
    assert.ok(got === v || (k === 'background' && got === '#2a1512') || (k === 'color' && got === '#f5d0c8'), k + ': ' + got);
  }
  t.mock.timers.tick(5000);
  await window.persistKey('appPrefs', { a: 2 });
  assert.equal(toast.style.display, 'block');
  t.mock.timers.tick(8999);
  assert.equal(toast.style.display, 'block', 'still shown 8.999 s after the second failure');
  t.mock.timers.tick(1);
  assert.equal(toast.style.display, 'none', 'hidden 9 s after the second failure');
  assert.equal(window.document.querySelectorAll('#qiron-storage-error-toast').length, 1, 'one toast reused');
});

test('loadKey: digits read as a number, the empty text as null, absent as null', async () => {
  const native = createNative();
  native.kv.set('qironMotivation', '7');
  native.kv.set('dashboardPrefs', '');
  const { window } = await boot({ native });
  assert.equal(await window.loadKey('qironMotivation'), 7);
  assert.equal(await window.loadKey('dashboardPrefs'), null);
  assert.equal(await window.loadKey('mtEaSeenTickets'), null);
  assert.equal(await window.loadKeyStrict('mtEaSeenTickets'), null);
});

test('userProfile: the localStorage copy follows each save and answers when the store has none', async () => {
  const native = createNative();
  const { window } = await boot({ native });
  assert.equal(await window.persistKey('userProfile', { name: 'A', lock: true }), true);
  assert.equal(window.localStorage.getItem('qiron-ls-userProfile'), '{"name":"A","lock":true}');
  await window.storage.clearAll();
  assert.deepEqual(plain(await window.loadKey('userProfile')), { name: 'A', lock: true });
  native.script.qiron_db_get = () => { throw 'sqlite get: disk I/O error'; };
  assert.deepEqual(plain(await window.loadKey('userProfile')), { name: 'A', lock: true }, 'also after a failed read');
  native.script.qiron_db_set = () => { throw 'value too large'; };
  assert.equal(await window.persistKey('userProfile', { name: 'B' }), false);
  assert.equal(window.localStorage.getItem('qiron-ls-userProfile'), '{"name":"B"}', 'the copy is written on failure too');
});

test('appPrefs updates keep other writers\' fields and write nothing after a failed read', async () => {
  const native = createNative();
  native.kv.set('appPrefs', '{"weekStart":6,"mtEaSlMovePct":3}');
  const { window } = await boot({ native });
  const [a, b] = await Promise.all([
    window.updateAppPrefs({ mtEaAutoSync: true }),
    window.updateAppPrefs((cur) => ({ weekStart: cur.weekStart === 6 ? 1 : 0 })),
  ]);
  assert.ok(a && b);
  assert.deepEqual(JSON.parse(native.kv.get('appPrefs')), { weekStart: 1, mtEaSlMovePct: 3, mtEaAutoSync: true });
  native.script.qiron_db_get = () => { throw 'sqlite get: disk I/O error'; };
  const from = native.calls.length;
  assert.equal(await window.updateAppPrefs({ weekStart: 0 }), null);
  assert.equal(native.calls.slice(from).some(([c]) => c === 'qiron_db_set'), false, 'no write after a failed read');
  assert.deepEqual(JSON.parse(native.kv.get('appPrefs')), { weekStart: 1, mtEaSlMovePct: 3, mtEaAutoSync: true });
});

test('built-in sessions are seeded when none are stored, and never after a failed read', async () => {
  const native = createNative();
  const { window } = await boot({ native });
  const seeded = await window.loadSessionDefs();
  assert.equal(seeded.length, 5);
  assert.equal(JSON.parse(native.kv.get('sessionDefs')).length, 5);
  native.kv.set('sessionDefs', '[{"name":"Mine","start":"01:00","end":"02:00"}]');
  native.script.qiron_db_get = (a, next) => { if (a.key === 'sessionDefs') throw 'sqlite get: disk I/O error'; return next(a); };
  await assert.rejects(window.loadSessionDefs(), (e) => e === 'sqlite get: disk I/O error');
  assert.equal(native.kv.get('sessionDefs'), '[{"name":"Mine","start":"01:00","end":"02:00"}]');
  await flush();
});
