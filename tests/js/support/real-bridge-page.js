// One jsdom page with every page module in index.html order and the bridge
// module last: the storage layer on the scripted native store (the kv and
// trade tables the real commands keep), QironStore and the services facade,
// the domain and import helpers. The bridge commands are answered from a real
// temporary folder that the advisor stand-in writes, so nothing of the page
// is stood in for.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { loadPage, useNodeTimers } = require('./load-page');
const { PAGE_MODULES, plain } = require('./page');
const { createNative } = require('./native-script');
const { createInboxResponder } = require('./inbox-responder');
const { Advisor } = require('../../advisor/advisor');

const BRIDGE_COMMANDS = ['qiron_mt_ea_inbox_path', 'qiron_mt_ea_inbox_read', 'qiron_mt_ea_inbox_list',
  'qiron_mt_ea_inbox_read_file', 'qiron_mt_ea_read_shot', 'qiron_mt_is_running'];

// The native commands that change the database.
const WRITE_COMMANDS = ['qiron_db_set', 'qiron_db_set_batch', 'qiron_db_remove', 'qiron_trades_replace_all'];

// options.nodeTimers routes the page's timers and clock through node's so
// that mock.timers drives them; options.running answers the terminal check
// (see inbox-responder).
async function openRealPage(t, options = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qiron-real-bridge-'));
  const adv = new Advisor(dir);
  const inbox = createInboxResponder(dir, { running: options.running });
  const script = {};
  for (const cmd of BRIDGE_COMMANDS) script[cmd] = (args) => inbox.invoke(cmd, args);
  const native = createNative({ script });
  const logs = [];
  const { window } = loadPage({
    modules: PAGE_MODULES.concat(['07f-mt-ea-sync']),
    before(w) {
      native.install(w);
      if (options.nodeTimers) useNodeTimers(w);
      for (const level of ['log', 'warn', 'error']) {
        w.console[level] = (...args) => logs.push({ level, text: args.map((a) => (a && a.message) || String(a)).join(' ') });
      }
    },
  });
  t.after(() => { adv.close(); window.close(); fs.rmSync(dir, { recursive: true, force: true }); });
  const events = { sync: [], trades: [] };
  window.addEventListener('qiron-mt-ea-sync', (e) => events.sync.push(plain(e.detail)));
  window.addEventListener('qiron-trades-changed', (e) => events.trades.push(plain(e.detail)));
  if (!options.nodeTimers) assert.equal(await window.storage.ready(), 'sqlite');
  const stored = (key) => (native.kv.has(key) ? JSON.parse(native.kv.get(key)) : undefined);
  // The write commands sent from call number `from` on.
  const writesSince = (from) => native.calls.slice(from).map((c) => c[0]).filter((n) => WRITE_COMMANDS.includes(n));
  return { window, native, adv, inbox, events, logs, stored, writesSince, api: window.QironMtEaSync };
}

// What the settings page does when the trader adds an account: normalise the
// record and save the list through the store.
async function saveAccount(window, id, accountNumber, on, extra = {}) {
  const acc = window.normalizeAccount(Object.assign({ id, name: id, accountNumber, broker: 'Demo-Server', mtBridgeSyncEnabled: on }, extra));
  await window.QironStore.saveAccounts(window.QironStore.getAccounts().concat([acc]));
}

// What the shell does at start-up: load accounts and trades through the
// services and hand them to the store.
async function hydrate(window) {
  const S = window.QironServices;
  window.QironStore.hydrate({ accounts: await S.accounts.list(), trades: await S.trades.list('all') });
}

module.exports = { openRealPage, saveAccount, hydrate, BRIDGE_COMMANDS, WRITE_COMMANDS };
