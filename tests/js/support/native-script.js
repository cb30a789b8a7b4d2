// A scripted stand-in for the native store behind `window.__QIRON__`, for tests
// about the page's reaction to the native replies. It answers the storage
// commands as the command table does: values as texts, rejections as plain
// message strings with the exact refusal texts, batch and trade writes as one
// transaction. `script[cmd]` replaces one command's answer (a function of the
// arguments and the default handler); the keys in `fail.reads` and
// `fail.writes` fail as a busy or broken database file fails them.
// `tradesLimit` is the trade list's bound in UTF-8 bytes (the native one
// unless a test lowers it, to have a list refused for its size), and
// `tradeTexts(from)` the JSON text of every trade write from call `from` on.
'use strict';

const MAX_VALUE = 33554432;
const MAX_BATCH = 500;
const MAX_TRADES_TEXT = 67108864;
const MAX_TRADES = 200000;

function validKey(key) {
  return typeof key === 'string' && Buffer.byteLength(key, 'utf8') >= 1 && Buffer.byteLength(key, 'utf8') <= 256;
}

function fieldText(obj, names) {
  for (const n of names) {
    if (obj[n] !== undefined && obj[n] !== null) return typeof obj[n] === 'string' ? obj[n] : JSON.stringify(obj[n]);
  }
  return '';
}

// The native store's texts for a key whose read or write fails.
const READ_FAILURE = 'sqlite get: database is locked';
const WRITE_FAILURE = 'sqlite set: disk I/O error';

function createNative(options = {}) {
  const kv = new Map();
  const fail = { reads: new Set(), writes: new Set() };
  const read = (key) => { if (fail.reads.has(key)) throw READ_FAILURE; };
  const write = (key) => { if (fail.writes.has(key)) throw WRITE_FAILURE; };
  // Rows keyed by account and id, so that two accounts may hold one id.
  let trades = [];
  const calls = [];
  const script = Object.assign({}, options.script || {});
  let tradesLimit = MAX_TRADES_TEXT;

  function rowsSorted() {
    return trades.slice().sort((a, b) => {
      const ea = fieldText(a, ['entryTime', 'entry_time']);
      const eb = fieldText(b, ['entryTime', 'entry_time']);
      if ((ea === '') !== (eb === '')) return ea === '' ? 1 : -1;
      if (ea !== eb) return ea < eb ? -1 : 1;
      const ia = fieldText(a, ['id']);
      const ib = fieldText(b, ['id']);
      return ia < ib ? -1 : ia > ib ? 1 : 0;
    });
  }

  const handlers = {
    qiron_db_ping: () => 'ok|/tmp/qiron-test/qiron-data.sqlite3',
    qiron_db_status: () => ({ mode: 'file', path: '/tmp/qiron-test/qiron-data.sqlite3', reason: null }),
    qiron_db_get: ({ key }) => {
      if (!validKey(key)) throw 'invalid key';
      read(key);
      return kv.has(key) ? kv.get(key) : null;
    },
    qiron_db_set: ({ key, value }) => {
      if (!validKey(key)) throw 'invalid key';
      if (key === 'trades') throw 'use qiron_trades_replace_all for trades';
      if (Buffer.byteLength(String(value), 'utf8') > MAX_VALUE) throw 'value too large';
      write(key);
      kv.set(key, String(value));
      return null;
    },
    qiron_db_remove: ({ key }) => {
      if (typeof key !== 'string' || key === '') throw 'invalid key';
      kv.delete(key);
      return null;
    },
    qiron_db_keys: () => Array.from(kv.keys()).sort(),
    qiron_db_set_batch: ({ entries }) => {
      if (!Array.isArray(entries)) throw 'invalid args `entries` for command `qiron_db_set_batch`: invalid type: map, expected a sequence';
      if (entries.length > MAX_BATCH) throw 'too many batch entries';
      const staged = new Map(kv);
      for (const e of entries) {
        if (!validKey(e.key)) throw 'invalid key in batch';
        if (e.key === 'trades') throw 'use qiron_trades_replace_all for trades';
        if (Buffer.byteLength(e.value, 'utf8') > MAX_VALUE) throw 'value too large in batch';
        write(e.key);
        staged.set(e.key, e.value);
      }
      kv.clear();
      for (const [k, v] of staged) kv.set(k, v);
      return entries.length;
    },
    qiron_trades_get_all: () => { read('trades'); return JSON.stringify(rowsSorted()); },
    qiron_trades_replace_all: ({ json }) => {
      if (Buffer.byteLength(json, 'utf8') > tradesLimit) throw 'trades payload too large';
      write('trades');
      let list = [];
      if (json.trim() !== '') {
        try { list = JSON.parse(json); } catch (e) { throw 'trades json: ' + e.message; }
        if (!Array.isArray(list)) throw 'trades json: invalid type: map, expected a sequence at line 1 column 1';
      }
      if (list.length > MAX_TRADES) throw 'too many trades';
      const next = [];
      const at = new Map();
      for (const t of list) {
        if (!t || typeof t !== 'object' || Array.isArray(t)) continue;
        const id = fieldText(t, ['id']);
        if (id === '') throw 'trade missing id';
        const acc = fieldText(t, ['accountId', 'account_id']) || 'acc-default';
        const k = acc + '\u0000' + id;
        if (at.has(k)) next[at.get(k)] = t; else { at.set(k, next.length); next.push(t); }
      }
      trades = next;
      return next.length;
    },
    qiron_trades_count: () => trades.length,
  };

  function invoke(cmd, args) {
    calls.push([cmd, args]);
    return new Promise((resolve, reject) => {
      // Replies arrive asynchronously, as over the real IPC channel.
      setImmediate(() => {
        try {
          const base = handlers[cmd];
          const own = script[cmd];
          if (!base && !own) throw 'command ' + cmd + ' not found';
          const fallback = (a) => base(a || {});
          resolve(own ? own(args || {}, fallback) : base(args || {}));
        } catch (e) {
          reject(e);
        }
      });
    });
  }

  return {
    kv,
    get trades() { return rowsSorted(); },
    set trades(list) { trades = list.slice(); },
    calls,
    script,
    fail,
    get tradesLimit() { return tradesLimit; },
    set tradesLimit(bytes) { tradesLimit = bytes; },
    tradeTexts: (from = 0) => calls.slice(from).filter(([cmd]) => cmd === 'qiron_trades_replace_all').map(([, a]) => a.json),
    invoke,
    names: () => calls.map((c) => c[0]),
    install(window) {
      window.__QIRON__ = { core: { invoke } };
    },
  };
}

module.exports = { createNative, READ_FAILURE, WRITE_FAILURE };
