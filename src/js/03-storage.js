// Storage layer: one `storage` object over the backend chosen at load.
//
// Inside the desktop shell the values live in the native SQLite store (the
// trade list in its own table, every other key in the key-value table); a
// browser preview uses IndexedDB "qiron-db", and localStorage is the last
// resort. Values are JSON values; a text is stored without JSON quoting and
// every read parses what it finds, so a stored text of digits reads back as a
// number on all three backends.
//
// A failed read is a failure on every backend, never an empty value: a
// caller that got an empty trade list could write it back over the journal.
(function () {
  'use strict';

  var DB_NAME = 'qiron-db';
  var DB_VERSION = 1;
  var STORE_NAME = 'kv';
  var SCHEMA_VERSION = 3;
  var SCHEMA_KEY = '__schema_version';
  var AUTO_BACKUP_KEY = '__auto_backups';
  var MAX_AUTO_BACKUPS = 10;
  var ACCOUNTS_KEY = 'accounts';
  var PROBE_KEY = '__probe';
  var TRADES_KEY = 'trades';
  var DEFAULT_ACCOUNT_ID = 'acc-default';

  var ALL_DATA_KEYS = [
    'trades', 'customFieldDefs', 'strategyDefs', 'symbolDefs', 'accounts',
    'profitTargets', 'userProfile', 'tradePlans', 'playbookData', 'riskGoals',
    'sessionDefs', 'accountSessionConfigs', 'appPrefs', 'improvementPlans',
    'analyticalConfig',
  ];

  var ENVELOPE_FIELDS = ['schemaVersion', 'dataModelVersion', 'exportedAt', 'app', 'auto', 'reason'];

  var DEFAULT_ACCOUNTS = [{
    id: DEFAULT_ACCOUNT_ID,
    name: 'حساب اصلی',
    accountNumber: '',
    broker: '',
    initialBalance: '',
    initialMargin: '',
    maxRiskPercent: 1,
    description: '',
    accountType: 'real',
    transactions: [],
  }];

  var LABELS = {
    sqlite: { fa: 'SQLite (فایل محلی)', en: 'SQLite (local file)' },
    indexedDB: { fa: 'IndexedDB (پیش‌نمایش مرورگر)', en: 'IndexedDB (browser preview)' },
    localStorage: { fa: 'localStorage', en: 'localStorage' },
  };

  // The native store's labels when its file is not in full use: the local
  // file's label is kept for the file that is.
  var NATIVE_LABELS = {
    readOnly: { fa: 'SQLite (فایل محلی، فقط خواندنی)', en: 'SQLite (local file, read-only)' },
    memory: {
      fa: 'SQLite (موقت در حافظه؛ پس از بستن چیزی نگه داشته نمی‌شود)',
      en: 'SQLite (temporary, in memory; nothing is kept after closing)',
    },
  };
  var NATIVE_MODES = ['file', 'readOnly', 'memory'];

  var MSG = {
    invalid: 'فایل پشتیبان نامعتبر است.',
    notOurs: 'این فایل پشتیبان مربوط به QIRON نیست.',
    badVersion: 'نسخه Schema فایل پشتیبان نامعتبر است.',
    newer: 'این فایل پشتیبان مربوط به نسخه جدیدتری از QIRON است و با این نسخه قابل بازیابی نیست.',
    unknownKeys: 'فایل پشتیبان شامل کلیدهای ناشناخته است: ',
    noData: 'فایل پشتیبان داده قابل بازیابی ندارد.',
    trades: 'ساختار معاملات در فایل پشتیبان نامعتبر است.',
    accounts: 'ساختار حساب‌ها در فایل پشتیبان نامعتبر است.',
    customFieldDefs: 'ساختار فیلدهای سفارشی نامعتبر است.',
    strategyDefs: 'ساختار استراتژی‌ها نامعتبر است.',
    symbolDefs: 'ساختار نمادها نامعتبر است.',
    riskGoals: 'ساختار اهداف ریسک نامعتبر است.',
    backupNotFound: 'پشتیبان پیدا نشد',
    backupIncomplete: 'پشتیبان ناقص است؛ چیزی بازیابی نشد.',
    // The store's own text follows on a line of its own.
    backupUnreadable: 'پشتیبان خوانده نشد؛ چیزی بازیابی نشد.',
  };

  var LIST_KEYS = ['trades', 'accounts', 'customFieldDefs', 'strategyDefs', 'symbolDefs'];

  var storageBackend = 'localStorage';
  var startupError = null;
  // How the native store came up ({ mode, path, reason }), once the probe
  // has chosen it; null on the browser backends.
  var nativeStore = null;

  // ---- helpers -----------------------------------------------------------

  function isRecord(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  // Blank has one meaning on the page, the domain core's, bound here once
  // (the domain core loads first). The storage layer must also start
  // without it; the same rule then stands in.
  var isBlank = window.QironDomain && typeof window.QironDomain.isBlank === 'function'
    ? window.QironDomain.isBlank
    : function (v) { return v === undefined || v === null || v === ''; };

  function parseOrRaw(text) {
    try { return JSON.parse(text); } catch (e) { return text; }
  }

  function toText(value) {
    if (typeof value === 'string') return value;
    var s = JSON.stringify(value === undefined ? null : value);
    return s === undefined ? 'null' : s;
  }

  function errorText(e) {
    if (e && typeof e === 'object' && typeof e.message === 'string') return e.message;
    return String(e);
  }

  function toVersion(v) {
    var n = Number(v);
    return Number.isFinite(n) ? n : 0;
  }

  function leadingNumber(v) {
    if (typeof v === 'number') return v;
    if (typeof v !== 'string') return NaN;
    return parseFloat(v);
  }

  function finiteOr(v, fallback) {
    var n = leadingNumber(v);
    return Number.isFinite(n) ? n : fallback;
  }

  // ---- command path ------------------------------------------------------

  function qironInvoke(cmd, args) {
    var payload = args || {};
    var routes = [
      function () {
        var api = window.__QIRON__;
        return api && api.core && typeof api.core.invoke === 'function'
          ? function () { return api.core.invoke(cmd, payload); } : null;
      },
      function () {
        var ipc = window.__QIRON_IPC__;
        return ipc && typeof ipc.invoke === 'function'
          ? function () { return ipc.invoke(cmd, payload); } : null;
      },
    ];
    for (var i = 0; i < routes.length; i++) {
      try {
        var call = routes[i]();
        if (call) return Promise.resolve(call());
      } catch (e) {
        // A route that throws synchronously gives the next one its chance.
      }
    }
    return Promise.reject(new Error('QIRON invoke is unavailable: no route to the native core'));
  }

  function isDesktopShell() {
    try {
      if (typeof window === 'undefined' || !window) return false;
      if (window.__QIRON__ || window.__QIRON_IPC__) return true;
      var root = window.document && window.document.documentElement;
      if (root && root.classList && root.classList.contains('qiron-desktop-host')) return true;
      if (window.__QIRON_HOST__ === true) return true;
      var href = String((window.location && window.location.href) || '');
      return href.indexOf('qiron:') === 0 ||
        href.indexOf('http://qiron.localhost') === 0 ||
        href.indexOf('https://qiron.localhost') === 0;
    } catch (e) {
      return false;
    }
  }

  // ---- IndexedDB ---------------------------------------------------------

  function openIDB() {
    return new Promise(function (resolve, reject) {
      var factory;
      try { factory = window.indexedDB; } catch (e) { factory = null; }
      if (!factory) { reject(new Error('no idb')); return; }
      var req;
      try { req = factory.open(DB_NAME, DB_VERSION); } catch (e) { reject(e); return; }
      req.onupgradeneeded = function () {
        var db = req.result;
        if (!db.objectStoreNames.contains(STORE_NAME)) db.createObjectStore(STORE_NAME);
      };
      req.onsuccess = function () { resolve(req.result); };
      req.onerror = function () { reject(req.error || new Error('IndexedDB open failed')); };
    });
  }

  // One transaction on "kv": reads resolve when their request succeeds, writes
  // when the transaction completes. The connection is closed afterwards.
  function idbRun(mode, body) {
    return openIDB().then(function (db) {
      return new Promise(function (resolve, reject) {
        var settled = false;
        function done(fn, v) {
          if (settled) return;
          settled = true;
          try { db.close(); } catch (e) { /* already closing */ }
          fn(v);
        }
        var tx;
        try { tx = db.transaction(STORE_NAME, mode); } catch (e) { done(reject, e); return; }
        var store = tx.objectStore(STORE_NAME);
        var result;
        tx.oncomplete = function () { done(resolve, result); };
        tx.onerror = function () { done(reject, tx.error || new Error('Storage transaction failed')); };
        tx.onabort = function () { done(reject, tx.error || new Error('Storage transaction aborted')); };
        try {
          body(store, function (v) { result = v; }, function (e) {
            try { tx.abort(); } catch (x) { /* already finished */ }
            done(reject, e);
          });
        } catch (e) {
          try { tx.abort(); } catch (x) { /* already finished */ }
          done(reject, e);
        }
      });
    });
  }

  function idbGet(key) {
    return idbRun('readonly', function (store, setResult, fail) {
      var req = store.get(key);
      req.onsuccess = function () { setResult(req.result === undefined ? null : req.result); };
      req.onerror = function () { fail(req.error || new Error('IndexedDB read failed')); };
    });
  }

  function idbSet(key, value) {
    return idbRun('readwrite', function (store) { store.put(value, key); });
  }

  function idbRemove(key) {
    return idbRun('readwrite', function (store) { store.delete(key); });
  }

  // ---- raw access per backend -------------------------------------------

  // A write of "trades" replaces the whole journal. Anything but a list there
  // (a record, a number, a text that does not parse) comes from a faulty
  // caller; it is refused on every backend before anything is written, so
  // one such call can neither empty the journal nor leave under "trades" a
  // value that no reader takes for trades. An empty list and removing the
  // key still empty the journal.
  var TRADES_NOT_A_LIST = 'trades must be a list';

  function requireTradeList(key, value) {
    if (key === TRADES_KEY && !Array.isArray(value)) throw new Error(TRADES_NOT_A_LIST);
  }

  // The trade list's text as the native store answers it, with its parse:
  // storage.get hands the text on as it came instead of writing the parsed
  // list out again, and the parse alone tells a well-formed list from a
  // failed read.
  async function sqliteTrades() {
    var answer;
    try {
      answer = await qironInvoke('qiron_trades_get_all', {});
    } catch (e) {
      console.error('[QIRON] sqlite get failed', TRADES_KEY, e);
      throw e;
    }
    if (answer === null || answer === undefined || answer === '') return { text: '[]', value: [] };
    if (typeof answer !== 'string') return { text: null, value: answer };
    try {
      return { text: answer, value: JSON.parse(answer) };
    } catch (e) {
      console.error('[QIRON] trades parse failed', e);
      throw e;
    }
  }

  // The key-value store's answer for one key, as it came.
  async function sqliteAnswer(key) {
    try {
      return await qironInvoke('qiron_db_get', { key: String(key) });
    } catch (e) {
      console.error('[QIRON] sqlite get failed', key, e);
      throw e;
    }
  }

  async function sqliteGet(key) {
    if (key === TRADES_KEY) return (await sqliteTrades()).value;
    var answer = await sqliteAnswer(key);
    if (answer === null || answer === undefined) return null;
    return typeof answer === 'string' ? parseOrRaw(answer) : answer;
  }

  // The native store refuses a whole trade list over its size limit with
  // this text; the pages tell the trader so in plain words. The rejection
  // itself stays the command's own text.
  function isTooLarge(e) {
    return !!e && /trades payload too large/.test(errorText(e));
  }

  // A value refused for its size: over the native store's limit for one
  // value ("value too large"), or over a browser store's quota.
  function isValueTooLarge(e) {
    var text = errorText(e);
    return text === 'value too large' || /quota/i.test(text) || !!(e && e.name === 'QuotaExceededError');
  }

  function writeTradesText(text) {
    return qironInvoke('qiron_trades_replace_all', { json: text });
  }

  function sqliteSet(key, value) {
    if (key === TRADES_KEY) return writeTradesText(JSON.stringify(value));
    return qironInvoke('qiron_db_set', { key: String(key), value: toText(value) });
  }

  function sqliteRemove(key) {
    if (key === TRADES_KEY) return qironInvoke('qiron_trades_replace_all', { json: '[]' });
    return qironInvoke('qiron_db_remove', { key: String(key) });
  }

  // A read that throws (storage refused to the page, a broken profile) is a
  // failure, as on the other backends: taken for an absent value, it would
  // have a backup push write an index of its new entry alone and prune the
  // backups the index named.
  function lsGet(key) {
    var text = window.localStorage.getItem(key);
    if (text === null || text === undefined) return null;
    return parseOrRaw(text);
  }

  function lsSet(key, value) {
    window.localStorage.setItem(key, toText(value));
  }

  function lsRemove(key) {
    window.localStorage.removeItem(key);
  }

  async function rawGet(key) {
    if (storageBackend === 'sqlite') return sqliteGet(key);
    if (storageBackend === 'indexedDB') return idbGet(key);
    return lsGet(key);
  }

  async function rawSet(key, value) {
    requireTradeList(key, value);
    if (storageBackend === 'sqlite') { await sqliteSet(key, value); return; }
    if (storageBackend === 'indexedDB') { await idbSet(key, value); return; }
    lsSet(key, value);
  }

  async function rawRemove(key) {
    if (storageBackend === 'sqlite') { await sqliteRemove(key); return; }
    if (storageBackend === 'indexedDB') { await idbRemove(key); return; }
    lsRemove(key);
  }

  // A text stored and read back exactly as it is, never parsed: for texts
  // that are no JSON of their own (a piece of a longer one). A read failure
  // rejects on every backend, localStorage too: a piece that could not be
  // read is not a piece that is missing. A value that is not a text reads
  // as null.
  async function rawSetText(key, text) {
    if (storageBackend === 'sqlite') { await qironInvoke('qiron_db_set', { key: String(key), value: text }); return; }
    if (storageBackend === 'indexedDB') { await idbSet(key, text); return; }
    window.localStorage.setItem(key, text);
  }

  async function rawGetText(key) {
    var v;
    if (storageBackend === 'sqlite') {
      v = await sqliteAnswer(key);
    } else if (storageBackend === 'indexedDB') {
      v = await idbGet(key);
    } else {
      v = window.localStorage.getItem(key);
    }
    return typeof v === 'string' ? v : null;
  }

  // Every stored key of the current backend, the layer's own included.
  async function rawKeys() {
    if (storageBackend === 'sqlite') return qironInvoke('qiron_db_keys', {});
    if (storageBackend === 'indexedDB') {
      return idbRun('readonly', function (store, setResult, fail) {
        var req = store.getAllKeys();
        req.onsuccess = function () { setResult(Array.from(req.result || [])); };
        req.onerror = function () { fail(req.error || new Error('IndexedDB read failed')); };
      });
    }
    var keys = [];
    for (var i = 0; i < window.localStorage.length; i++) keys.push(window.localStorage.key(i));
    return keys;
  }

  // ---- probe and start-up ------------------------------------------------

  function textOrNull(v) {
    return typeof v === 'string' && v !== '' ? v : null;
  }

  // The restarts of the page's view in this run, when there were any.
  function viewRestarts(v) {
    if (!isRecord(v) || !(Number(v.restarts) > 0)) return null;
    return { restarts: Number(v.restarts), cause: textOrNull(v.cause) };
  }

  // What the native core says of its store. A core that cannot say is
  // taken at its ping's word: "ok|:memory:" for the stand-in, else the file.
  async function readNativeStatus(ping) {
    try {
      var s = await qironInvoke('qiron_db_status', {});
      if (isRecord(s) && NATIVE_MODES.indexOf(s.mode) >= 0) {
        return { mode: s.mode, path: textOrNull(s.path), reason: textOrNull(s.reason),
          lock: textOrNull(s.lock), view: viewRestarts(s.view) };
      }
      console.warn('[QIRON] sqlite status unexpected:', s);
    } catch (e) {
      console.warn('[QIRON] sqlite status unavailable', errorText(e));
    }
    var rest = String(ping).slice(3);
    return rest === ':memory:' ? { mode: 'memory', path: null, reason: null, lock: null, view: null }
      : { mode: 'file', path: textOrNull(rest), reason: null, lock: null, view: null };
  }

  async function probeNative() {
    var answer;
    try {
      answer = await qironInvoke('qiron_db_ping', {});
    } catch (e) {
      console.warn('[QIRON] SQLite probe failed, falling back', errorText(e));
      return false;
    }
    console.log('[QIRON] sqlite ping:', answer);
    if (answer === null || answer === undefined || String(answer).indexOf('ok') !== 0) {
      console.warn('[QIRON] SQLite ping unexpected:', answer);
      return false;
    }
    nativeStore = await readNativeStatus(answer);
    if (nativeStore.mode !== 'file') {
      console.warn('[QIRON] sqlite store is ' + nativeStore.mode + ':', nativeStore.reason, nativeStore.path);
    }
    try {
      await qironInvoke('qiron_db_set', { key: PROBE_KEY, value: '1' });
      var read = await qironInvoke('qiron_db_get', { key: PROBE_KEY });
      await qironInvoke('qiron_db_remove', { key: PROBE_KEY });
      console.log('[QIRON] sqlite probe rw:', read);
    } catch (e) {
      console.warn('[QIRON] sqlite rw probe skipped', e);
    }
    return true;
  }

  async function probeIDB() {
    try {
      await openIDB().then(function (db) { db.close(); });
      await idbSet(PROBE_KEY, '1');
      await idbRemove(PROBE_KEY);
      return true;
    } catch (e) {
      return false;
    }
  }

  async function probeStorage() {
    if (isDesktopShell() && await probeNative()) {
      storageBackend = 'sqlite';
      console.log('[QIRON] storage backend: sqlite');
      return storageBackend;
    }
    storageBackend = (await probeIDB()) ? 'indexedDB' : 'localStorage';
    return storageBackend;
  }

  // Older browser previews kept their data in localStorage; copy what
  // IndexedDB does not have yet. The localStorage items stay in place.
  async function copyLocalStorageToIdb() {
    for (var i = 0; i < ALL_DATA_KEYS.length; i++) {
      var key = ALL_DATA_KEYS[i];
      var existing = await idbGet(key);
      if (existing !== null && existing !== undefined) continue;
      var text;
      try { text = window.localStorage.getItem(key); } catch (e) { text = null; }
      if (text === null || text === undefined) continue;
      try {
        await idbSet(key, JSON.parse(text));
      } catch (e) {
        await idbSet(key, text);
      }
    }
  }

  function migrationId(trade) {
    var seed = !isBlank(trade.ticket) ? trade.ticket
      : !isBlank(trade.positionId) ? trade.positionId : Math.random();
    return 'mig-' + String(seed).replace(/[^A-Za-z0-9_]/g, '') + '-' + Date.now();
  }

  function migrateTradeV2toV3(trade) {
    if (!isRecord(trade)) return trade;
    var domain = window.QironDomain;
    if (domain && typeof domain.normalizeTrade === 'function') {
      try {
        var input = isBlank(trade.id) ? Object.assign({}, trade, { id: migrationId(trade) }) : trade;
        return domain.normalizeTrade(
          input,
          !isBlank(trade.accountId) ? trade.accountId : DEFAULT_ACCOUNT_ID,
          trade.timeZone || trade.timezone || 'UTC');
      } catch (e) {
        // fall through to the local upgrade
      }
    }
    var t = Object.assign({}, trade);
    t.modelVersion = 3;
    if (isBlank(t.id)) t.id = migrationId(trade);
    t.accountId = !isBlank(t.accountId) ? String(t.accountId) : DEFAULT_ACCOUNT_ID;
    if (!isRecord(t.customValues)) t.customValues = {};
    t.commission = finiteOr(t.commission, 0);
    t.swap = finiteOr(t.swap, 0);
    if (t.grossPnl === undefined && t.profit !== undefined) t.grossPnl = finiteOr(t.profit, 0);
    if (t.grossPnl === undefined) t.grossPnl = 0;
    // The net rule is the domain core's metric alone. Without the core a
    // missing net stays missing rather than formed a second way; the next
    // start that has the core finds it missing and stores it.
    if (t.netPnl === undefined && domain && typeof domain.netPnl === 'function') t.netPnl = domain.netPnl(t);
    if (t.timeZone === undefined && t.timezone === undefined) t.timeZone = 'UTC';
    if (t.timeZone === undefined && t.timezone !== undefined) t.timeZone = t.timezone;
    delete t.timezone;
    return t;
  }

  // A stored figure differs from the one it should be unless both are
  // missing or both are the same number (a stored text of it counts as it).
  function figureDiffers(stored, canonical) {
    var noStored = stored === undefined || stored === null;
    var noCanonical = canonical === undefined || canonical === null;
    if (noStored || noCanonical) return noStored !== noCanonical;
    var a = Number(stored), b = Number(canonical);
    return a !== b && !(Number.isNaN(a) && Number.isNaN(b));
  }

  // The derived figures a normalised trade carries, stored against `fresh`.
  function figuresDiffer(stored, fresh) {
    return figureDiffers(stored.grossPnl, fresh.grossPnl) || figureDiffers(stored.netPnl, fresh.netPnl) ||
      figureDiffers(stored.grossR, fresh.grossR) || figureDiffers(stored.netR, fresh.netR);
  }

  function tradeNeedsWork(t) {
    if (!isRecord(t)) return true;
    if (t.modelVersion !== 3) return true;
    if (isBlank(t.accountId) || isBlank(t.id)) return true;
    if (!isBlank(t.timezone)) return true;
    var domain = window.QironDomain;
    if (!domain || typeof domain.normalizeTrade !== 'function') return false;
    var n;
    try {
      n = domain.normalizeTrade(t, t.accountId, t.timeZone || 'UTC');
    } catch (e) {
      return true;
    }
    return figuresDiffer(t, n);
  }

  // Whatever made a trade need work is what the repair changes, and a
  // changed list is stored: a repair kept in memory alone would be done
  // again at every start, and the native table's copy of the net result
  // would keep the stale one.
  function repairChanged(before, after) {
    if (!isRecord(before) || !isRecord(after)) return true;
    if (before.modelVersion !== after.modelVersion) return true;
    if (String(before.accountId) !== String(after.accountId)) return true;
    if (String(before.id) !== String(after.id)) return true;
    if (before.timezone !== undefined && after.timezone === undefined) return true;
    return figuresDiffer(before, after);
  }

  async function migrateTradesV2toV3() {
    var trades = await rawGet(TRADES_KEY);
    if (!Array.isArray(trades) || trades.length === 0) return;
    var needs = false;
    for (var i = 0; i < trades.length && !needs; i++) needs = tradeNeedsWork(trades[i]);
    if (!needs) return;
    var changed = false;
    var out = trades.map(function (t) {
      var u = migrateTradeV2toV3(t);
      if (!changed && repairChanged(t, u)) changed = true;
      return u;
    });
    if (!changed) return;
    await rawSet(TRADES_KEY, out);
    console.log('[QIRON] migrated trades -> modelVersion=3, count=' + out.length);
  }

  async function ensureSchema() {
    try {
      var version = toVersion(await rawGet(SCHEMA_KEY));
      var registry = window.QironMigrations;
      if (registry && typeof registry.migrate === 'function' && version < SCHEMA_VERSION) {
        var record = {};
        for (var i = 0; i < ALL_DATA_KEYS.length; i++) {
          var v = await rawGet(ALL_DATA_KEYS[i]);
          if (v !== null && v !== undefined) record[ALL_DATA_KEYS[i]] = v;
        }
        var migrated = registry.migrate(record, version, SCHEMA_VERSION);
        var keys = Object.keys(migrated || {});
        for (var j = 0; j < keys.length; j++) {
          var key = keys[j];
          if (ALL_DATA_KEYS.indexOf(key) < 0) continue;
          if (migrated[key] === undefined || migrated[key] === null) continue;
          await rawSet(key, migrated[key]);
        }
        await rawSet(SCHEMA_KEY, SCHEMA_VERSION);
        console.log('[QIRON] migration framework applied', version, '->', SCHEMA_VERSION);
        await migrateTradesV2toV3();
        return;
      }
      // The steps below version 3 belong to the registry alone. Without it
      // the repair pass still gives every trade an id, an account and the
      // current model, keeping every field it had; the stored version stays
      // as it was, so that a start with the registry still runs its steps.
      await migrateTradesV2toV3();
    } catch (e) {
      console.error('[QIRON] schema migration failed — startup blocked', e);
      throw e;
    }
  }

  async function initStorage() {
    try {
      await probeStorage();
      if (storageBackend === 'indexedDB') {
        try {
          await copyLocalStorageToIdb();
        } catch (e) {
          console.error('[QIRON] localStorage → IndexedDB migration failed — startup blocked', e);
          throw e;
        }
      }
      // A read-only journal is shown as it is stored: the schema check's
      // writes would only fail and stop the start-up that lets it be read.
      if (nativeStore && nativeStore.mode === 'readOnly') {
        console.warn('[QIRON] journal is read-only; the stored data schema is left as it is');
      } else {
        await ensureSchema();
      }
    } catch (e) {
      startupError = e;
      console.error('[QIRON] storage init error', e);
      throw e;
    }
    console.log('[QIRON] storage backend:', storageBackend);
    if (storageBackend === 'sqlite') {
      try {
        console.log('[QIRON] sqlite trades table count:', await qironInvoke('qiron_trades_count', {}));
      } catch (e) {
        // the count is informational only
      }
    }
    return storageBackend;
  }

  // ---- backups -----------------------------------------------------------

  async function exportAll() {
    var envelope = {
      schemaVersion: SCHEMA_VERSION,
      dataModelVersion: SCHEMA_VERSION,
      exportedAt: new Date().toISOString(),
      app: 'QIRON',
      keys: {},
    };
    for (var i = 0; i < ALL_DATA_KEYS.length; i++) {
      var v = await rawGet(ALL_DATA_KEYS[i]);
      if (v !== null && v !== undefined) envelope.keys[ALL_DATA_KEYS[i]] = v;
    }
    return envelope;
  }

  function fail(message) {
    throw new Error(message);
  }

  function validateBackupPayload(payload) {
    if (!isRecord(payload)) fail(MSG.invalid);
    var isEnvelope = isRecord(payload.keys);
    var keyRecord = isEnvelope ? payload.keys : payload;
    if (isEnvelope && payload.app !== undefined && payload.app !== '' &&
        String(payload.app).toUpperCase() !== 'QIRON') {
      fail(MSG.notOurs);
    }
    var version = isEnvelope ? Number(payload.schemaVersion) : 0;
    if (!Number.isFinite(version)) fail(MSG.badVersion);
    version = Math.floor(version);
    if (version < 0) fail(MSG.badVersion);
    if (version > SCHEMA_VERSION) fail(MSG.newer);
    var unknown = Object.keys(keyRecord).filter(function (k) {
      return ALL_DATA_KEYS.indexOf(k) < 0 && ENVELOPE_FIELDS.indexOf(k) < 0;
    });
    if (unknown.length) fail(MSG.unknownKeys + unknown.slice(0, 5).join(', '));
    var present = ALL_DATA_KEYS.filter(function (k) { return keyRecord[k] !== undefined; });
    if (!present.length) fail(MSG.noData);
    for (var i = 0; i < LIST_KEYS.length; i++) {
      var lk = LIST_KEYS[i];
      if (keyRecord[lk] !== undefined && !Array.isArray(keyRecord[lk])) fail(MSG[lk]);
    }
    if (keyRecord.riskGoals !== undefined && typeof keyRecord.riskGoals !== 'object') fail(MSG.riskGoals);

    var record = {};
    present.forEach(function (k) { record[k] = keyRecord[k]; });
    var registry = window.QironMigrations;
    var result = record;
    if (version < SCHEMA_VERSION && registry && typeof registry.migrate === 'function') {
      result = registry.migrate(record, version, SCHEMA_VERSION);
    } else {
      result = Object.assign({}, record);
    }
    delete result.schemaVersion;
    delete result.dataModelVersion;

    var domain = window.QironDomain;
    if (Array.isArray(result.trades) && domain && typeof domain.normalizeTrade === 'function') {
      var stamp = Date.now();
      result.trades = result.trades.map(function (el, index) {
        var t = isRecord(el) ? Object.assign({}, el) : {};
        if (isBlank(t.id)) t.id = 'backup-' + index + '-' + stamp;
        return domain.normalizeTrade(
          t,
          !isBlank(t.accountId) ? String(t.accountId) : DEFAULT_ACCOUNT_ID,
          t.timeZone || t.timezone || 'UTC');
      });
    }
    return result;
  }

  function identityTexts(trade) {
    var prefix = (!isBlank(trade.accountId) ? String(trade.accountId) : DEFAULT_ACCOUNT_ID) + '::';
    var keysOf = window.tradeImportIdentityKeys;
    if (typeof keysOf === 'function') {
      var keys;
      try { keys = keysOf(trade); } catch (e) { keys = null; }
      if (Array.isArray(keys)) return keys.map(function (k) { return prefix + k; });
    }
    return [prefix + 'id:' + String(trade.id)];
  }

  // Backup trades that the journal does not know yet, in backup order, then
  // the whole stored list: a merge never changes or removes a stored trade.
  function mergeTrades(stored, incoming) {
    var base = Array.isArray(stored) ? stored : [];
    var seen = new Set();
    base.forEach(function (t) {
      if (isRecord(t)) identityTexts(t).forEach(function (k) { seen.add(k); });
    });
    var taken = [];
    (Array.isArray(incoming) ? incoming : []).forEach(function (t) {
      if (!isRecord(t) || isBlank(t.id)) return;
      var ids = identityTexts(t);
      for (var i = 0; i < ids.length; i++) if (seen.has(ids[i])) return;
      ids.forEach(function (k) { seen.add(k); });
      taken.push(t);
    });
    return taken.concat(base);
  }

  function idbImport(entries, mergeIncoming) {
    return idbRun('readwrite', function (store, setResult, failTx) {
      entries.forEach(function (e) {
        if (e[0] !== TRADES_KEY || !mergeIncoming) store.put(e[1], e[0]);
      });
      if (!mergeIncoming) return;
      var req = store.get(TRADES_KEY);
      req.onsuccess = function () {
        try {
          store.put(mergeTrades(req.result, mergeIncoming.trades), TRADES_KEY);
        } catch (e) {
          failTx(e);
        }
      };
      req.onerror = function () { failTx(req.error || new Error('Failed to read existing trades')); };
    });
  }

  async function importAll(payload, options) {
    var merge = !!(options && options.merge);
    var data = validateBackupPayload(payload);
    var hasTrades = data.trades !== undefined;
    if (hasTrades) requireTradeList(TRADES_KEY, data.trades);
    var mergeTradesList = merge && hasTrades;
    var entries = [];

    if (storageBackend === 'indexedDB') {
      ALL_DATA_KEYS.forEach(function (k) { if (data[k] !== undefined) entries.push([k, data[k]]); });
      await idbImport(entries, mergeTradesList ? { trades: data.trades } : null);
      await idbSet(SCHEMA_KEY, SCHEMA_VERSION);
      await idbSet(SCHEMA_KEY, SCHEMA_VERSION);
      return true;
    }

    var merged = null;
    if (mergeTradesList) merged = mergeTrades(await rawGet(TRADES_KEY), data.trades);
    ALL_DATA_KEYS.forEach(function (k) {
      if (data[k] === undefined) return;
      entries.push([k, k === TRADES_KEY && mergeTradesList ? merged : data[k]]);
    });
    entries.push([SCHEMA_KEY, SCHEMA_VERSION]);

    if (storageBackend === 'sqlite') {
      var rest = entries;
      if (hasTrades) {
        await writeTradesText(JSON.stringify(entries[0][1]));
        rest = entries.slice(1);
      }
      await qironInvoke('qiron_db_set_batch', {
        entries: rest.map(function (e) { return { key: e[0], value: toText(e[1]) }; }),
      });
    } else {
      for (var i = 0; i < entries.length; i++) lsSet(entries[i][0], entries[i][1]);
    }
    await rawSet(SCHEMA_KEY, SCHEMA_VERSION);
    return true;
  }

  async function clearAll() {
    for (var i = 0; i < ALL_DATA_KEYS.length; i++) await rawRemove(ALL_DATA_KEYS[i]);
    await rawSet(SCHEMA_KEY, SCHEMA_VERSION);
  }

  // ---- automatic backups -------------------------------------------------
  //
  // Each backup's envelope is stored apart from the others, under keys of
  // its own; "__auto_backups" holds only the index: { id, at, reason, size }
  // per backup, newest first, with `parts` beside them when the backup takes
  // more than one value. A journal's export may come close to the native
  // store's limit for one value, so ten of them in one value would stop the
  // backups long before the journal stops fitting. Earlier versions kept the
  // envelopes inside the index entries (`data`); such entries are still read
  // and are moved to their own keys by the next push.
  //
  // An export that fits one value is stored whole under backupDataKey(id),
  // as it always was. A larger one (the trade list alone may be twice the
  // limit) is cut into pieces of its JSON text, each within the limit in
  // UTF-8 bytes, stored under backupPartKey(id, 0..n-1); only the whole
  // text parses, so a restore needs every piece, and the index's `size`
  // (the text's length) tells a whole set from a damaged one.
  //
  // A push writes the data first and the index last, so the stored index
  // never names a backup of which any piece is missing; data that falls out
  // of the ten is removed only after the new index is written.

  var BACKUP_ID = /^ab-\d+$/;
  var BACKUP_FAILED_EVENT = 'qiron-auto-backup-failed';
  // The native store's limits, in UTF-8 bytes: one value, and the whole
  // trade list as one text ("trades payload too large"). Stored journals rely
  // on both, so neither is ever raised; the bridge reads the second.
  var VALUE_LIMIT_BYTES = 33554432;
  var TRADES_LIMIT_BYTES = 67108864;

  var pushChain = Promise.resolve();

  function backupDataKey(id) {
    return AUTO_BACKUP_KEY + ':' + id;
  }

  // The first piece keeps the whole backup's key: a set of pieces starts
  // where a backup of one value is.
  function backupPartKey(id, k) {
    return k === 0 ? backupDataKey(id) : backupDataKey(id) + ':' + (k + 1);
  }

  // The longest text a page holds (the web view's bound; other engines'
  // is lower): no push ever measured a longer one.
  var LONGEST_TEXT = 2147483647;

  function isTextLength(n) {
    return Number.isInteger(n) && n >= 0 && n <= LONGEST_TEXT;
  }

  // The most values pieceEnds cuts a text of `length` code units into: a
  // piece that is not the last ended because the next character (four bytes
  // at most) did not fit, so it holds at least VALUE_LIMIT_BYTES - 3 bytes,
  // and a code unit takes at most three.
  function mostParts(length) {
    return length <= 1 ? 1 : 1 + Math.floor(3 * (length - 1) / (VALUE_LIMIT_BYTES - 3));
  }

  // How many values the index says an entry takes: 1 when it does not say;
  // null when the entry is damaged: what it says is no whole count (null
  // included: a count past the largest number is written so), or more than
  // its `size` can need. Nothing is ever done per claimed value before this
  // check, so a count of a billion costs no more than a count of two.
  function partCount(e) {
    if (e.parts === undefined) return 1;
    if (!Number.isInteger(e.parts) || e.parts < 1) return null;
    if (e.parts > 1 && !(isTextLength(e.size) && e.parts <= mostParts(e.size))) return null;
    return e.parts;
  }

  // The keys that may hold an entry's data. For a damaged entry, every key
  // an honest push could have given it by its `size` (by the longest text
  // when that is no length either): its real pieces are among them, and
  // their number stays small whatever the entry claims.
  function backupKeysOf(e) {
    var keys = [];
    var n = partCount(e);
    if (n === null) n = mostParts(isTextLength(e.size) ? e.size : LONGEST_TEXT);
    for (var k = 0; k < n; k++) keys.push(backupPartKey(e.id, k));
    return keys;
  }

  // The UTF-8 bytes of the character at `i` of `text` as the native store
  // counts them: 4 for a surrogate pair (which takes two code units), 3 for
  // a lone surrogate (it becomes U+FFFD).
  function utf8Width(text, i) {
    var c = text.charCodeAt(i);
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      var d = text.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) return 4;
    }
    return 3;
  }

  // A text's length in the unit of the store's limits.
  function utf8Length(text) {
    var s = String(text);
    var bytes = 0;
    for (var i = 0; i < s.length;) {
      var w = utf8Width(s, i);
      bytes += w;
      i += w === 4 ? 2 : 1;
    }
    return bytes;
  }

  // Where the pieces of `text` end: each piece as long as the byte budget
  // allows, never between the two halves of a surrogate pair (the native
  // side would store each half as U+FFFD).
  function pieceEnds(text, budget) {
    var n = text.length;
    var ends = [];
    var i = 0;
    while (i < n) {
      // At most three bytes a code unit: a short enough rest fits whole,
      // uncounted, which is the whole text in the common case.
      if ((n - i) * 3 <= budget) { i = n; ends.push(n); break; }
      var bytes = 0;
      while (i < n) {
        var w = utf8Width(text, i);
        if (bytes + w > budget) break;
        bytes += w;
        i += w === 4 ? 2 : 1;
      }
      ends.push(i);
    }
    return ends.length ? ends : [0];
  }

  // Stores a backup's JSON text under its id and answers in how many
  // values. Every key is put into `written` once stored, so that a failed
  // push can take back what it wrote.
  async function writeBackupText(id, text, written) {
    var ends = pieceEnds(text, VALUE_LIMIT_BYTES);
    if (ends.length === 1) {
      await setJsonText(backupDataKey(id), text);
      written.push(backupDataKey(id));
      return 1;
    }
    var start = 0;
    for (var k = 0; k < ends.length; k++) {
      var key = backupPartKey(id, k);
      await rawSetText(key, text.slice(start, ends[k]));
      written.push(key);
      start = ends[k];
    }
    return ends.length;
  }

  // Ids as read as milliseconds go below this bound (some 31,000 years):
  // a longer id is no time of ours, and past 2^53 it would round as a
  // double, so that one past it rounds back to the same id.
  var BACKUP_ID_TIMES = 1e15;

  // "ab-" and the milliseconds now, stepped past any id of the list that is
  // that far already: two pushes in one millisecond would share an id and
  // make the older one unreachable by restore. Whatever the list holds, the
  // new id is none of its ids.
  function nextBackupId(list) {
    var taken = new Set();
    var next = Date.now();
    list.forEach(function (e) {
      if (!e || typeof e.id !== 'string') return;
      taken.add(e.id);
      var n = BACKUP_ID.test(e.id) ? Number(e.id.slice(3)) : NaN;
      if (n < BACKUP_ID_TIMES && n >= next) next = n + 1;
    });
    while (taken.has('ab-' + next)) next += 1;
    return 'ab-' + next;
  }

  // What the trader is shown of a backup.
  function indexEntry(e) {
    return { id: e.id, at: e.at, reason: e.reason, size: e.size };
  }

  // What the index keeps of a backup: the shown fields, and its count of
  // values unless that is one. A damaged entry keeps the count it claims,
  // so that it stays refused rather than passing for a backup of one value.
  function storedEntry(e, parts) {
    var out = indexEntry(e);
    if (parts !== 1) out.parts = parts;
    return out;
  }

  // The stored index as a list of records; absent or not a list is empty.
  // A failed read rejects.
  async function readBackupIndex() {
    var list = await rawGet(AUTO_BACKUP_KEY);
    return Array.isArray(list) ? list.filter(isRecord) : [];
  }

  // The trader hears of every backup that was not stored; the shell shows
  // the event. The push itself was started by a timer and has no caller to
  // tell. `step` says what failed: "read" (the journal or the backups'
  // index could not be read) or "write" (the backup could not be stored).
  function reportBackupFailure(why, step, e) {
    console.warn('auto backup failed', e);
    var text = errorText(e);
    try {
      window.dispatchEvent(new window.CustomEvent(BACKUP_FAILED_EVENT, {
        detail: { reason: why, step: step, error: text, tooLarge: isValueTooLarge(e) },
      }));
    } catch (x) {
      console.warn('[QIRON] auto backup failure not raised', x);
    }
  }

  // Best effort: a key left behind costs room, never a backup.
  async function removeQuietly(keys) {
    for (var i = 0; i < keys.length; i++) {
      try { await rawRemove(keys[i]); } catch (e) { console.warn('[QIRON] auto backup data not removed', keys[i], e); }
    }
  }

  // The index after this push: the new entry, then the stored ones, ten in
  // all. Kept entries of the earlier layout get their data written to keys
  // of their own (`written` collects them); an id that is not one of ours,
  // or one seen twice, is replaced so that every entry has a key to itself.
  async function nextIndex(entry, stored, written) {
    var next = [entry];
    var used = new Set([entry.id]);
    for (var i = 0; i < stored.length && next.length < MAX_AUTO_BACKUPS; i++) {
      var e = stored[i];
      if (e.data === undefined || e.data === null) {
        if (typeof e.id !== 'string' || used.has(e.id)) continue;
        used.add(e.id);
        next.push(storedEntry(e, e.parts === undefined ? 1 : e.parts));
        continue;
      }
      var id = typeof e.id === 'string' && BACKUP_ID.test(e.id) && !used.has(e.id)
        ? e.id : nextBackupId(next.concat(stored));
      used.add(id);
      var text = JSON.stringify(e.data);
      var parts = await writeBackupText(id, text, written);
      // A set of pieces is checked against its length at restore: that
      // must be the length of the text just written.
      next.push(storedEntry({ id: id, at: e.at, reason: e.reason, size: parts > 1 ? text.length : e.size }, parts));
    }
    return next;
  }

  async function pushOnce(reason) {
    var why = isBlank(reason) ? 'auto' : String(reason);
    var written = [];
    var step = 'read';
    var stored, next;
    try {
      var data = await exportAll();
      data.auto = true;
      data.reason = why;
      var text = JSON.stringify(data);
      var at = data.exportedAt;
      // The parsed journal is not needed past its text; let it go before
      // the text's pieces are written.
      data = null;
      stored = await readBackupIndex();
      step = 'write';
      var id = nextBackupId(stored);
      var parts = await writeBackupText(id, text, written);
      var entry = storedEntry({ id: id, at: at, reason: why, size: text.length }, parts);
      text = null;
      next = await nextIndex(entry, stored, written);
      await rawSet(AUTO_BACKUP_KEY, next);
    } catch (e) {
      await removeQuietly(written);
      reportBackupFailure(why, step, e);
      return;
    }
    await removeQuietly(await staleBackupKeys(next, stored));
  }

  // The backup data that the written index no longer names: what fell out
  // of the ten, and what an interrupted push left behind (the window closed
  // between its data and its index). A damaged entry that is still named
  // keeps every value stored under its id, whatever their number. When the
  // keys cannot be listed, the entries of the index before this push are
  // the candidates.
  async function staleBackupKeys(next, stored) {
    var kept = new Set();
    var keptUnder = [];
    next.forEach(function (e) {
      backupKeysOf(e).forEach(function (k) { kept.add(k); });
      if (partCount(e) === null) keptUnder.push(backupDataKey(e.id) + ':');
    });
    var named = function (k) {
      return kept.has(k) || keptUnder.some(function (p) { return k.indexOf(p) === 0; });
    };
    var candidates;
    try {
      candidates = (await rawKeys()).map(String).filter(function (k) { return k.indexOf(AUTO_BACKUP_KEY + ':') === 0; });
    } catch (e) {
      console.warn('[QIRON] stored keys not listed', e);
      candidates = [];
      stored.forEach(function (e) { if (typeof e.id === 'string') candidates = candidates.concat(backupKeysOf(e)); });
    }
    return candidates.filter(function (k, i) { return !named(k) && candidates.indexOf(k) === i; });
  }

  // Pushes and restores run one after another: a push may drop the very
  // entry a restore is reading, and a push taken during a restore would copy
  // a half-restored journal. The chain itself never rejects.
  function inTurn(step) {
    var run = pushChain.then(step);
    pushChain = run.catch(function () {});
    return run;
  }

  function pushAutoBackup(reason) {
    return inTurn(function () { return pushOnce(reason); });
  }

  async function listAutoBackups() {
    return (await readBackupIndex()).map(indexEntry);
  }

  // A backup's value that could not be read: said so, with the store's own
  // text beneath, and the store's failure kept as the cause.
  async function readBackupPart(read, key) {
    try {
      return await read(key);
    } catch (e) {
      var failure = new Error(MSG.backupUnreadable + '\n' + errorText(e));
      failure.cause = e;
      throw failure;
    }
  }

  // The envelope of one index entry, in whichever layout it was stored. A
  // backup of several values whose pieces are not all there, or do not make
  // up its text, is refused whole: half a journal restored over the whole
  // one would lose the rest. A damaged entry is refused before any read.
  async function readBackupData(entry) {
    if (entry.data !== undefined && entry.data !== null) return entry.data;
    var parts = partCount(entry);
    if (parts === null) throw new Error(MSG.backupIncomplete);
    if (parts === 1) return readBackupPart(rawGet, backupDataKey(entry.id));
    var pieces = [];
    for (var k = 0; k < parts; k++) {
      var piece = await readBackupPart(rawGetText, backupPartKey(entry.id, k));
      if (piece === null) break;
      pieces.push(piece);
    }
    if (pieces.length !== parts) throw new Error(MSG.backupIncomplete);
    var text = pieces.join('');
    pieces = null;
    if (text.length !== entry.size) throw new Error(MSG.backupIncomplete);
    try {
      return JSON.parse(text);
    } catch (e) {
      throw new Error(MSG.backupIncomplete);
    }
  }

  async function restoreOnce(id) {
    // An index that cannot be read names no backup either way: the backup
    // asked for is unreadable, never missing.
    var list = await readBackupPart(readBackupIndex, AUTO_BACKUP_KEY);
    var entry = null;
    for (var i = 0; i < list.length; i++) {
      if (list[i].id === id) { entry = list[i]; break; }
    }
    if (!entry) throw new Error(MSG.backupNotFound);
    var data = await readBackupData(entry);
    if (!isRecord(data)) throw new Error(MSG.backupNotFound);
    return importAll(data, { merge: false });
  }

  function restoreAutoBackup(id) {
    return inTurn(function () { return restoreOnce(id); });
  }

  // ---- the storage object -----------------------------------------------

  function readResult(v) {
    return { value: typeof v === 'string' ? v : JSON.stringify(v) };
  }

  // The whole trade list is tens of MiB: each extra trip between the list and
  // its text costs a whole parse or a whole stringify of it. The two helpers
  // below are the per-key layer's own write and read (03b-persist): they do
  // exactly what set(key, text) and parsing get(key).value do, minus those
  // trips.

  // set(key, text) for a text that JSON.stringify made of a value. Where the
  // backend keeps the value's JSON text (the native store, localStorage),
  // that is JSON.stringify(JSON.parse(text)), the text itself, so it is
  // written as it is. A text of a JSON string (stored raw, unquoted), any
  // text but a list's under "trades" (which set refuses) and IndexedDB
  // (which keeps the parsed value) take set's own path.
  async function setJsonText(key, text) {
    if (typeof text === 'string' && storageBackend !== 'indexedDB') {
      var first = text.charAt(0);
      var asIs = key === TRADES_KEY ? first === '[' : first !== '"';
      if (asIs) {
        await (key === TRADES_KEY && storageBackend === 'sqlite' ? writeTradesText(text) : rawSetText(key, text));
        return;
      }
    }
    await storage.set(key, text);
  }

  // What parsing get(key).value answers, or undefined when get answers null
  // or an empty text. Values read from the native store or localStorage are
  // fresh parses of stored JSON text, so the text between get and its
  // reader changes nothing and is skipped; IndexedDB keeps structured values
  // (a Date, say), which the trip through JSON text turns into what get's
  // readers have always received.
  async function getParsed(key) {
    var v = await rawGet(key);
    if (v === null || v === undefined) return undefined;
    if (typeof v === 'string') return v === '' ? undefined : parseOrRaw(v);
    if (storageBackend !== 'indexedDB') return v;
    var text = JSON.stringify(v);
    return typeof text === 'string' ? JSON.parse(text) : undefined;
  }

  var readyPromise = initStorage();
  // Nobody may be waiting yet; the failure is kept for health() and ready().
  readyPromise.catch(function () {});

  var storage = {
    VALUE_LIMIT_BYTES: VALUE_LIMIT_BYTES,
    TRADES_LIMIT_BYTES: TRADES_LIMIT_BYTES,
    isTooLarge: isTooLarge,
    isValueTooLarge: isValueTooLarge,
    utf8Length: utf8Length,
    backend: function () { return storageBackend; },
    ready: function () { return readyPromise; },
    // `store` tells the native store's outcome ("file", "readOnly" or
    // "memory"; null on the browser backends) with its `path` and
    // `reason`; a store that is not in full use reports its reason as the
    // error even while the start-up chain is fine. Beside it the native
    // core's other conditions: `lock`, why the data folder is not guarded
    // against a second copy, and `view`, the restarts of the page's view
    // ({ restarts, cause }); null when there is nothing to tell.
    health: function () {
      var native = storageBackend === 'sqlite' ? nativeStore : null;
      var label = (native && NATIVE_LABELS[native.mode]) || LABELS[storageBackend] || LABELS.localStorage;
      var error = startupError !== null ? errorText(startupError)
        : native && native.mode !== 'file' ? native.reason || label.en : null;
      return {
        backend: storageBackend,
        ready: startupError === null,
        error: error,
        labelFa: label.fa,
        labelEn: label.en,
        store: native ? native.mode : null,
        path: native ? native.path : null,
        reason: native ? native.reason : null,
        lock: native ? native.lock : null,
        view: native ? native.view : null,
      };
    },
    set: async function (key, value) {
      var v = typeof value === 'string' ? parseOrRaw(value) : value;
      await rawSet(key, v);
    },
    get: async function (key) {
      if (storageBackend === 'sqlite' && key === TRADES_KEY) {
        var list = await sqliteTrades();
        return list.text !== null ? { value: list.text } : readResult(list.value);
      }
      var v = await rawGet(key);
      if (v === null || v === undefined) return null;
      return readResult(v);
    },
    setJsonText: setJsonText,
    getParsed: getParsed,
    remove: async function (key) {
      await rawRemove(key);
    },
    exportAll: exportAll,
    importAll: importAll,
    clearAll: clearAll,
    pushAutoBackup: pushAutoBackup,
    listAutoBackups: listAutoBackups,
    restoreAutoBackup: restoreAutoBackup,
  };

  window.storage = storage;
  window.QironBackupValidation = validateBackupPayload;
  window.qironInvoke = qironInvoke;
  window.isDesktopShell = isDesktopShell;
  window.DEFAULT_ACCOUNTS = DEFAULT_ACCOUNTS;
  window.ACCOUNTS_KEY = ACCOUNTS_KEY;
  window.ALL_DATA_KEYS = ALL_DATA_KEYS;
  window.DB_NAME = DB_NAME;
  window.DB_VERSION = DB_VERSION;
  window.STORE_NAME = STORE_NAME;
  window.SCHEMA_VERSION = SCHEMA_VERSION;
  window.SCHEMA_KEY = SCHEMA_KEY;
  window.AUTO_BACKUP_KEY = AUTO_BACKUP_KEY;
  window.MAX_AUTO_BACKUPS = MAX_AUTO_BACKUPS;
})();
