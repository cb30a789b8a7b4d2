// The whole page as index.html loads it, in jsdom: the React bundles, then
// every page module in the order of the host page's script tags, with the
// native store scripted (tests/js/support/native-script.js) and the bridge's
// inbox commands answered from a real temporary folder that the test advisor
// writes. The shell mounts as it does in the window; tests click its real
// buttons and read the DOM.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { loadPage } = require('./load-page');
const { createNative } = require('./native-script');
const { createInboxResponder } = require('./inbox-responder');
const { Advisor } = require('../../advisor/advisor');

const BRIDGE_COMMANDS = ['qiron_mt_ea_inbox_path', 'qiron_mt_ea_inbox_read', 'qiron_mt_ea_inbox_list',
  'qiron_mt_ea_inbox_read_file', 'qiron_mt_ea_read_shot', 'qiron_mt_is_running'];

// Generous for the same reason as the settings page's waitFor: only a
// condition that never holds waits it out.
async function until(check, what, ms = 20000) {
  const end = Date.now() + ms;
  let v = check();
  while (!v && Date.now() < end) {
    await new Promise((r) => setTimeout(r, 5));
    v = check();
  }
  if (!v) throw new Error('timed out waiting for ' + (what || 'the page'));
  return v;
}

// options: lang ("en" or Persian by default), accounts, trades, symbols,
// prefs (stored values), script (native command overrides), running (the
// terminal check's answer), unavailable (inbox commands that fail), before(w),
// wait (false: return before the trades page is on screen), timeout (ms).
async function openApp(t, options = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qiron-app-'));
  const adv = new Advisor(dir);
  const inbox = createInboxResponder(dir, { running: options.running, unavailable: options.unavailable });
  const script = {};
  for (const cmd of BRIDGE_COMMANDS) script[cmd] = (args) => inbox.invoke(cmd, args);
  Object.assign(script, options.script || {});
  const native = createNative({ script });
  if (options.accounts) native.kv.set('accounts', JSON.stringify(options.accounts));
  if (options.symbols) native.kv.set('symbolDefs', JSON.stringify(options.symbols));
  if (options.prefs) native.kv.set('appPrefs', JSON.stringify(options.prefs));
  if (options.trades) native.trades = options.trades;
  const logs = [];
  const { window } = loadPage({
    react: true,
    extra: options.lang === 'en' ? [['01a-i18n-dicts-en', '01b-i18n-loader']] : [],
    before(w) {
      native.install(w);
      if (options.lang) w.__qironLang = options.lang;
      for (const level of ['log', 'warn', 'error']) {
        w.console[level] = (...args) => logs.push({ level, text: args.map((a) => (a && a.message) || String(a)).join(' ') });
      }
      if (options.before) options.before(w);
    },
  });
  t.after(() => { adv.close(); window.close(); fs.rmSync(dir, { recursive: true, force: true }); });
  const doc = window.document;
  const events = { trades: [], accounts: [] };
  window.addEventListener('qiron-trades-changed', (e) => events.trades.push(JSON.parse(JSON.stringify(e.detail))));
  window.addEventListener('qiron-accounts-changed', (e) => events.accounts.push(JSON.parse(JSON.stringify(e.detail))));
  if (options.wait !== false) {
    await until(() => doc.querySelector('.qt-page') && window.TradesPage.mounted, 'the trades page', options.timeout);
  }

  const app = {
    window, doc, native, adv, inbox, dir, logs, events, until,
    $: (css) => doc.querySelector(css),
    $$: (css) => [...doc.querySelectorAll(css)],
    // The element with this visible text (trimmed), among those the selector finds.
    byText(textValue, css = 'button, [role="menuitem"], option, label, h2') {
      return [...doc.querySelectorAll(css)].find((el) => el.textContent.trim() === textValue) || null;
    },
    click(el) {
      if (!el) throw new Error('nothing to click');
      el.dispatchEvent(new window.MouseEvent('mousedown', { bubbles: true }));
      el.click();
    },
    // Sets a field the way typing does, so that React sees the change.
    type(el, value) {
      const proto = el.tagName === 'SELECT' ? window.HTMLSelectElement.prototype
        : el.tagName === 'TEXTAREA' ? window.HTMLTextAreaElement.prototype : window.HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, String(value));
      el.dispatchEvent(new window.Event(el.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
    },
    banner() {
      const el = doc.querySelector('.qt-page .q-banner');
      return el ? { type: el.getAttribute('data-type'), text: el.querySelector('.q-banner__text').textContent, el } : null;
    },
    // Waits for the banner that a flow leaves, once the page is no longer busy.
    async settledBanner(what) {
      await until(() => app.banner() && !doc.querySelector('.qt-import-button').disabled, what || 'the banner');
      return app.banner();
    },
    mounted: () => window.TradesPage.mounted,
    openMenu() {
      if (!doc.querySelector('.qt-import-menu')) app.click(doc.querySelector('.qt-import-button'));
      return until(() => doc.querySelector('.qt-import-menu'), 'the import menu');
    },
  };
  return app;
}

module.exports = { openApp, until };
