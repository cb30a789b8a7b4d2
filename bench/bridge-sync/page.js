// The page the bridge benchmark runs in: jsdom with the real page modules in
// page order (domain, store, storage, persistence, services, form and import
// helpers, then the bridge module), the storage layer on its SQLite backend
// through the scripted native store, and the inbox commands answered from a
// real temporary folder that the advisor stand-in writes.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { loadPage } = require('../../tests/js/support/load-page');
const { createNative } = require('../../tests/js/support/native-script');
const { createInboxResponder } = require('../../tests/js/support/inbox-responder');
const { Advisor } = require('../../tests/advisor/advisor');

// options.dir: an existing folder to read (another page's), left in place.
async function openRealBridgePage(options = {}) {
  const dir = options.dir || fs.mkdtempSync(path.join(os.tmpdir(), 'qiron-bridge-bench-'));
  const adv = new Advisor(dir);
  const responder = createInboxResponder(dir);
  const native = createNative();
  const invoke = (cmd, args) => (cmd.startsWith('qiron_mt_') ? responder.invoke(cmd, args) : native.invoke(cmd, args));
  const { window } = loadPage({
    upTo: '07f-mt-ea-sync',
    before(w) {
      w.__QIRON__ = { core: { invoke } };
      w.console.log = () => {};
      w.console.warn = () => {};
    },
  });
  await window.storage.ready();
  return {
    window, adv, responder, native, dir,
    api: window.QironMtEaSync,
    close() {
      adv.close();
      window.close();
      if (!options.dir) fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

module.exports = { openRealBridgePage };
