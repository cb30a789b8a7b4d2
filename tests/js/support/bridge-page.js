// One jsdom page with the real page modules up to the bridge, over a real
// temporary inbox. Only the native side is stood in for: the scripted native
// store answers the storage commands, and the inbox responder answers the
// bridge commands from the files that the advisor stand-in writes.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { boot, plain } = require('./page');
const { createNative } = require('./native-script');
const { createInboxResponder } = require('./inbox-responder');
const { Advisor } = require('../../advisor/advisor');

const BRIDGE = '07f-mt-ea-sync';
const IMPORT_HELPERS = '07e-trades-import-helpers';

// The native store, with the bridge commands answered by the inbox responder.
function scriptedNative(responder) {
  const script = {};
  for (const cmd of responder.names) script[cmd] = (args) => responder.invoke(cmd, args);
  return createNative({ script });
}

// The keys that a native call wrote.
function writtenKeys([cmd, args]) {
  if (cmd === 'qiron_db_set') return [args.key];
  if (cmd === 'qiron_trades_replace_all') return ['trades'];
  if (cmd === 'qiron_db_set_batch') return args.entries.map((e) => e.key);
  return [];
}

// What the shell does at start-up: the stored accounts and journal go to the
// store through the services.
async function hydrate(window) {
  const S = window.QironServices;
  window.QironStore.hydrate({ accounts: await S.accounts.list(), trades: await S.trades.list('all') });
}

// options: accounts, trades, prefs (stored before the page loads); ready
// (false: the shell has not handed the stored journal to QironStore yet,
// hydrate() does it later);
// helpers (false: the page without the import helpers); running,
// unavailable (see inbox-responder); nodeTimers (route the page's timers and
// clock through node's, so node:test mock.timers drives them).
async function openBridgePage(options = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qiron-bridge-'));
  const adv = new Advisor(dir);
  const responder = createInboxResponder(dir, { running: options.running, unavailable: options.unavailable });
  const native = scriptedNative(responder);
  if (options.trades) native.trades = options.trades;
  if (options.accounts) native.kv.set('accounts', JSON.stringify(options.accounts));
  if (options.prefs) native.kv.set('appPrefs', JSON.stringify(options.prefs));
  const logs = [];
  const { window } = await boot({
    native,
    upTo: BRIDGE,
    except: options.helpers === false ? [IMPORT_HELPERS] : undefined,
    timers: options.nodeTimers,
    before(w) {
      for (const level of ['log', 'warn', 'error']) {
        w.console[level] = (...args) => logs.push({ level, text: args.map((a) => (a && a.message) || String(a)).join(' ') });
      }
    },
  });
  if (options.ready !== false) await hydrate(window);
  // The module's boot waits for the document's load; tests that drive the
  // boot's timers wait for it too.
  const loaded = new Promise((r) => {
    if (window.document.readyState !== 'loading') r();
    else window.addEventListener('DOMContentLoaded', () => r(), { once: true });
  });
  const events = [];
  window.addEventListener('qiron-mt-ea-sync', (e) => events.push(plain(e.detail)));
  return {
    window, api: window.QironMtEaSync, native, fail: native.fail, loaded, adv, responder, dir, events, logs,
    hydrate: () => hydrate(window),
    inboxCalls: () => responder.calls.filter((c) => c.cmd.startsWith('qiron_mt_')),
    // What the native store holds for `key`, parsed; undefined when absent.
    stored(key) {
      if (key === 'trades') return native.trades;
      return native.kv.has(key) ? JSON.parse(native.kv.get(key)) : undefined;
    },
    // Stores `value` under `key` as another writer of the store would.
    put(key, value) {
      if (key === 'trades') native.trades = value;
      else native.kv.set(key, JSON.stringify(value));
    },
    // The key of every write sent to the native store so far, in order.
    writes: () => native.calls.flatMap(writtenKeys),
    trades: () => plain(window.QironStore.getTrades('all')),
    close() {
      adv.close();
      window.close();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Account records as the store holds them.
function account(id, accountNumber, extra = {}) {
  return Object.assign({ id, name: id, accountNumber, broker: '', mtBridgeSyncEnabled: true }, extra);
}

module.exports = { openBridgePage, account, hydrate };
