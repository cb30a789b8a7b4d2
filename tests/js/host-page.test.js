// The host page's inline start-up scripts and the first screen, run in
// jsdom from the real files of src/.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { JSDOM, ResourceLoader } = require('jsdom');
const { loadPage, SRC } = require('./support/load-page');

const HTML = fs.readFileSync(path.join(SRC, 'index.html'), 'utf8');
const INLINE = [...HTML.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
const DESKTOP_UA = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) QIRON/1.5.19';
const PHONE_UA = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Mobile QIRON/1.5.19';
const BROWSER_UA = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120 Safari/537.36';

// Runs the five inline scripts the way the parser meets them: in <head>,
// before <body> exists, then lets the document finish.
function runHead({ lang, ua, hostObjects } = {}) {
  const dom = new JSDOM('<!doctype html><html><head></head></html>', {
    url: 'http://localhost/index.html', runScripts: 'outside-only', resources: new ResourceLoader({ userAgent: ua || BROWSER_UA }),
  });
  const { window } = dom;
  window.document.body.remove();  // the parser has not reached <body> yet
  const logs = [];
  window.console.error = (...a) => logs.push(a.join(' '));
  window.console.warn = (...a) => logs.push(a.join(' '));
  if (lang) window.localStorage.setItem('qiron-lang', lang);
  if (hostObjects) window.__QIRON_IPC__ = { invoke() {} };
  for (const body of INLINE) window.eval(body);
  const before = !!window.document.body;
  window.document.documentElement.appendChild(window.document.createElement('body'));
  window.document.dispatchEvent(new window.Event('DOMContentLoaded'));
  return { window, logs, bodyExistedEarly: before };
}

test('the host page has exactly five inline scripts, all in <head>', () => {
  assert.equal(INLINE.length, 5);
  const headEnd = HTML.indexOf('</head>');
  for (const body of INLINE) assert.ok(HTML.indexOf(body) < headEnd);
  assert.ok(!/\son[a-z]+\s*=/i.test(HTML), 'no inline event-handler attributes');
});

test('script files: every page module loads once, after React and before the shell', () => {
  const srcs = [...HTML.matchAll(/<script src="([^"]+)"><\/script>/g)].map((m) => m[1]);
  assert.deepEqual(srcs.slice(0, 2), ['react.production.min.js', 'react-dom.production.min.js']);
  assert.strictEqual(srcs[srcs.length - 1], 'js/11-app.js', 'the shell mounts last');
  assert.strictEqual(new Set(srcs).size, srcs.length, 'no script twice');
  // Every module file runs; the English pack alone loads on first use.
  const modules = fs.readdirSync(path.join(SRC, 'js')).filter((f) => f.endsWith('.js'))
    .map((f) => 'js/' + f).filter((f) => f !== 'js/01a-i18n-dicts-en.js');
  assert.deepEqual(srcs.slice(2).slice().sort(), modules.sort());
});

test('desktop class: host objects or the desktop web view, never a phone', () => {
  const cases = [
    { name: 'host objects', opts: { hostObjects: true }, desktop: true },
    { name: 'desktop user agent', opts: { ua: DESKTOP_UA }, desktop: true },
    { name: 'phone user agent', opts: { ua: PHONE_UA }, desktop: false },
    { name: 'plain browser', opts: {}, desktop: false },
  ];
  for (const c of cases) {
    const { window, bodyExistedEarly } = runHead(c.opts);
    assert.equal(bodyExistedEarly, false);
    const root = window.document.documentElement.classList.contains('qiron-desktop-host');
    const body = window.document.body.classList.contains('qiron-desktop-host');
    assert.deepEqual([root, body], [c.desktop, c.desktop], c.name);
  }
});

test('language and direction, and the early English pack', () => {
  const cases = [
    { lang: null, attrs: ['fa', 'rtl'], pack: false },
    { lang: 'fa', attrs: ['fa', 'rtl'], pack: false },
    { lang: 'de', attrs: ['fa', 'rtl'], pack: false },
    { lang: 'en', attrs: ['en', 'ltr'], pack: true },
  ];
  for (const c of cases) {
    const { window } = runHead({ lang: c.lang });
    const root = window.document.documentElement;
    assert.deepEqual([root.getAttribute('lang'), root.getAttribute('dir')], c.attrs, String(c.lang));
    const added = window.document.head.querySelector('script[src="js/01a-i18n-dicts-en.js"]');
    assert.equal(!!added, c.pack, String(c.lang));
  }
});

test('uncaught errors and a missing style sheet are logged with the prefix', () => {
  const { window, logs } = runHead();
  window.dispatchEvent(new window.ErrorEvent('error', { message: 'boom', filename: 'js/x.js', lineno: 3 }));
  window.dispatchEvent(new window.Event('load'));
  assert.ok(logs.some((l) => l.startsWith('[QIRON]') && l.includes('boom') && l.includes('js/x.js:3')), logs.join('\n'));
  assert.ok(logs.some((l) => l.startsWith('[QIRON] style.css')), logs.join('\n'));
  assert.ok(window.document.documentElement.classList.contains('qiron-style-fallback'));
});

function firstScreen({ lang }) {
  const { window } = loadPage({
    before(w) {
      if (lang) w.localStorage.setItem('qiron-lang', lang);
    },
    react: true,
    only: ['11-app'],
  });
  return window;
}

// Waits until the screen reaches a state (React renders asynchronously); a
// state that never comes fails the assertion that follows.
async function until(check, ms = 3000) {
  const end = Date.now() + ms;
  while (!check() && Date.now() < end) await new Promise((r) => setTimeout(r, 5));
}

test('first screen names the product and says when storage is missing', async () => {
  for (const [lang, product, text] of [[null, 'قیرون', 'ذخیره‌سازی در دسترس نیست'], ['en', 'QIRON', 'Storage unavailable']]) {
    const window = firstScreen({ lang });
    await until(() => window.document.querySelector('#root .qiron-storage-label'));
    const root = window.document.getElementById('root');
    assert.equal(root.querySelector('h1').textContent, product);
    assert.equal(root.querySelector('.qiron-storage-label').textContent, text);
  }
});
