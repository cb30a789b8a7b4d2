// Application services facade: the one place where pages read and write the
// trade list, the account list and backups. Trade writes normalise every
// trade first and, after each successful whole-list write, re-arm the shared
// automatic-backup timer.
(function () {
  'use strict';

  var DEFAULT_ACCOUNT_ID = 'acc-default';

  function storage() {
    var s = window.storage;
    if (!s || typeof s.get !== 'function' || typeof s.set !== 'function') throw new Error('storage unavailable');
    return s;
  }

  async function settled() {
    try { await storage().ready(); } catch (e) { /* use the backend chosen so far */ }
  }

  // The one shared automatic-backup timer lives with the repository.
  function armAutoBackup() {
    var repo = window.QironRepository;
    if (repo && typeof repo.armAutoBackup === 'function') repo.armAutoBackup();
  }

  function isBlank(v) {
    return v === undefined || v === null || v === '';
  }

  function normalizeOne(trade) {
    var account = trade && !isBlank(trade.accountId) ? trade.accountId : DEFAULT_ACCOUNT_ID;
    var zone = (trade && (trade.timeZone || trade.timezone)) || 'UTC';
    var domain = window.QironDomain;
    if (domain && typeof domain.normalizeTrade === 'function') return domain.normalizeTrade(trade, account, zone);
    if (!trade || isBlank(trade.id)) throw new Error('Trade id is required');
    return Object.assign({}, trade, { accountId: String(account), timeZone: String(zone), modelVersion: 3 });
  }

  function byScope(list, scope) {
    if (scope === undefined || scope === null || scope === 'all') return list;
    var id = String(scope);
    return list.filter(function (t) { return t && String(t.accountId) === id; });
  }

  // The stored list as parsing storage.get(key).value gives it; the storage
  // layer's own reader skips the list's JSON text in between, a whole parse
  // and stringify of tens of MiB for the trade list.
  async function readValue(key) {
    var s = storage();
    if (typeof s.getParsed === 'function') return s.getParsed(key);
    var res = await s.get(key);
    if (!res || typeof res.value !== 'string' || res.value === '') return undefined;
    try { return JSON.parse(res.value); } catch (e) { return undefined; }
  }

  async function readList(key, strict) {
    await settled();
    var v;
    try {
      v = await readValue(key);
    } catch (e) {
      if (strict) throw e;
      console.error('[QIRON] services read failed', key, e);
      return [];
    }
    return Array.isArray(v) ? v : [];
  }

  async function writeTrades(list) {
    await settled();
    await storage().set('trades', list);
    armAutoBackup();
    return list;
  }

  var trades = {
    list: async function (scope) {
      return byScope(await readList('trades', false), scope);
    },
    replaceAll: async function (list) {
      var normalized = (Array.isArray(list) ? list : []).map(normalizeOne);
      return writeTrades(normalized);
    },
    // Appends one trade to the stored list. The stored list is read strictly:
    // a failed read must not become an empty list written over the journal.
    create: async function (trade) {
      var rec = normalizeOne(trade);
      var all = await readList('trades', true);
      all.push(rec);
      await writeTrades(all);
      return rec;
    },
  };

  var accounts = {
    list: async function () {
      var list = await readList('accounts', false);
      if (!list.length) {
        var seed = window.DEFAULT_ACCOUNTS;
        list = Array.isArray(seed) ? JSON.parse(JSON.stringify(seed)) : [];
      }
      var normalize = window.QironDomain && window.QironDomain.normalizeAccount;
      return typeof normalize === 'function' ? list.map(normalize) : list;
    },
    replaceAll: async function (list) {
      var arr = Array.isArray(list) ? list.slice() : [];
      await settled();
      await storage().set('accounts', arr);
      return arr;
    },
  };

  var backup = {
    exportAll: function () { return storage().exportAll(); },
    importAll: function (payload, options) { return storage().importAll(payload, options); },
    clearAll: function () { return storage().clearAll(); },
    listAuto: function () { return storage().listAutoBackups(); },
    restoreAuto: function (id) { return storage().restoreAutoBackup(id); },
  };

  window.QironServices = { trades: trades, accounts: accounts, backup: backup };
})();
