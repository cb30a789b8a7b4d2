// The page services the bridge module stands on, in their smallest faithful
// form, for as long as the real storage, store and import-helper modules are
// not in the tree: a storage object over an in-memory key table (values kept
// as JSON text, reads that can be made to fail), loadKey/persistKey with their
// contracts (failed read -> null, failed write -> false), QironStore and the
// trade services, and the import helpers tradeImportIdentityKeys and
// parseAnyDate with the rules the bridge relies on.
'use strict';

function minute(t) { return String(t || '').replace(' ', 'T').slice(0, 16); }

function tradeImportIdentityKeys(t) {
  if (!t || typeof t !== 'object') return [];
  const s = (v) => (v === undefined || v === null ? '' : String(v));
  const acc = s(t.accountId);
  const id = s(t.id).trim();
  const ticket = s(t.ticket).trim();
  const position = s(t.position).trim();
  const login = s(t.mtLogin).trim();
  const scope = login ? (s(t.mtPlatform).trim().toUpperCase() || 'MT') + ':' + login : '';
  const keys = [];
  if (id) { keys.push('id:' + id); if (acc) keys.push('aid:' + acc + ':' + id); }
  if (ticket && login) keys.push('ticket:' + acc + ':' + scope + ':' + ticket);
  if (ticket && !login) {
    keys.push('ticket:' + acc + ':' + ticket, 'id:mt-ea-' + ticket);
    if (acc) keys.push('aid:' + acc + ':mt-ea-' + ticket);
  }
  const pos = acc + (login ? ':' + scope : '');
  if (position) {
    if (position === ticket || !ticket) keys.push('pos:' + pos + ':' + position);
    else keys.push('pos-ticket:' + pos + ':' + position + ':' + ticket);
  }
  if (!login && t.symbol && t.entryTime && t.exitTime) {
    const profit = Math.round((Number(t.profit) || 0) * 100) / 100;
    const f = [s(t.symbol).toUpperCase(), s(t.type).toLowerCase(), minute(t.entryTime), minute(t.exitTime),
      s(t.volume).trim(), String(profit)].join('|');
    keys.push('fp:' + acc + '|' + f, 'fp0:' + f);
  }
  return keys;
}

function parseAnyDate(v) {
  if (v === undefined || v === null || v === '') return '';
  const s = String(v).trim();
  const m = /^(\d{4})[./-](\d{1,2})[./-](\d{1,2})[ T](\d{1,2}):(\d{2})(?::(\d{2}))?/.exec(s);
  const p = (x) => String(x).padStart(2, '0');
  if (m) return `${m[1]}-${p(m[2])}-${p(m[3])}T${p(m[4])}:${m[5]}${m[6] ? ':' + m[6] : ''}`;
  return s.replace(/\./g, '-').replace(' ', 'T');
}

function normalizeTradeRecord(trade, fallback) {
  if (!trade || !trade.id) throw new Error('Trade id is required');
  const t = Object.assign({}, trade);
  t.accountId = String(trade.accountId || fallback || 'acc-default');
  t.timeZone = trade.timeZone || trade.timezone || 'UTC';
  delete t.timezone;
  t.modelVersion = 3;
  const fin = (v) => (Number.isFinite(Number(v)) && v !== '' && v !== null ? Number(v) : 0);
  t.commission = fin(trade.commission);
  t.swap = fin(trade.swap);
  t.grossPnl = fin(trade.profit);
  t.netPnl = t.grossPnl - Math.abs(t.commission) - Math.abs(t.swap);
  return t;
}

// options: accounts, trades, prefs, ready (store ready flag, default true),
// helpers (install the import helpers, default true).
function installPageContext(window, options = {}) {
  const kv = new Map();
  const fail = { reads: new Set(), writes: new Set() };
  const writes = [];
  const clone = (v) => JSON.parse(JSON.stringify(v));
  if (options.trades) kv.set('trades', JSON.stringify(options.trades));
  if (options.accounts) kv.set('accounts', JSON.stringify(options.accounts));
  if (options.prefs) kv.set('appPrefs', JSON.stringify(options.prefs));

  const storage = {
    ready: () => Promise.resolve('localStorage'),
    backend: () => 'localStorage',
    async get(key) {
      if (fail.reads.has(key)) throw new Error('read failed: ' + key);
      return kv.has(key) ? { value: kv.get(key) } : null;
    },
    async set(key, value) {
      if (fail.writes.has(key)) throw new Error('write failed: ' + key);
      let v = value;
      if (typeof v === 'string') { try { v = JSON.parse(v); } catch (_) { /* raw text */ } }
      kv.set(key, typeof v === 'string' ? v : JSON.stringify(v));
      writes.push(key);
    },
    async remove(key) { kv.delete(key); },
  };

  async function loadKey(key) {
    try {
      const r = await storage.get(key);
      if (!r || r.value === '') return null;
      try { return JSON.parse(r.value); } catch (_) { return r.value; }
    } catch (_) {
      return null;
    }
  }

  const queue = new Map();
  function persistKey(key, value) {
    const prev = queue.get(key) || Promise.resolve();
    const next = prev.then(() => storage.set(key, JSON.stringify(value)).then(() => true, () => false));
    queue.set(key, next);
    return next;
  }

  const state = {
    trades: clone(options.trades || []),
    accounts: clone(options.accounts || []),
    selectedAccountId: 'all',
    ready: options.ready !== undefined ? options.ready : true,
    revision: 0,
  };
  const services = {
    trades: {
      async list() {
        try {
          const r = await storage.get('trades');
          const v = r ? JSON.parse(r.value) : [];
          return Array.isArray(v) ? v : [];
        } catch (_) {
          return [];
        }
      },
      async replaceAll(list) {
        const norm = list.map((t) => normalizeTradeRecord(t, t.accountId || 'acc-default'));
        await storage.set('trades', JSON.stringify(norm));
        return norm;
      },
    },
  };
  const store = {
    getTrades: (scope) => clone(scope === 'all' ? state.trades : state.trades.filter((t) => t.accountId === scope)),
    getAccounts: () => clone(state.accounts),
    getState: () => clone(state),
    async replaceAllTrades(list) {
      const norm = await services.trades.replaceAll(list);
      state.trades = clone(norm);
      state.revision++;
      window.dispatchEvent(new window.CustomEvent('qiron-trades-changed', { detail: { reason: 'setTrades' } }));
      return clone(norm);
    },
    setTrades(list) { state.trades = clone(list); state.revision++; },
    async saveAccounts(list) {
      await storage.set('accounts', JSON.stringify(list));
      state.accounts = clone(list);
      return clone(list);
    },
  };

  window.storage = storage;
  window.loadKey = loadKey;
  window.persistKey = persistKey;
  window.QironStore = store;
  window.QironServices = services;
  if (options.helpers !== false) {
    window.tradeImportIdentityKeys = tradeImportIdentityKeys;
    window.parseAnyDate = parseAnyDate;
    window.normalizeTradeRecord = normalizeTradeRecord;
  }
  const stored = (key) => (kv.has(key) ? JSON.parse(kv.get(key)) : undefined);
  return { kv, fail, writes, state, stored };
}

module.exports = { installPageContext, tradeImportIdentityKeys, parseAnyDate, normalizeTradeRecord };
