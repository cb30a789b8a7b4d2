// One jsdom page with the settings page mounted on the real modules: the
// storage layer over a scripted native store, QironStore and the services,
// the bridge over a real temporary inbox that the test advisor writes, the
// React bundles and the page kit. Only the native side is scripted.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { loadPage } = require('./load-page');
const { flush } = require('./page');
const { createNative } = require('./native-script');
const { createInboxResponder } = require('./inbox-responder');
const { hydrate } = require('./bridge-page');
const { Advisor } = require('../../advisor/advisor');

// Every module but the trades page and the shell, so that the settings page
// renders on its own.
const WITHOUT = ['07-pages-trades', '11-app'];

// options: lang ("en" or "fa"), kv (record of stored data keys, values as
// JSON-able values), script (native commands answered otherwise),
// hydrate (false leaves the store not loaded), running (terminal check),
// beforeRender(page) (run once storage has started, before the page mounts:
// the start-up sequence reads and writes every data key itself).
async function openSettings(t, options = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qiron-settings-'));
  const adv = new Advisor(dir);
  const inbox = createInboxResponder(dir, { running: options.running });
  const script = Object.assign({}, options.script || {});
  for (const cmd of inbox.names) if (!script[cmd]) script[cmd] = (args) => inbox.invoke(cmd, args);
  const native = createNative({ script });
  for (const [k, v] of Object.entries(options.kv || {})) native.kv.set(k, typeof v === 'string' ? v : JSON.stringify(v));
  const logs = [];
  const { window } = loadPage({
    react: true,
    except: WITHOUT,
    before(w) {
      native.install(w);
      w.__qironLang = options.lang || 'fa';
      // jsdom has neither; the web view has both, as node has.
      if (!w.TextDecoder) w.TextDecoder = TextDecoder;
      if (!w.DecompressionStream) w.DecompressionStream = DecompressionStream;
      for (const level of ['log', 'warn', 'error']) {
        w.console[level] = (...args) => logs.push({ level, text: args.map((a) => (a && a.message) || String(a)).join(' ') });
      }
    },
  });
  t.after(() => { adv.close(); window.close(); fs.rmSync(dir, { recursive: true, force: true }); });
  await window.storage.ready();
  if (options.hydrate !== false) await hydrate(window);
  const events = [];
  window.addEventListener('qiron-accounts-changed', (e) => events.push(JSON.parse(JSON.stringify(e.detail))));
  const doc = window.document;
  const host = doc.createElement('div');
  doc.body.appendChild(host);
  const page = { window, doc, host, native, inbox, adv, logs, events };
  if (options.beforeRender) options.beforeRender(page);
  // Native calls from here on are the page's own.
  page.renderedAt = native.calls.length;
  page.pageCalls = () => native.calls.slice(page.renderedAt);
  const root = window.ReactDOM.createRoot(host);
  window.ReactDOM.flushSync(() => root.render(window.React.createElement(window.SettingsPage)));
  page.unmount = () => root.unmount();
  return page;
}

// Polls until fn() gives a truthy value, letting replies, effects and React
// renders run in between.
// The bound only matters when the condition never holds: generous, so that a
// machine busy with other work does not fail a sound page.
async function waitFor(fn, what, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + (what || fn.toString()));
    await flush(2);
    await new Promise((r) => setTimeout(r, 2));
  }
}

// The stored value of a data key as the storage layer reads it back.
async function stored(window, key) {
  return JSON.parse(JSON.stringify(await window.loadKeyStrict(key)));
}

module.exports = { openSettings, waitFor, stored };
