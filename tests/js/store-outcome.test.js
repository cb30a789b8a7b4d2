// The native store's outcome at start-up, as the page reports and shows it:
// the file in full use, the file read-only, or the in-memory stand-in. The
// real storage layer and shell run in jsdom; the scripted native core
// answers the ping and the status as the real one does in each outcome.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { boot, flush } = require('./support/page');
const { createNative } = require('./support/native-script');

const FIRST_SCREEN = { upTo: '11-app', except: ['07f-mt-ea-sync'], react: true, wait: false };
const PATH = '/tmp/qiron-test/qiron-data.sqlite3';

function nativeFor(mode, reason) {
  const status = { mode, path: PATH, reason };
  return createNative({
    script: {
      qiron_db_ping: () => (mode === 'memory' ? 'ok|:memory:' : 'ok|' + PATH),
      qiron_db_status: () => status,
    },
  });
}

async function until(window, check, what) {
  let v = null;
  for (let i = 0; i < 400 && !v; i++) {
    await flush(2);
    v = check();
  }
  assert.ok(v, 'never held: ' + what);
  return v;
}

async function readyHealth(window) {
  await window.storage.ready();
  return window.storage.health();
}

const CASES = [
  {
    mode: 'memory', reason: 'sqlite schema: file is not a database',
    health: { store: 'memory', labelEn: 'SQLite (temporary, in memory; nothing is kept after closing)' },
    en: ['The journal could not be opened', 'Nothing you enter now will be kept after QIRON closes'],
    fa: ['ژورنال باز نشد', 'پس از بستن قیرون نگه داشته نمی‌شود'],
  },
  {
    mode: 'readOnly', reason: 'the journal file cannot be written: Operation not permitted (os error 1)',
    health: { store: 'readOnly', labelEn: 'SQLite (local file, read-only)' },
    en: ['The journal is open read-only', 'no change can be saved'],
    fa: ['ژورنال فقط‌خواندنی باز شده است', 'هیچ تغییری ذخیره نمی‌شود'],
  },
];

for (const c of CASES) {
  for (const lang of ['en', 'fa']) {
    test(`${c.mode} store: health says so and the shell warns (${lang})`, async (t) => {
      const native = nativeFor(c.mode, c.reason);
      const { window } = await boot(Object.assign({ native, lang: lang === 'en' ? 'en' : undefined,
        before: (w) => { w.console.warn = () => {}; } }, FIRST_SCREEN));
      t.after(() => window.close());
      const h = await readyHealth(window);
      assert.equal(h.backend, 'sqlite', c.mode);
      assert.equal(h.ready, true, c.mode);
      assert.equal(h.store, c.health.store, c.mode);
      assert.equal(h.labelEn, c.health.labelEn, c.mode);
      assert.notEqual(h.labelFa, 'SQLite (فایل محلی)', c.mode);
      assert.equal(h.reason, c.reason, c.mode);
      assert.equal(h.error, c.reason, c.mode);
      assert.equal(h.path, PATH, c.mode);
      const banner = await until(window, () => window.document.querySelector('.qa-shell .qa-store-warning'),
        'the warning inside the shell');
      assert.equal(banner.getAttribute('role'), 'alert');
      const text = banner.textContent.replace(/\u200c/g, '');
      for (const part of c[lang]) assert.ok(text.includes(part.replace(/\u200c/g, '')), `${c.mode}/${lang}: ${part} in ${text}`);
      assert.ok(text.includes(c.reason), `${c.mode}/${lang}: the reason in ${text}`);
      assert.ok(text.includes(PATH), `${c.mode}/${lang}: the path in ${text}`);
      assert.equal(banner.querySelector('button'), null, 'the warning cannot be dismissed');
      const line = window.document.querySelector('.qiron-storage-label').textContent;
      assert.equal(line, lang === 'en' ? h.labelEn : h.labelFa);
    });
  }
}

test('a read-only journal skips the schema writes and still loads; memory runs them', async (t) => {
  for (const mode of ['readOnly', 'memory', 'file']) {
    const native = nativeFor(mode, mode === 'file' ? null : 'why');
    // An older stored schema: the check would rewrite the version.
    native.kv.set('__schema_version', '2');
    const { window } = await boot(Object.assign({ native, lang: 'en', before: (w) => { w.console.warn = () => {}; } }, FIRST_SCREEN));
    t.after(() => window.close());
    await window.storage.ready();
    const wroteVersion = native.calls.some((c) => c[0] === 'qiron_db_set' && c[1].key === '__schema_version');
    assert.equal(wroteVersion, mode !== 'readOnly', mode);
    await until(window, () => window.QironStore.getState().ready, mode + ': the journal in the store');
  }
});

test('the file in full use shows no warning; a core without the status command is taken at its ping', async (t) => {
  const cases = [
    ['file', createNative(), 'file', 'SQLite (local file)'],
    ['old core, file', createNative({ script: { qiron_db_status: () => { throw 'command qiron_db_status not found'; } } }),
      'file', 'SQLite (local file)'],
    ['old core, memory', createNative({ script: { qiron_db_status: () => { throw 'command qiron_db_status not found'; },
      qiron_db_ping: () => 'ok|:memory:' } }), 'memory', 'SQLite (temporary, in memory; nothing is kept after closing)'],
  ];
  for (const [what, native, store, label] of cases) {
    const { window } = await boot(Object.assign({ native, lang: 'en', before: (w) => { w.console.warn = () => {}; } }, FIRST_SCREEN));
    t.after(() => window.close());
    const h = await readyHealth(window);
    assert.equal(h.store, store, what);
    assert.equal(h.labelEn, label, what);
    await until(window, () => window.document.querySelector('.qa-shell'), what + ': the shell');
    await flush(4);
    const banner = window.document.querySelector('.qa-store-warning');
    assert.equal(Boolean(banner), store !== 'file', what);
    if (store === 'file') assert.equal(h.error, null, what);
  }
});

test('browser backends report no native store', async (t) => {
  const { window } = await boot(Object.assign({ indexedDB: true, lang: 'en' }, FIRST_SCREEN));
  t.after(() => window.close());
  const h = await readyHealth(window);
  assert.equal(h.backend, 'indexedDB');
  assert.equal(h.store, null);
  assert.equal(h.error, null);
});
