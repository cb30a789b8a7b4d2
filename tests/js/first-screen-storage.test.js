// The host page's first screen over the real storage layer: it shows the
// chosen backend's label once storage.ready() settles.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { boot, flush } = require('./support/page');
const { SRC, moduleSource } = require('./support/load-page');
const { createNative } = require('./support/native-script');

const REACT = ['react/umd/react.production.min.js', 'react-dom/umd/react-dom.production.min.js']
  .map((lib) => fs.readFileSync(path.join(SRC, '..', 'node_modules', lib), 'utf8'));

const CASES = [
  ['sqlite', () => ({ native: createNative() }), null, 'SQLite (فایل محلی)'],
  ['sqlite', () => ({ native: createNative() }), 'en', 'SQLite (local file)'],
  ['indexedDB', () => ({ indexedDB: true }), 'en', 'IndexedDB (browser preview)'],
  ['localStorage', () => ({}), null, 'localStorage'],
];

for (const [backend, setup, lang, label] of CASES) {
  test('first screen shows "' + label + '" over the real ' + backend + ' backend', async () => {
    const opts = setup();
    const { window } = await boot(Object.assign(opts, {
      lang: lang || undefined,
      before(w) { for (const src of REACT) w.eval(src); },
    }));
    assert.equal(window.storage.backend(), backend);
    window.eval(moduleSource('11-app'));
    let el = null;
    for (let i = 0; i < 200 && !(el && el.getAttribute('data-state') === 'ready'); i++) {
      await flush(2);
      el = window.document.querySelector('.qiron-storage');
    }
    assert.ok(el, 'the storage line is rendered');
    assert.equal(el.getAttribute('data-state'), 'ready');
    assert.equal(el.querySelector('.qiron-storage-label').textContent, label);
  });
}
