// The bridge page (bridge-page.js) as the cross-module tests use it: the
// shell has not handed the stored journal to the store yet, the settings
// page's account saves and the shell's start-up load are steps the test
// takes itself, and the page closes with the test.
'use strict';

const assert = require('node:assert/strict');
const { plain } = require('./page');
const { openBridgePage, hydrate } = require('./bridge-page');

// The native commands that change the database.
const WRITE_COMMANDS = ['qiron_db_set', 'qiron_db_set_batch', 'qiron_db_remove', 'qiron_trades_replace_all'];

// options.nodeTimers routes the page's timers and clock through node's so
// that mock.timers drives them; options.running answers the terminal check
// (see inbox-responder).
async function openRealPage(t, options = {}) {
  const p = await openBridgePage({ ready: false, nodeTimers: options.nodeTimers, running: options.running });
  t.after(() => p.close());
  assert.equal(p.window.storage.backend(), 'sqlite');
  const events = { sync: p.events, trades: [] };
  p.window.addEventListener('qiron-trades-changed', (e) => events.trades.push(plain(e.detail)));
  // The write commands sent from call number `from` on.
  const writesSince = (from) => p.native.calls.slice(from).map((c) => c[0]).filter((n) => WRITE_COMMANDS.includes(n));
  return Object.assign({}, p, { events, inbox: p.responder, writesSince });
}

// What the settings page does when the trader adds an account: normalise the
// record and save the list through the store.
async function saveAccount(window, id, accountNumber, on, extra = {}) {
  const acc = window.normalizeAccount(Object.assign({ id, name: id, accountNumber, broker: 'Demo-Server', mtBridgeSyncEnabled: on }, extra));
  await window.QironStore.saveAccounts(window.QironStore.getAccounts().concat([acc]));
}

module.exports = { openRealPage, saveAccount, hydrate, WRITE_COMMANDS };
