// One jsdom page with the bridge module loaded over a real temporary inbox:
// the advisor stand-in writes files, the inbox responder answers the native
// commands from them, and the page context supplies storage and the store.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { loadPage, useNodeTimers } = require('./load-page');
const { createInboxResponder } = require('./inbox-responder');
const { installPageContext } = require('./page-context');
const { Advisor } = require('../../advisor/advisor');

// options: accounts, trades, prefs, ready, helpers (see page-context), running,
// unavailable (see inbox-responder), nodeTimers (route the page's timers
// and clock through node's, so node:test mock.timers drives them), noIpc.
function openBridgePage(options = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qiron-bridge-'));
  const adv = new Advisor(dir);
  const responder = createInboxResponder(dir, { running: options.running, unavailable: options.unavailable });
  let ctx;
  const logs = [];
  const { window } = loadPage({
    modules: ['07f-mt-ea-sync'],
    before(w) {
      if (options.nodeTimers) useNodeTimers(w);
      ctx = installPageContext(w, options);
      if (!options.noIpc) w.__QIRON_IPC__ = { invoke: responder.invoke };
      for (const level of ['log', 'warn']) {
        w.console[level] = (...args) => logs.push({ level, text: args.map((a) => (a && a.message) || String(a)).join(' ') });
      }
    },
  });
  // The module's boot waits for the document's load; tests that drive the
  // boot's timers wait for it too.
  const loaded = new Promise((r) => {
    if (window.document.readyState !== 'loading') r();
    else window.addEventListener('DOMContentLoaded', () => r(), { once: true });
  });
  const events = [];
  window.addEventListener('qiron-mt-ea-sync', (e) => events.push(e.detail));
  return {
    window, api: window.QironMtEaSync, ctx, loaded, adv, responder, dir, events, logs,
    inboxCalls: () => responder.calls.filter((c) => c.cmd.startsWith('qiron_mt_')),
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

module.exports = { openBridgePage, account };
