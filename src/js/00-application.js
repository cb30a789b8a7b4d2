// Application services facade: the one place where pages read and write the
// trade list, the account list and backups. Trade writes go through the
// repository's one whole-list write, which normalises every trade and, after
// each successful write, re-arms the shared automatic-backup timer.
(function () {
  'use strict';

  function storage() {
    var s = window.storage;
    if (!s || typeof s.get !== 'function' || typeof s.set !== 'function') throw new Error('storage unavailable');
    return s;
  }

  async function settled() {
    try { await storage().ready(); } catch (e) { /* use the backend chosen so far */ }
  }

  // The whole trade list is written by the repository alone, which
  // normalises it and re-arms the shared automatic-backup timer.
  function repository() {
    var repo = window.QironRepository;
    if (!repo || typeof repo.saveAll !== 'function') throw new Error('trade repository unavailable');
    return repo;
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

  var trades = {
    list: async function (scope) {
      return byScope(await readList('trades', false), scope);
    },
    replaceAll: async function (list) {
      return repository().saveAll(list);
    },
    // Appends one trade to the stored list. The stored list is read strictly:
    // a failed read must not become an empty list written over the journal.
    create: async function (trade) {
      var repo = repository();
      var all = await readList('trades', true);
      all.push(trade);
      var saved = await repo.saveAll(all);
      return saved[saved.length - 1];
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
