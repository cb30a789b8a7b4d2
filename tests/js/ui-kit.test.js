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
    ['error', 'q-banner--error', 'q-icon--error', 'alert'],
    ['warn', 'q-banner--error', 'q-icon--error', 'alert'],
  ]) {
    render(ui.h(ui.Banner, { type, text: 'line one\nline two', stats: { added: 3, skipped: 0 }, onClose: () => { closed++; } }));
    const el = window.document.querySelector('.q-banner');
    assert.ok(el.classList.contains(look), type);
    assert.ok(el.querySelector('.q-banner__icon .' + icon), type);
    // A failure's mark is not the close button's cross.
    assert.equal(el.querySelector('.q-banner__icon .q-icon--cross'), null, type);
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

// A page with a button that opens a dialog of two fields and two actions.
function dialogPage(ui, window, opts = {}) {
  const React = window.React;
  const log = [];
  let setOpen = null;
  let setTick = null;
  function Page() {
    const [open, so] = React.useState(false);
    const [tick, st] = React.useState(0);
    const [opener, setOpener] = React.useState(true);
    setOpen = so; setTick = st;
    const close = () => { log.push('close'); so(false); if (opts.dropOpener) setOpener(false); };
    return ui.h('div', null,
      opener ? ui.h('button', { id: 'opener', onClick: () => so(true) }, 'Open') : null,
      ui.h('button', { id: 'fallback' }, 'Import'),
      open ? ui.h(ui.Modal, {
        title: 'Dialog ' + tick, onClose: close,
        onSubmit: opts.submit ? () => log.push('submit') : null,
        returnFocus: () => window.document.getElementById('fallback'),
        footer: [ui.h(ui.Button, { key: 'c', id: 'cancel', onClick: close }, 'Cancel'),
          ui.h(ui.Button, { key: 's', id: 'save', disabled: !!opts.saveDisabled }, 'Save')],
      }, ui.h('select', { id: 'pick' }, ui.h('option', null, 'a')), ui.h('input', { id: 'minutes', type: 'number' })) : null);
  }
  return { Page, log, open: () => setOpen(true), rerender: () => setTick((n) => n + 1) };
}

test('the modal from the keyboard: focus in, Tab and Shift+Tab go round inside, Escape closes, focus goes back', () => {
  const { window, render, ui } = bootKit('en');
  const doc = window.document;
  // "S-" holds Shift; "G-Tab" is Shift+Tab as WebKitGTK reports it (no key name, the Tab key's code).
  const key = (k, shiftKey = false) => {
    const init = k === 'G-Tab' ? { key: 'Unidentified', code: 'Tab', shiftKey: true } : { key: k, code: k, shiftKey };
    const ev = new window.KeyboardEvent('keydown', Object.assign(init, { bubbles: true, cancelable: true }));
    (doc.activeElement || doc.body).dispatchEvent(ev);
    return ev;
  };
  const id = () => doc.activeElement && (doc.activeElement.id || doc.activeElement.className);
  const cases = [
    // [what, dialog options, keys pressed after opening, focus after each key]
    ['Tab goes forward and wraps to the close button', {}, ['Tab', 'Tab', 'Tab', 'Tab', 'Tab'],
      ['minutes', 'cancel', 'save', 'q-modal__close', 'pick']],
    ['Shift+Tab goes back and wraps to the last action', {}, ['S-Tab', 'G-Tab', 'S-Tab'],
      ['q-modal__close', 'save', 'cancel']],
    ['a disabled action is passed over', { saveDisabled: true }, ['Tab', 'Tab', 'Tab', 'S-Tab'],
      ['minutes', 'cancel', 'q-modal__close', 'cancel']],
  ];
  for (const [what, opts, keys, focus] of cases) {
    const p = dialogPage(ui, window, opts);
    render(ui.h(p.Page));
    const opener = doc.getElementById('opener');
    opener.focus();
    window.ReactDOM.flushSync(() => opener.click());
    assert.equal(id(), 'pick', what + ': focus moves in to the first field');
    // A render while open (a keystroke in a field) leaves focus where it is.
    doc.getElementById('minutes').focus();
    window.ReactDOM.flushSync(() => p.rerender());
    assert.equal(id(), 'minutes', what + ': a render keeps focus');
    doc.getElementById('pick').focus();
    keys.forEach((k, i) => {
      const ev = k === 'G-Tab' ? key(k) : key(k.replace('S-', ''), k.startsWith('S-'));
      assert.ok(ev.defaultPrevented, `${what}: ${k} is kept in the dialog`);
      assert.equal(id(), focus[i], `${what}: after key ${i + 1} (${k})`);
    });
    window.ReactDOM.flushSync(() => key('Escape'));
    assert.deepEqual(p.log, ['close'], what);
    assert.equal(doc.querySelector('.q-modal'), null, what + ': Escape closed it');
    assert.equal(id(), 'opener', what + ': focus is back on the control that opened it');
    // Back by the keyboard, it shows its focus ring until it loses focus.
    assert.ok(opener.hasAttribute('data-q-focus-ring'), what + ': the ring');
    opener.blur();
    assert.equal(opener.hasAttribute('data-q-focus-ring'), false, what + ': the ring goes with the focus');
  }
});

test('the modal gives focus to returnFocus when its opener is gone, and Enter in a field submits', () => {
  const { window, render, ui } = bootKit('fa');
  const doc = window.document;
  const press = (el, k) => {
    const ev = new window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
    window.ReactDOM.flushSync(() => el.dispatchEvent(ev));
    return ev;
  };
  // The opener leaves with the dialog (a menu entry): the fallback takes focus.
  let p = dialogPage(ui, window, { dropOpener: true, submit: true });
  render(ui.h(p.Page));
  doc.getElementById('opener').focus();
  window.ReactDOM.flushSync(() => p.open());
  for (const [where, k, logged] of [['pick', 'Enter', ['submit']], ['minutes', 'Enter', ['submit', 'submit']],
    ['cancel', 'Enter', ['submit', 'submit']], ['minutes', 'a', ['submit', 'submit']]]) {
    press(doc.getElementById(where), k);
    assert.deepEqual(p.log, logged, `${k} on ${where}`);
  }
  const close = doc.querySelector('.q-modal__close');
  window.ReactDOM.flushSync(() => {
    close.dispatchEvent(new window.MouseEvent('mousedown', { bubbles: true }));
    close.click();
  });
  assert.equal(doc.getElementById('opener'), null);
  assert.equal(doc.activeElement.id, 'fallback');
  assert.equal(doc.activeElement.hasAttribute('data-q-focus-ring'), false, 'closed by the pointer: no ring');
  // Without onSubmit, Enter in a field does nothing to the dialog.
  p = dialogPage(ui, window, {});
  render(ui.h('div', { key: 'again' }, ui.h(p.Page)));
  doc.getElementById('opener').focus();
  window.ReactDOM.flushSync(() => p.open());
  const ev = press(doc.getElementById('minutes'), 'Enter');
  assert.equal(ev.defaultPrevented, false);
  assert.ok(doc.querySelector('.q-modal'));
});

test('of two open dialogs only the upper one answers Escape and Tab; closing it hands focus to the one below', () => {
  const { window, render, ui } = bootKit('en');
  const doc = window.document;
  const closed = [];
  function Two(props) {
    return ui.h('div', null,
      ui.h(ui.Modal, { title: 'Lower', className: 'lower', onClose: () => closed.push('lower') }, ui.h('input', { id: 'low' })),
      props.upper ? ui.h(ui.Modal, { title: 'Upper', className: 'upper', onClose: () => closed.push('upper') },
        ui.h('input', { id: 'up' })) : null);
  }
  render(ui.h(Two, { upper: false }));
  assert.equal(doc.activeElement.id, 'low');
  render(ui.h(Two, { upper: true }));
  assert.equal(doc.activeElement.id, 'up');
  const tab = new window.KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true });
  doc.activeElement.dispatchEvent(tab);
  assert.ok(tab.defaultPrevented, 'the upper dialog took the Tab');
  assert.ok(doc.querySelector('.upper').contains(doc.activeElement), 'Tab stays in the upper dialog');
  doc.activeElement.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  assert.deepEqual(closed, ['upper']);
  render(ui.h(Two, { upper: false }));
  assert.equal(doc.activeElement.id, 'low');
});

test('texts follow the page language', () => {
  for (const [lang, text, dir] of [['en', 'Save', 'ltr'], ['fa', 'ذخیره', 'rtl'], [undefined, 'ذخیره', 'rtl']]) {
    const { ui } = bootKit(lang);
    assert.strictEqual(ui.tr('Save', 'ذخیره'), text, String(lang));
    assert.strictEqual(ui.dir(), dir, String(lang));
  }
});

test('numbers, sizes and shares are spelled in the digits of each language, whatever the page shows', () => {
  const { ui } = bootKit('en');
  for (const [call, value, en, fa] of [
    ['numeral', 1234567890, '1234567890', '۱۲۳۴۵۶۷۸۹۰'],
    ['numeral', 2.5, '2.5', '۲٫۵'],
    ['numeral', '3,050,402.5', '3,050,402.5', '۳٬۰۵۰٬۴۰۲٫۵'],  // a number formatNumber grouped
    ['sizeText', 33554432, '32 MiB', '۳۲ مگابایت'],
    ['sizeText', 67108864, '64 MiB', '۶۴ مگابایت'],
    ['sizeText', 1572864, '1.5 MiB', '۱٫۵ مگابایت'],
    ['sizeText', 1000000, '1 MiB', '۱ مگابایت'],        // to one decimal: 0.95 MiB
    ['sizeText', 100000, '0.1 MiB', '۰٫۱ مگابایت'],
    ['percentText', 0.75, '75%', '۷۵٪'],
    ['percentText', 0.125, '12.5%', '۱۲٫۵٪'],
    ['percentText', 1, '100%', '۱۰۰٪'],
  ]) {
    assert.strictEqual(ui[call](value, 'en'), en, `${call}(${value}, en)`);
    assert.strictEqual(ui[call](value, 'fa'), fa, `${call}(${value}, fa)`);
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
