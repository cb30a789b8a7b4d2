// One command path for the whole page: the storage layer, the bridge and the
// shell's close handshake reach the host through the same router, so a rule
// of that router (its order of routes, its fall-through past a route that
// throws, its answer when there is no route) holds for every caller.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./support/load-page');

const MODULES = ['03-storage', '07f-mt-ea-sync', '11-app'];

// A host whose global object throws on every command call while its internal
// bridge answers; only a caller that goes through the router's fall-through
// reaches the bridge.
function open(t) {
  const viaBridge = [];
  const listeners = {};
  const { window } = loadPage({
    only: MODULES,
    before(w) {
      w.console.error = () => {};
      w.console.warn = () => {};
      w.console.log = () => {};
      w.__QIRON__ = {
        core: { invoke() { throw new Error('global object broken'); } },
        event: { listen(name, fn) { listeners[name] = fn; return Promise.resolve(() => {}); } },
      };
      w.__QIRON_IPC__ = {
        invoke(cmd, args) {
          viaBridge.push([cmd, args]);
          if (cmd === 'qiron_mt_is_running') return Promise.resolve(true);
          if (cmd === 'qiron_mt_ea_inbox_list') return Promise.resolve([{ name: 'MT5_1.jsonl', size: 1, mtime: 1 }]);
          return Promise.resolve(null);
        },
      };
    },
  });
  t.after(() => window.close());
  return { window, viaBridge, listeners };
}

test('every caller falls through a throwing route to the internal bridge', async (t) => {
  const cases = [
    ['storage: ping', (w) => w.qironInvoke('qiron_db_ping'), 'qiron_db_ping', null],
    ['bridge: terminal check', (w) => w.QironMtEaSync.isMetaTraderRunning(), 'qiron_mt_is_running', true],
    ['bridge: inbox listing', (w) => w.QironMtEaSync.listInboxFiles(), 'qiron_mt_ea_inbox_list',
      [{ name: 'MT5_1.jsonl', size: 1, mtime: 1 }]],
  ];
  for (const [name, call, cmd, want] of cases) {
    const { window, viaBridge } = open(t);
    await window.storage.ready();  // the start-up probe calls too
    const before = viaBridge.length;
    const got = await call(window);
    assert.deepEqual(JSON.parse(JSON.stringify(got)), want, name);
    const seen = viaBridge.slice(before).filter((c) => c[0] === cmd);
    assert.equal(seen.length, 1, name + ': ' + JSON.stringify(viaBridge));
    assert.deepEqual(JSON.parse(JSON.stringify(seen[0][1])), {}, name + ': arguments default to an empty record');
  }
});

test('the close acknowledgement takes the same road, at once', (t) => {
  const { viaBridge, listeners } = open(t);
  listeners['qiron-app-close-requested']({ event: 'qiron-app-close-requested', payload: null, id: 1 });
  assert.deepEqual(viaBridge.map((c) => c[0]).filter((c) => c.startsWith('qiron_close')), ['qiron_close_ack']);
});

test('a router replaced on the window is the one every caller uses', async (t) => {
  const { window, viaBridge } = open(t);
  const routed = [];
  window.qironInvoke = (cmd, args) => { routed.push(cmd); return Promise.resolve(cmd === 'qiron_mt_is_running'); };
  assert.equal(await window.QironMtEaSync.isMetaTraderRunning(), true);
  assert.deepEqual(routed, ['qiron_mt_is_running']);
  assert.equal(viaBridge.filter((c) => c[0] === 'qiron_mt_is_running').length, 0);
});
