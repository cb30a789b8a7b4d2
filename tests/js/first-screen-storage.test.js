// The host page's first screen over the real storage layer: it says that
// storage is being prepared until storage.ready() settles, then shows the
// chosen backend's label, or why the start-up failed.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { boot, flush } = require('./support/page');
const { createNative } = require('./support/native-script');

// The page up to the shell, without the bridge, whose timers the first
// screen does not need.
const FIRST_SCREEN = { upTo: '11-app', except: ['07f-mt-ea-sync'], react: true, wait: false };

// The storage line once `check` holds for it (React renders asynchronously).
async function storageLine(window, check) {
  let el = null;
  for (let i = 0; i < 300 && !(el && check(el)); i++) {
    await flush(2);
    el = window.document.querySelector('.qiron-storage');
  }
  assert.ok(el, 'the storage line is rendered');
  return el;
}

const label = (el) => el.querySelector('.qiron-storage-label').textContent;
const state = (el) => el.getAttribute('data-state');

const CASES = [
  ['sqlite', () => ({ native: createNative() }), null, 'SQLite (فایل محلی)'],
  ['sqlite', () => ({ native: createNative() }), 'en', 'SQLite (local file)'],
  ['indexedDB', () => ({ indexedDB: true }), 'en', 'IndexedDB (browser preview)'],
  ['localStorage', () => ({}), null, 'localStorage'],
];

for (const [backend, setup, lang, want] of CASES) {
  test('first screen shows "' + want + '" over the real ' + backend + ' backend', async (t) => {
    const { window } = await boot(Object.assign(setup(), FIRST_SCREEN, { lang: lang || undefined }));
    t.after(() => window.close());
    const el = await storageLine(window, (e) => state(e) === 'ready');
    assert.equal(window.storage.backend(), backend);
    assert.equal(label(el), want);
  });
}

test('first screen waits while the native store has not answered its ping', async (t) => {
  for (const [lang, waiting, ready] of [[null, 'در حال آماده‌سازی…', 'SQLite (فایل محلی)'], ['en', 'Preparing…', 'SQLite (local file)']]) {
    let answer;
    const native = createNative({ script: { qiron_db_ping: () => new Promise((r) => { answer = r; }) } });
    const { window } = await boot(Object.assign({ native, lang: lang || undefined }, FIRST_SCREEN));
    t.after(() => window.close());
    const el = await storageLine(window, (e) => state(e) === 'waiting' && answer);
    assert.equal(label(el), waiting, `${lang}: waiting`);
    answer('ok|/tmp/qiron-test/qiron-data.sqlite3');
    // Once storage is ready the frame takes the first card's place; its
    // footer carries the storage line.
    const line = await storageLine(window, (e) => state(e) === 'ready');
    assert.equal(label(line), ready, `${lang}: ready`);
  }
});

test('first screen says why the start-up failed', async (t) => {
  const native = createNative({ script: { qiron_trades_get_all: () => { throw 'sqlite get: disk I/O error'; } } });
  const { window } = await boot(Object.assign({ native, lang: 'en', before: (w) => { w.console.error = () => {}; } }, FIRST_SCREEN));
  t.after(() => window.close());
  const el = await storageLine(window, (e) => /failed/.test(label(e)));
  assert.equal(label(el), 'Storage initialization failed: sqlite get: disk I/O error (SQLite (local file))');
});
