// Boots the real page modules in page order (see load-page.js) and waits for
// the storage layer's start-up chain.
'use strict';

const { loadPage, useNodeTimers } = require('./load-page');

// The platform and storage layer ends with the trades page's import helpers;
// what index.html loads after them (the bridge, the shell and the pages)
// stays out of a boot that does not ask for it.
const PLATFORM_END = '07e-trades-import-helpers';

// The English pack is loaded on demand by the host page, before the
// dictionary loader runs.
const ENGLISH_PACK = ['01a-i18n-dicts-en', '01b-i18n-loader'];

// options: upTo / only / except (which modules, see load-page; default up to
// the import helpers), native (createNative() result, installed as the host's
// object), indexedDB (boolean), lang ("en" loads the English pack too),
// localStorage (record of items set before the modules run), timers (route
// the page's timers and clock through node's, so that mock.timers drives
// them), before(window), wait (false: do not wait for storage.ready()).
async function boot(options = {}) {
  const which = options.upTo === undefined && options.only === undefined
    ? { upTo: PLATFORM_END } : { upTo: options.upTo, only: options.only };
  const page = loadPage(Object.assign(which, {
    except: options.except,
    indexedDB: !!options.indexedDB,
    react: options.react,
    extra: options.lang === 'en' ? [ENGLISH_PACK] : [],
    before(window) {
      if (options.native) options.native.install(window);
      if (options.lang) window.__qironLang = options.lang;
      for (const [k, v] of Object.entries(options.localStorage || {})) window.localStorage.setItem(k, v);
      if (options.timers) useNodeTimers(window);
      if (options.before) options.before(window);
    },
  }));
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

module.exports = { boot, flush, plain, PLATFORM_END };
