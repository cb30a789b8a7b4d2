// Boots the page modules of the platform and storage layer, in page order.
'use strict';

const { loadPage } = require('./load-page');

const PAGE_MODULES = [
  '00d-dpi-css', '00-architecture', '00b-store',
  '01a-i18n-dicts', '01a-i18n-dicts-fa', '01b-i18n-loader',
  '03-storage', '03b-persist', '00-application',
  '05b-form-helpers', '07e-trades-import-helpers',
];

// options: native (createNative() result, installed as the host's object),
// indexedDB (boolean), lang ("en" loads the English pack too), before(window),
// localStorage (record of items set before the modules run)
async function boot(options = {}) {
  const modules = PAGE_MODULES.slice();
  if (options.lang === 'en') modules.splice(modules.indexOf('01b-i18n-loader'), 0, '01a-i18n-dicts-en');
  const page = loadPage({
    modules,
    indexedDB: !!options.indexedDB,
    before(window) {
      if (options.native) options.native.install(window);
      if (options.lang) window.__qironLang = options.lang;
      for (const [k, v] of Object.entries(options.localStorage || {})) window.localStorage.setItem(k, v);
      if (options.timers) {
        // Route the page's timers through node's, so that mock.timers drives them.
        window.setTimeout = (...a) => setTimeout(...a);
        window.clearTimeout = (h) => clearTimeout(h);
      }
      if (options.before) options.before(window);
    },
  });
  let readyError = null;
  if (options.wait !== false) {
    try { await page.window.storage.ready(); } catch (e) { readyError = e; }
  }
  return Object.assign(page, { readyError });
}

// Lets pending promise reactions and immediate callbacks run.
function flush(times = 5) {
  let p = Promise.resolve();
  for (let i = 0; i < times; i++) p = p.then(() => new Promise((r) => setImmediate(r)));
  return p;
}

// Values made in the page's window have that window's prototypes; compare
// their JSON form.
function plain(v) {
  return v === undefined ? undefined : JSON.parse(JSON.stringify(v));
}

module.exports = { boot, flush, plain, PAGE_MODULES };
