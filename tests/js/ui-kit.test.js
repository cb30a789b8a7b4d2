// The shared kit renders with the real React bundles: the banner's two looks,
// the modal's three ways out, and the pick of a text by the page's language.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const { loadPage } = require('./support/load-page');

function bootKit(lang) {
  const page = loadPage({
    only: ['00-react-hooks', '01a-i18n-dicts', '01a-i18n-dicts-fa', '01b-i18n-loader', '02-icons'],
    react: true,
    before(window) {
      if (lang) window.__qironLang = lang;
    },
  });
  const { window } = page;
  const root = window.ReactDOM.createRoot(window.document.getElementById('root'));
  const render = (el) => { window.ReactDOM.flushSync(() => root.render(el)); };
  return { window, render, ui: window.QironUi };
}

test('the banner shows the success and failure looks with their icons and closes', () => {
  const { window, render, ui } = bootKit('en');
  let closed = 0;
  for (const [type, look, icon, role] of [
    ['ok', 'q-banner--ok', 'q-icon--check', 'status'],
    ['error', 'q-banner--error', 'q-icon--cross', 'alert'],
    ['warn', 'q-banner--error', 'q-icon--cross', 'alert'],
  ]) {
    render(ui.h(ui.Banner, { type, text: 'line one\nline two', stats: { added: 3, skipped: 0 }, onClose: () => { closed++; } }));
    const el = window.document.querySelector('.q-banner');
    assert.ok(el.classList.contains(look), type);
    assert.ok(el.querySelector('.' + icon), type);
    assert.strictEqual(el.getAttribute('role'), role, type);
    assert.strictEqual(el.querySelector('.q-banner__text').textContent, 'line one\nline two');
    assert.match(el.querySelector('.q-banner__stats').textContent, /Added: 3.*Skipped: 0/);
    el.querySelector('.q-banner__close').click();
  }
  assert.strictEqual(closed, 3);
});

test('the modal closes by its button, Escape and a backdrop click, never by a click inside', () => {
  const { window, render, ui } = bootKit('fa');
  let closed = 0;
  render(ui.h(ui.Modal, { title: 'عنوان', onClose: () => { closed++; } }, ui.h('input', { id: 'field' })));
  const doc = window.document;
  assert.strictEqual(doc.querySelector('.q-modal').getAttribute('dir'), 'rtl');
  assert.strictEqual(doc.activeElement.id, 'field');
  const down = (el) => el.dispatchEvent(new window.MouseEvent('mousedown', { bubbles: true }));
  down(doc.querySelector('.q-modal__body'));
  assert.strictEqual(closed, 0);
  down(doc.querySelector('.q-modal-backdrop'));
  assert.strictEqual(closed, 1);
  doc.querySelector('.q-modal__close').click();
  assert.strictEqual(closed, 2);
  doc.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.strictEqual(closed, 3);
});

test('texts follow the page language', () => {
  for (const [lang, text, dir] of [['en', 'Save', 'ltr'], ['fa', 'ذخیره', 'rtl'], [undefined, 'ذخیره', 'rtl']]) {
    const { ui } = bootKit(lang);
    assert.strictEqual(ui.tr('Save', 'ذخیره'), text, String(lang));
    assert.strictEqual(ui.dir(), dir, String(lang));
  }
});

test('in Persian, banner lines without a right-to-left letter keep their own order', () => {
  const cases = [
    // [language, text, the lines that stand in a left-to-right island]
    ['fa', 'پوشه:\n/tmp/a/QIRON', ['/tmp/a/QIRON']],
    ['fa', 'C:\\Users\\x\\QIRON', ['C:\\Users\\x\\QIRON']],
    ['fa', 'فایل EA پیدا نشد.\nپوشه:\nCommon\\Files\\QIRON', ['Common\\Files\\QIRON']],
    ['fa', 'همگام‌سازی Bridge ناموفق: disk full', []],
    ['en', 'Expected folder:\n/tmp/a/QIRON', []],
  ];
  for (const [lang, text, islands] of cases) {
    const { window, render, ui } = bootKit(lang);
    render(ui.h(ui.Banner, { type: 'error', text }));
    const body = window.document.querySelector('.q-banner__text');
    assert.strictEqual(body.textContent, text, text);
    const found = [...body.querySelectorAll('bdi[dir="ltr"]')].map((el) => el.textContent);
    assert.deepStrictEqual(found, islands, text);
  }
});

test('visible rows: a screenful of a long list and a few beyond each edge, following the scroll', async () => {
  const { window, render, ui } = bootKit('en');
  let seen = null;
  function List(props) {
    seen = ui.useVisibleRows(props.count, 40, { viewHeight: 400, overscan: 5 });
    return ui.h('div', { ref: seen.ref, onScroll: seen.onScroll, className: 'box' });
  }
  for (const [count, scrollTop, first, last, height] of [
    [0, 0, 0, 0, 0],
    [3, 0, 0, 3, 120],
    [10000, 0, 0, 15, 400000],
    [10000, 4000, 95, 115, 400000],
    [10000, 4020, 95, 116, 400000],
    [10000, 399600, 9985, 10000, 400000],
    // A list that shrank under its scroll position: its last rows.
    [50, 4000, 45, 50, 2000],
  ]) {
    render(ui.h(List, { count, key: String(count) }));
    const box = window.document.querySelector('.box');
    Object.defineProperty(box, 'scrollTop', { configurable: true, value: scrollTop });
    box.dispatchEvent(new window.Event('scroll'));
    // A scroll's update is not urgent: React renders it in a later task.
    await new Promise((r) => setTimeout(r, 20));
    assert.deepEqual([seen.first, seen.last, seen.height], [first, last, height], `${count} rows at ${scrollTop}`);
  }
});

test('a success on the in-memory stand-in says it lasts only until QIRON closes', () => {
  for (const [lang, store, note] of [
    ['en', 'memory', 'Kept only until QIRON closes: the journal could not be opened.'],
    ['fa', 'memory', 'فقط تا بستن قیرون نگه داشته می‌شود: ژورنال باز نشد.'],
    ['en', 'file', null],
    ['en', 'readOnly', null],
    ['en', undefined, null],
  ]) {
    const { window, render, ui } = bootKit(lang);
    if (store !== undefined) window.storage = { health: () => ({ backend: 'sqlite', store }) };
    for (const type of ['ok', 'error']) {
      render(ui.h(ui.Banner, { type, text: 'Imported 3 trades' }));
      const el = window.document.querySelector('.q-banner__note');
      const want = type === 'ok' ? note : null;
      assert.strictEqual(el ? el.textContent : null, want, `${lang}/${store}/${type}`);
    }
  }
});
