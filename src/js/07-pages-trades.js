// The trades page (`TradesPage`, props { accountFilter }: "all" or an account
// id): the import menu with the MetaTrader bridge's manual synchronisation
// and its auto-sync dialog, the import account dialog, the import banner, the
// common finish of every import (tagging, risk snapshots and alerts, the
// duplicate check, the save) and the list of the trades that arrived.
//
// The page keeps its own copy of every trade of every account, in step with
// QironStore: it re-reads the store on each of the store's trade changes and
// on "qiron-trades-changed", and only when the store's revision moved, so
// that one write (which raises both) costs one re-read. The async flows below
// read the page's state through a controller that mirrors it synchronously,
// because a flow that awaits must see what the previous step set, not what
// the last render saw.
(function () {
  'use strict';

  var BRIDGE_FILE = 'mt-ea-bridge.jsonl';
  var DEFAULT_ACCOUNT_ID = 'acc-default';
  var DEFAULT_MINUTES = 5;
  var DEFAULT_INBOX_FOLDER = 'Common\\Files\\QIRON';
  var SAVE_FAILED_KEY = 'trades.importSaveFailed';
  var ROW_HEIGHT = 40;
  var OVERSCAN = 10;
  var FALLBACK_VIEW_HEIGHT = 640;
  var ALERT_ROWS = 20;

  function U() { return window.QironUi; }
  function h() { return U().h.apply(null, arguments); }
  function tr(en, fa) { return U().tr(en, fa); }

  function warn(what, e) {
    try { console.warn('[QIRON] ' + what + ':', e); } catch (ignored) { /* no console */ }
  }

  // Absent, or a text of white space only: what a form field left empty gives.
  function isEmptyTrimmed(v) {
    return v === undefined || v === null || String(v).trim() === '';
  }

  function isTooLarge(e) {
    var s = window.storage;
    return !!(s && typeof s.isTooLarge === 'function' && s.isTooLarge(e));
  }
  function text(v) {
    return v === undefined || v === null ? '' : String(v);
  }

  function errorMessage(e) {
    if (e && typeof e === 'object' && typeof e.message === 'string') return e.message;
    return String(e);
  }

  function store() {
    var s = window.QironStore;
    return s && typeof s === 'object' ? s : null;
  }

  function bridge() {
    var b = window.QironMtEaSync;
    return b && typeof b === 'object' ? b : null;
  }

  function storeTrades() {
    var s = store();
    try { return s && typeof s.getTrades === 'function' ? s.getTrades('all') : []; } catch (e) { return []; }
  }

  function storeRevision() {
    var s = store();
    try {
      if (s && typeof s.getRevision === 'function') return s.getRevision();
      if (s && typeof s.getState === 'function') return s.getState().revision;
    } catch (e) { /* no revision: every event re-reads */ }
    return null;
  }

  function defaultAccounts() {
    var seed = window.DEFAULT_ACCOUNTS;
    return Array.isArray(seed) ? JSON.parse(JSON.stringify(seed)) : [{ id: DEFAULT_ACCOUNT_ID, name: 'Account' }];
  }

  function normalizeAccounts(list) {
    var fn = window.normalizeAccount;
    return list.map(function (a) {
      try { return typeof fn === 'function' ? fn(a) : a; } catch (e) { return a; }
    });
  }

  function storeAccounts() {
    var s = store();
    var list = [];
    try { if (s && typeof s.getAccounts === 'function') list = s.getAccounts(); } catch (e) { list = []; }
    return Array.isArray(list) ? list : [];
  }

  function accountLabel(accounts, id) {
    for (var i = 0; i < accounts.length; i++) {
      var a = accounts[i];
      if (a && String(a.id) === String(id)) return isEmptyTrimmed(a.name) ? String(a.id) : String(a.name);
    }
    return String(id);
  }

  function hasAccount(accounts, id) {
    if (isEmptyTrimmed(id)) return false;
    return accounts.some(function (a) { return a && String(a.id) === String(id); });
  }

  function dispatch(name, detail) {
    try { window.dispatchEvent(new window.CustomEvent(name, { detail: detail })); } catch (e) { warn(name + ' not raised', e); }
  }

  // ---- time order -----------------------------------------------------------

  var ISO_MINUTE = /^\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}/;

  // A text that orders as the time does: YYYY-MM-DDTHH:MM[:SS]; empty when
  // the trade has no time.
  function timeKey(value) {
    if (isEmptyTrimmed(value)) return '';
    var s = String(value).trim();
    if (ISO_MINUTE.test(s)) return s.charAt(10) === 'T' ? s : s.slice(0, 10) + 'T' + s.slice(11);
    var parse = window.parseAnyDate;
    return typeof parse === 'function' ? String(parse(s)) : s;
  }

  // Newest first by the key; trades without a time go last, in their order.
  function newestFirst(list, keyOf) {
    var keyed = new Array(list.length);
    for (var i = 0; i < list.length; i++) keyed[i] = { t: list[i], k: keyOf(list[i]) };
    keyed.sort(function (a, b) { return a.k < b.k ? 1 : a.k > b.k ? -1 : 0; });
    var out = new Array(keyed.length);
    for (var j = 0; j < keyed.length; j++) out[j] = keyed[j].t;
    return out;
  }

  function entryKey(t) { return t ? timeKey(t.entryTime) : ''; }
  function listKey(t) { return t ? timeKey(!isEmptyTrimmed(t.exitTime) ? t.exitTime : t.entryTime) : ''; }

  // ---- the import finish: identity, risk ----------------------------------

  function identityKeys(t) {
    var fn = window.tradeImportIdentityKeys;
    if (typeof fn === 'function') return fn(t);
    return t && !isEmptyTrimmed(t.id) ? ['aid:' + text(t.accountId) + ':' + String(t.id).trim()] : [];
  }

  function knownKeySet(list) {
    var set = new Set();
    for (var i = 0; i < list.length; i++) {
      var keys = identityKeys(list[i]);
      for (var j = 0; j < keys.length; j++) set.add(keys[j]);
    }
    return set;
  }

  function isKnown(set, keys) {
    for (var i = 0; i < keys.length; i++) if (set.has(keys[i])) return true;
    return false;
  }

  var idSeq = 0;
  function newTradeId() {
    idSeq += 1;
    return 'tr-' + Date.now() + '-' + idSeq + '-' + Math.floor(Math.random() * 10000);
  }

  // The limits a risk snapshot is held against: the account's maximum risk
  // per trade, and the per-trade limits of its risk goals (a percent of the
  // initial balance, a money amount), when it has them.
  function positiveNumber(v) {
    var n = typeof v === 'number' ? v : parseFloat(v);
    return Number.isFinite(n) && n > 0 ? n : null;
  }

  function goalBreach(account, snap) {
    var goals = account && account.riskGoals;
    if (!goals || typeof goals !== 'object') return null;
    var pct = positiveNumber(goals.maxRiskPerTradePercent);
    if (pct !== null && snap.riskPercent !== null && snap.riskPercent > pct) return { kind: 'percent', limit: pct };
    var amount = positiveNumber(goals.maxRiskPerTradeAmount);
    if (amount !== null && snap.riskAmount > amount) return { kind: 'amount', limit: amount };
    return null;
  }

  // One row of an alert: symbol, entry time, the money at risk (its percent)
  // and the limit it passed; a left-to-right run in both languages.
  function alertLine(row, snap, limitText) {
    var when = timeKey(row.entryTime).replace('T', ' ').slice(0, 16);
    var pct = snap.riskPercent !== null ? U().formatNumber(snap.riskPercent, 2) + '%' : '';
    var amount = U().formatNumber(snap.riskAmount, 2);
    return [text(row.symbol), when, amount + (pct ? ' (' + pct + ')' : ''), '> ' + limitText].join(' · ');
  }

  function riskAlerts(over, broken) {
    var kinds = [
      [over, tr('Risk limit exceeded', 'عبور از حد ریسک حساب'), tr(
        ' imported trade(s) risk more than their account\'s maximum risk per trade:',
        ' معامله‌ی ایمپورت‌شده بیش از حداکثر ریسک هر معامله‌ی حسابشان ریسک کرده‌اند:')],
      [broken, tr('Risk goal broken', 'نقض هدف ریسک'), tr(
        ' imported trade(s) break the per-trade limit of their account\'s risk goals:',
        ' معامله‌ی ایمپورت‌شده حد هر معامله در اهداف ریسک حسابشان را رعایت نکرده‌اند:')],
    ];
    return kinds.filter(function (k) { return k[0].length; }).map(function (k) {
      var more = k[0].length - ALERT_ROWS;
      return {
        title: k[1],
        intro: k[0].length + k[2],
        lines: k[0].slice(0, ALERT_ROWS),
        more: more > 0 ? tr('… and ' + more + ' more.', '… و ' + more + ' مورد دیگر.') : '',
      };
    });
  }

  async function loadSymbols() {
    try {
      if (typeof window.loadKey !== 'function') return [];
      var v = await window.loadKey('symbolDefs');
      return Array.isArray(v) ? v : [];
    } catch (e) {
      warn('symbol table not read; no risk snapshots', e);
      return [];
    }
  }

  function normalizeRow(row) {
    var fn = window.normalizeTradeRecord;
    if (typeof fn !== 'function') return row;
    try { return fn(row, row.accountId); } catch (e) { return row; }
  }

  // The unreadable inbox files the page last told of, for the whole session:
  // an automatic cycle names them in each of its events.
  var toldUnreadable = { key: '' };

  function unreadableKey(files) {
    return (Array.isArray(files) ? files : []).map(function (f) {
      return text(f && f.name) + '\u0000' + text(f && f.error);
    }).join('\u0001');
  }

  // ---- the controller ---------------------------------------------------------

  // One per mounted page. `cur` mirrors the page's state as the setters left
  // it; the React state is what renders.
  function createController(set) {
    var cur = {
      trades: storeTrades(),
      revision: storeRevision(),
      accounts: (function () {
        var list = storeAccounts();
        return normalizeAccounts(list.length ? list : defaultAccounts());
      })(),
      importAccountId: '',
      importMsg: null,
      importing: false,
      autoSync: null,
    };
    var c = { cur: cur, set: set };

    c.setTrades = function (list) {
      cur.trades = Array.isArray(list) ? list : [];
      set.trades(cur.trades);
    };
    c.setAccounts = function (list) {
      cur.accounts = Array.isArray(list) ? list : [];
      set.accounts(cur.accounts);
    };
    c.setImportAccountId = function (id) {
      cur.importAccountId = isEmptyTrimmed(id) ? '' : String(id);
      set.importAccountId(cur.importAccountId);
    };
    c.setImportMsg = function (msg) {
      cur.importMsg = msg && typeof msg === 'object' ? msg : null;
      set.importMsg(cur.importMsg);
    };
    c.setImporting = function (flag) {
      cur.importing = !!flag;
      set.importing(cur.importing);
    };
    c.setImportMenuOpen = function (flag) { set.importMenuOpen(!!flag); };
    c.setImportDialogOpen = function (flag) { set.importDialogOpen(!!flag); };
    c.showAlerts = function (list) {
      if (list.length) set.alerts(function (queue) { return queue.concat(list); });
    };
    c.setAutoSync = function (state) {
      cur.autoSync = state;
      set.autoSync(state);
    };

    // Follows the store: trades when its revision moved, accounts on each of
    // its account changes (the settings page saves them there).
    c.pullTrades = function () {
      var rev = storeRevision();
      if (rev !== null && rev === cur.revision) return;
      cur.revision = rev;
      c.setTrades(storeTrades());
    };
    c.pullAccounts = function () {
      var list = storeAccounts();
      if (!list.length) return;
      c.setAccounts(normalizeAccounts(list));
    };

    c.reloadAccountsList = async function () {
      try {
        var list = storeAccounts();
        if (!list.length) {
          var svc = window.QironServices;
          if (svc && svc.accounts && typeof svc.accounts.list === 'function') {
            try { list = await svc.accounts.list(); } catch (e) { warn('accounts not read from the services', e); list = []; }
          }
        }
        if ((!Array.isArray(list) || !list.length) && typeof window.loadKey === 'function') {
          list = await window.loadKey('accounts');
        }
        if (!Array.isArray(list) || !list.length) list = defaultAccounts();
        list = normalizeAccounts(list);
        var s = store();
        if (s && typeof s.setAccounts === 'function') s.setAccounts(list);
        c.setAccounts(list);
        if (!hasAccount(list, cur.importAccountId)) c.setImportAccountId(list[0] ? list[0].id : '');
        dispatch('qiron-accounts-changed', { reason: 'reloadAccountsList' });
        return list;
      } catch (e) {
        warn('account list not reloaded', e);
        return cur.accounts;
      }
    };

    // Why the last whole-list save failed, for its banner. A list refused
    // for its size is refused by every way alike, so the next way is not
    // tried with the same tens of MiB.
    var lastSaveError = null;

    c.persistTradesList = async function (list) {
      var arr = Array.isArray(list) ? list : [];
      var s = store();
      lastSaveError = null;
      if (s && typeof s.replaceAllTrades === 'function') {
        try { await s.replaceAllTrades(arr); return true; } catch (e) {
          warn('trade list not saved through the store', e);
          lastSaveError = e;
          if (isTooLarge(e)) return false;
        }
      }
      var svc = window.QironServices;
      if (svc && svc.trades && typeof svc.trades.replaceAll === 'function') {
        try {
          var saved = await svc.trades.replaceAll(arr);
          if (s && typeof s.setTrades === 'function') s.setTrades(Array.isArray(saved) ? saved : arr);
          return true;
        } catch (e) {
          warn('trade list not saved through the services', e);
          lastSaveError = e;
          if (isTooLarge(e)) return false;
        }
      }
      if (typeof window.persistKey === 'function') {
        try {
          if (await window.persistKey('trades', arr)) {
            if (s && typeof s.setTrades === 'function') s.setTrades(arr);
            dispatch('qiron-trades-changed', { reason: 'persistTradesList' });
            return true;
          }
          warn('trade list not saved under "trades"', 'the write failed');
        } catch (e) { warn('trade list not saved under "trades"', e); }
      }
      return false;
    };

    // Tags, snapshots and checks the rows; answers the rows that are new to
    // the page's list, with the alerts they raise.
    async function prepareRows(rows) {
      var accounts = cur.accounts;
      var byId = new Map();
      accounts.forEach(function (a) { if (a) byId.set(String(a.id), a); });
      var target = !isEmptyTrimmed(cur.importAccountId) ? cur.importAccountId
        : accounts[0] ? String(accounts[0].id) : DEFAULT_ACCOUNT_ID;
      var symbols = await loadSymbols();
      var known = knownKeySet(cur.trades);
      var fresh = [];
      var over = [];
      var broken = [];
      for (var i = 0; i < rows.length; i++) {
        var src = rows[i];
        if (!src || typeof src !== 'object') continue;
        var row = Object.assign({}, src);
        var keepsAccount = row.source === 'mt-ea' && !isEmptyTrimmed(row.mtLogin) && !isEmptyTrimmed(row.accountId);
        if (!keepsAccount) row.accountId = target;
        row.accountId = String(row.accountId);
        if (isEmptyTrimmed(row.id)) row.id = newTradeId();
        var keys = identityKeys(row);
        if (isKnown(known, keys)) continue;
        // Rows of one import that repeat each other are duplicates too.
        for (var k = 0; k < keys.length; k++) known.add(keys[k]);
        var account = byId.get(row.accountId) || null;
        var snap = window.computeRiskSnapshot ? window.computeRiskSnapshot(row, account, symbols) : null;
        if (snap) {
          row.riskAmount = snap.riskAmount;
          if (snap.riskPercent !== null) row.riskPercent = snap.riskPercent;
          var max = account ? positiveNumber(account.maxRiskPercent) : null;
          if (max !== null && snap.riskPercent !== null && snap.riskPercent > max) {
            over.push(alertLine(row, snap, U().formatNumber(max, 2) + '%'));
          }
          var goal = goalBreach(account, snap);
          if (goal) {
            broken.push(alertLine(row, snap, goal.kind === 'percent'
              ? U().formatNumber(goal.limit, 2) + '%' : U().formatNumber(goal.limit, 2)));
          }
        }
        fresh.push(normalizeRow(row));
      }
      return { fresh: fresh, alerts: riskAlerts(over, broken) };
    }

    function finishText(added, fileName) {
      var file = isEmptyTrimmed(fileName) ? '' : String(fileName);
      if (!added) {
        return file ? tr('No new trades in ' + file + '.', 'معامله‌ی جدیدی در ' + file + ' نبود.')
          : tr('No new trades.', 'معامله‌ی جدیدی نبود.');
      }
      return file ? tr('Imported ' + added + ' trade(s) from ' + file + '.', added + ' معامله از ' + file + ' ایمپورت شد.')
        : tr('Imported ' + added + ' trade(s).', added + ' معامله ایمپورت شد.');
    }

    // A list refused for its size says so: the trader must know that room,
    // not a retry, is what is missing.
    function saveFailedText(e) {
      var t = window.t;
      var err = e || lastSaveError;
      if (isTooLarge(err) && typeof window.tradesTooLargeText === 'function') return String(window.tradesTooLargeText());
      var msg = typeof t === 'function' ? String(t(SAVE_FAILED_KEY)) : '';
      return msg && msg !== SAVE_FAILED_KEY ? msg : 'Import could not be saved to storage.';
    }
    c.saveFailedText = saveFailedText;

    // Saves the new rows with the page's list: { saved, error }.
    async function saveWithList(fresh, previous) {
      var merged = newestFirst(fresh.concat(previous), entryKey);
      c.setTrades(merged);
      var s = store();
      if (window.QironServices && s && typeof s.replaceAllTrades === 'function') {
        try { await s.replaceAllTrades(merged); return { saved: true, error: null }; } catch (e) {
          warn('import not saved', e);
          return { saved: false, error: e };
        }
      }
      var saved = await c.persistTradesList(merged);
      return { saved: saved, error: saved ? null : lastSaveError };
    }

    // options.lighter(rows): the same rows made lighter (the bridge's
    // without the pictures it attached), or null; tried once when the list
    // is refused for its size. The rows are checked and alerted for once, and
    // the banner tells the outcome once. c.lastFinishLightened says whether
    // the lighter rows were the ones saved.
    c.finalizeImport = async function (rows, rejected, fileName, options) {
      c.lastFinishError = null;
      c.lastFinishLightened = false;
      var lighter = options && typeof options.lighter === 'function' ? options.lighter : null;
      var incoming = Array.isArray(rows) ? rows : [];
      var rejectedCount = Array.isArray(rejected) ? rejected.length : 0;
      var prepared = await prepareRows(incoming);
      var fresh = prepared.fresh;
      c.showAlerts(prepared.alerts);
      var stats = { added: fresh.length, skipped: incoming.length - fresh.length };
      if (rejectedCount) stats.rejected = rejectedCount;
      if (!fresh.length) {
        c.setImportMsg({ type: 'ok', text: finishText(0, fileName), stats: stats });
        return;
      }
      var previous = cur.trades;
      var revisionBefore = storeRevision();
      var out = await saveWithList(fresh, previous);
      var light = !out.saved && lighter && isTooLarge(out.error) ? lighter(fresh) : null;
      if (light) {
        c.lastFinishLightened = true;
        out = await saveWithList(light, previous);
      }
      if (!out.saved) {
        // What the store holds now, when something else wrote meanwhile.
        var rev = storeRevision();
        c.setTrades(rev !== null && rev !== revisionBefore ? storeTrades() : previous);
        cur.revision = rev;
        c.lastFinishError = out.error;
        c.setImportMsg({ type: 'error', text: saveFailedText(out.error) });
        return;
      }
      dispatch('qiron-trades-changed', { reason: 'import-complete', added: fresh.length });
      c.setImportMsg({ type: 'ok', text: finishText(fresh.length, fileName), stats: stats });
    };

    // ---- the manual synchronisation ----------------------------------------

    async function loadAllTrades() {
      var b = bridge();
      try {
        if (b && typeof b.loadAllExistingTrades === 'function') return await b.loadAllExistingTrades();
        var s = store();
        if (s && typeof s.getTrades === 'function') return s.getTrades('all');
      } catch (e) {
        warn('stored trades not read; using the page\'s list', e);
      }
      return cur.trades.slice();
    }

    function layUpdates(list, updates) {
      var byId = new Map();
      updates.forEach(function (u) { if (u && !isEmptyTrimmed(u.id)) byId.set(String(u.id), u); });
      return { list: list.map(function (t) { return t && byId.has(String(t.id)) ? byId.get(String(t.id)) : t; }), count: byId.size };
    }

    function noFileText(path) {
      var folder = isEmptyTrimmed(path) ? DEFAULT_INBOX_FOLDER : String(path);
      return tr('No EA file found. Install QIRON_Bridge on MetaTrader. Expected folder:\n' + folder,
        'فایل EA پیدا نشد. اکسپرت QIRON_Bridge را روی متاتریدر نصب کنید.\nپوشه‌ی مورد انتظار:\n' + folder);
    }

    // What a synchronisation left out, for the lines below its message:
    // files it could not read (their deals are missing, so the message is a
    // failure) and pictures it did not attach (the once-only notice about
    // them is then given here).
    function leftOut(b, res, shed) {
      var lines = [];
      var unreadable = Array.isArray(res.unreadable) && res.unreadable.length && typeof b.unreadableText === 'function'
        ? b.unreadableText(res.unreadable) : '';
      if (unreadable) lines.push(unreadable);
      // Told here, so the automatic cycle's next event does not tell it again.
      toldUnreadable.key = unreadableKey(res.unreadable);
      if ((res.shotsWithheld || shed) && typeof b.picturesText === 'function') {
        lines.push(b.picturesText(res.path));
        if (typeof b.takePicturesNotice === 'function') b.takePicturesNotice();
      }
      return { text: lines.join('\n\n'), failed: unreadable !== '' };
    }

    function syncMsg(type, main, notes) {
      c.setImportMsg({ type: notes.failed ? 'error' : type, text: notes.text ? main + '\n\n' + notes.text : main });
    }

    // A save refused for its size is made again without the pictures the
    // synchronisation attached; answers the list that was saved, or null.
    async function saveShedding(b, res, list) {
      if (await c.persistTradesList(list)) return list;
      var bare = isTooLarge(lastSaveError) && typeof b.withoutNewShots === 'function' ? b.withoutNewShots(res, list) : null;
      return bare && (await c.persistTradesList(bare)) ? bare : null;
    }

    c.syncFromMtEa = async function () {
      c.setImportMenuOpen(false);
      c.setImportMsg(null);
      var target = cur.importAccountId;
      if (isEmptyTrimmed(target)) {
        try { await c.reloadAccountsList(); } catch (e) { /* the dialog below asks instead */ }
        target = cur.importAccountId;
      }
      if (isEmptyTrimmed(target)) {
        c.setImportDialogOpen(true);
        c.setImportMsg({ type: 'error', text: tr('Select an account first, then run MT Bridge sync again.',
          'ابتدا حساب معاملاتی را انتخاب کنید، سپس دوباره همگام‌سازی Bridge را بزنید.') });
        return;
      }
      var b = bridge();
      if (!b || typeof b.syncFromInbox !== 'function') {
        c.setImportMsg({ type: 'error', text: tr('MT Bridge module not loaded.', 'ماژول همگام‌سازی متاتریدر بارگذاری نشده است.') });
        return;
      }
      c.setImporting(true);
      try {
        var all = await loadAllTrades();
        if (!Array.isArray(all)) all = cur.trades.slice();
        var res = (await b.syncFromInbox(all, target)) || {};
        var shed = false;
        // Files found but none readable: "no EA file" would send the trader
        // looking for an advisor that is there.
        var unreadableOnly = res.empty && leftOut(b, res, false);
        if (unreadableOnly && unreadableOnly.failed) {
          c.setImportMsg({ type: 'error', text: unreadableOnly.text });
          return;
        }
        if (res.empty && res.noTrades) {
          c.setImportMsg({ type: 'ok', text: tr(
            'The Bridge EA is running but no closed trades are in its history window yet (see InpHistoryDays in the EA).',
            'اکسپرت Bridge فعال است ولی هنوز معامله بسته‌شده‌ای در بازه‌ی تاریخچه‌ی آن نیست (ورودی InpHistoryDays در EA).') });
          return;
        }
        if (res.empty) {
          c.setImportMsg({ type: 'error', text: noFileText(res.path) });
          return;
        }
        var updates = Array.isArray(res.updates) ? res.updates : [];
        var updatedCount = 0;
        var updatesSaved = true;
        if (updates.length) {
          var laid = layUpdates(all, updates);
          var savedList = await saveShedding(b, res, laid.list);
          updatesSaved = savedList !== null;
          if (updatesSaved) {
            shed = savedList !== laid.list;
            c.setTrades(savedList);
            cur.revision = storeRevision();
            updatedCount = laid.count;
          }
        }
        var fresh = Array.isArray(res.trades) ? res.trades : [];
        if (!fresh.length) {
          // A banner that counted changes the store refused would report a
          // failure as success.
          if (!updatesSaved) c.setImportMsg({ type: 'error', text: saveFailedText() });
          else {
            syncMsg('ok', tr(
              'No new trades. Updated open: ' + updatedCount + '. Skipped: ' + text(res.skipped || 0) + '.',
              'معامله جدید نبود. به‌روزرسانی باز: ' + updatedCount + '. تکراری: ' + text(res.skipped || 0) + '.'), leftOut(b, res, shed));
          }
          return;
        }
        await c.finalizeImport(fresh, [], BRIDGE_FILE, {
          lighter: typeof b.withoutNewShots === 'function' ? function (rows) { return b.withoutNewShots(res, rows); } : null,
        });
        var finishFailed = !cur.importMsg || cur.importMsg.type !== 'ok';
        if (c.lastFinishLightened) shed = true;
        if (!finishFailed && typeof b.rememberImported === 'function') {
          try { await b.rememberImported(fresh); } catch (e) { /* the seen store decides nothing */ }
        }
        if (typeof b.getAutoConfig === 'function' && typeof b.setAutoConfig === 'function') {
          try {
            var cfg = (await b.getAutoConfig()) || {};
            await b.setAutoConfig({ enabled: !!cfg.enabled, minutes: cfg.minutes || DEFAULT_MINUTES, accountId: target });
          } catch (e) { /* the interval keeps its former account */ }
        }
        if (finishFailed) return;
        syncMsg('ok', tr(
          'MT Bridge: added ' + text(res.added || 0) + ' trade(s). Skipped ' + text(res.skipped || 0) + ' duplicate(s).',
          'Bridge متاتریدر: ' + text(res.added || 0) + ' معامله اضافه شد. تکراری: ' + text(res.skipped || 0) + '.'), leftOut(b, res, shed));
      } catch (e) {
        c.setImportMsg({ type: 'error', text: tr('MT Bridge sync failed: ', 'همگام‌سازی Bridge ناموفق: ') + errorMessage(e) });
      } finally {
        c.setImporting(false);
      }
    };

    // An automatic cycle's event (null: none, only what is still due): a
    // save refused for the journal's size; the files it could not read, told
    // when they differ from those told last, since every cycle names them
    // again; the notice about pictures, once.
    c.showCycleNotes = function (d) {
      var parts = [];
      var failed = false;
      if (d && d.refused === 'size') { parts.push(saveFailedText('trades payload too large')); failed = true; }
      if (d && !d.mtClosed) {
        var key = unreadableKey(d.unreadable);
        if (key !== toldUnreadable.key) {
          toldUnreadable.key = key;
          if (key && d.unreadableText) { parts.push(String(d.unreadableText)); failed = true; }
        }
      }
      var b = bridge();
      var pictures = b && typeof b.takePicturesNotice === 'function' ? b.takePicturesNotice() : null;
      if (pictures) parts.push(pictures);
      if (!parts.length) return;
      c.setImportMsg({ type: 'error', icon: failed ? undefined : 'info', text: parts.join('\n\n') });
    };

    // ---- the auto-sync dialog ------------------------------------------------

    c.openAutoSync = async function () {
      c.setImportMenuOpen(false);
      var b = bridge();
      if (!b) return;
      var cfg = {};
      try { if (typeof b.getAutoConfig === 'function') cfg = (await b.getAutoConfig()) || {}; } catch (e) { cfg = {}; }
      var minutes = positiveNumber(cfg.minutes) || DEFAULT_MINUTES;
      var first = cur.accounts[0] ? String(cur.accounts[0].id) : '';
      c.setAutoSync({
        enabled: !!cfg.enabled,
        minutes: minutes,
        minutesText: String(minutes),
        accountId: cur.importAccountId || text(cfg.accountId) || first,
      });
    };

    c.closeAutoSync = function () { c.setAutoSync(null); };

    c.editAutoSync = function (patch) {
      if (!cur.autoSync) return;
      c.setAutoSync(Object.assign({}, cur.autoSync, patch));
    };

    c.saveAutoSync = async function () {
      var state = cur.autoSync;
      var b = bridge();
      if (!state || !b) return;
      if (state.enabled && isEmptyTrimmed(state.accountId)) return;
      var minutes = Math.max(1, Number(state.minutes) || DEFAULT_MINUTES);
      var accountId = isEmptyTrimmed(state.accountId) ? DEFAULT_ACCOUNT_ID : String(state.accountId);
      try {
        if (typeof b.setAutoConfig === 'function') await b.setAutoConfig({ enabled: !!state.enabled, minutes: minutes, accountId: accountId });
      } catch (e) {
        // Nothing stored, so nothing changes: the interval keeps running, or
        // stays stopped, as the stored settings had it.
        warn('auto-sync settings not saved', e);
        c.setAutoSync(null);
        c.setImportMsg({ type: 'error', text: autoSyncNotSavedText(b, e) });
        return;
      }
      try {
        if (state.enabled) {
          c.setImportAccountId(accountId);
          if (typeof b.startAutoSync === 'function') await b.startAutoSync();
        } else if (typeof b.stopAutoSync === 'function') {
          b.stopAutoSync();
        }
      } catch (e) { warn('auto-sync interval not changed', e); }
      c.setAutoSync(null);
      // The name is an island of its own: a Persian name in English text (or
      // a Latin one in Persian) would otherwise take the guillemets with it.
      // The Persian arrow points the way Persian reads.
      var name = h('bdi', { key: 'name' }, accountLabel(cur.accounts, accountId));
      c.setImportMsg({ type: 'ok', text: state.enabled
        ? tr(['Auto-sync ON → account «', name, '» every ' + minutes + ' min.'],
          ['همگام‌سازی خودکار روشن ← حساب «', name, '» هر ' + minutes + ' دقیقه.'])
        : tr('Auto-sync OFF.', 'همگام‌سازی خودکار خاموش شد.') });
    };

    return c;
  }

  // Why the auto-sync settings did not change, and what the interval does
  // now, in the trader's language; the storage's own text beneath.
  function autoSyncNotSavedText(b, e) {
    var running = typeof b.isAutoSyncRunning === 'function' ? !!b.isAutoSyncRunning() : null;
    var now = running === null ? ''
      : running ? tr(' Auto-sync stays on, as before.', ' همگام‌سازی خودکار مثل قبل روشن می‌ماند.')
        : tr(' Auto-sync stays off, as before.', ' همگام‌سازی خودکار مثل قبل خاموش می‌ماند.');
    return tr('The auto-sync settings could not be saved, so nothing was changed.',
      'تنظیمات همگام‌سازی خودکار ذخیره نشد و چیزی تغییر نکرد.') + now + '\n' + errorMessage(e);
  }

  // A typed interval as a whole number of minutes: empty, zero or not a
  // number gives the default, a negative number 1, anything else stays.
  function typedMinutes(value) {
    var n = parseInt(String(value).trim(), 10);
    if (!Number.isFinite(n) || n === 0) return DEFAULT_MINUTES;
    return n < 0 ? 1 : n;
  }

  // ---- components -------------------------------------------------------------

  function AccountOptions(accounts) {
    return accounts.map(function (a) {
      return h('option', { key: String(a.id), value: String(a.id) }, isEmptyTrimmed(a.name) ? String(a.id) : String(a.name));
    });
  }

  var AUTOSYNC_BLOCKED_ID = 'qt-autosync-blocked';

  function AutoSyncDialog(props) {
    var s = props.state;
    var ctl = props.ctl;
    var blocked = s.enabled && isEmptyTrimmed(s.accountId);
    return h(U().Modal, {
      title: tr('MetaTrader auto-sync', 'همگام‌سازی خودکار متاتریدر'),
      className: 'qt-autosync-dialog',
      onClose: ctl.closeAutoSync,
      onSubmit: blocked ? null : ctl.saveAutoSync,
      returnFocus: props.returnFocus,
      footer: [
        h(U().Button, { key: 'cancel', onClick: ctl.closeAutoSync }, tr('Cancel', 'انصراف')),
        h(U().Button, {
          key: 'save', variant: 'primary', disabled: blocked, onClick: ctl.saveAutoSync, 'data-testid': 'qt-autosync-save',
          'aria-describedby': blocked ? AUTOSYNC_BLOCKED_ID : undefined,
        }, tr('Save', 'ذخیره')),
      ],
    },
    h('p', { className: 'qt-dialog-text' },
      tr('Choose which QIRON account receives closed trades from the Bridge EA file.',
        'مشخص کنید معاملات بسته‌شده از فایل Bridge در کدام حساب قیرون ثبت شوند.')),
    h('label', { className: 'qt-field' },
      h('span', { className: 'qt-field__label' }, tr('Target account', 'حساب مقصد')),
      h('select', {
        className: 'qt-input', value: s.accountId || '', 'data-testid': 'qt-autosync-account',
        onChange: function (e) { ctl.editAutoSync({ accountId: e.target.value }); },
      },
      h('option', { value: '' }, tr('— select —', '— انتخاب حساب —')),
      AccountOptions(props.accounts))),
    h('label', { className: 'qt-field' },
      h('span', { className: 'qt-field__label' }, tr('Interval (minutes)', 'بازه (دقیقه)')),
      h('input', {
        className: 'qt-input qt-input--number', type: 'number', min: 1, max: 120, step: 1, dir: 'ltr',
        value: s.minutesText, 'data-testid': 'qt-autosync-minutes',
        onChange: function (e) { ctl.editAutoSync({ minutesText: e.target.value, minutes: typedMinutes(e.target.value) }); },
        onBlur: function () { ctl.editAutoSync({ minutesText: String(ctl.cur.autoSync ? ctl.cur.autoSync.minutes : s.minutes) }); },
      })),
    h('label', { className: 'qt-check' },
      h('input', {
        type: 'checkbox', checked: !!s.enabled, 'data-testid': 'qt-autosync-enabled',
        onChange: function (e) { ctl.editAutoSync({ enabled: e.target.checked }); },
      }),
      h('span', null, tr('Enable automatic sync', 'فعال‌سازی همگام‌سازی خودکار'))),
    // Why Save cannot be pressed, where the trader looks for it.
    blocked ? h('p', { id: AUTOSYNC_BLOCKED_ID, className: 'qt-dialog-hint', role: 'status', 'data-testid': 'qt-autosync-blocked' },
      tr('Choose a target account to switch on automatic sync.',
        'برای روشن کردن همگام‌سازی خودکار، یک حساب مقصد انتخاب کنید.')) : null);
  }

  function ImportAccountDialog(props) {
    var R = window.React;
    var accounts = props.accounts;
    var ctl = props.ctl;
    var initial = hasAccount(accounts, props.importAccountId) ? props.importAccountId
      : accounts[0] ? String(accounts[0].id) : '';
    var pick = R.useState(initial);
    var close = function () { ctl.setImportDialogOpen(false); };
    var choose = function () {
      if (!isEmptyTrimmed(pick[0])) ctl.setImportAccountId(pick[0]);
      close();
    };
    return h(U().Modal, {
      title: tr('Import account', 'حساب ایمپورت'),
      className: 'qt-import-dialog',
      onClose: close,
      // Enter in the list chooses, as "Use this account" does.
      onSubmit: isEmptyTrimmed(pick[0]) ? null : choose,
      returnFocus: props.returnFocus,
      footer: [
        h(U().Button, { key: 'cancel', onClick: close }, tr('Cancel', 'انصراف')),
        h(U().Button, { key: 'ok', variant: 'primary', disabled: isEmptyTrimmed(pick[0]), onClick: choose, 'data-testid': 'qt-import-account-ok' },
          tr('Use this account', 'انتخاب این حساب')),
      ],
    },
    h('p', { className: 'qt-dialog-text' },
      accounts.length ? tr('Choose the account that receives the imported trades.',
        'حسابی را که معاملات ایمپورت‌شده در آن ثبت می‌شوند انتخاب کنید.')
        : tr('There is no account yet. Add one on the settings page first.',
          'هنوز حسابی وجود ندارد. ابتدا در صفحه‌ی تنظیمات یک حساب بسازید.')),
    accounts.length ? h('label', { className: 'qt-field' },
      h('span', { className: 'qt-field__label' }, tr('Account', 'حساب')),
      h('select', {
        className: 'qt-input', value: pick[0], 'data-testid': 'qt-import-account',
        onChange: function (e) { pick[1](e.target.value); },
      }, AccountOptions(accounts))) : null);
  }

  function AlertDialog(props) {
    var a = props.alert;
    var Ltr = U().Ltr;
    return h(U().Modal, {
      title: a.title,
      className: 'qt-alert',
      role: 'alertdialog',
      onClose: props.onClose,
      returnFocus: props.returnFocus,
      footer: h(U().Button, { variant: 'primary', onClick: props.onClose }, tr('OK', 'باشه')),
    },
    h('p', { className: 'qt-alert__intro' }, a.intro),
    h('ul', { className: 'qt-alert__rows' }, a.lines.map(function (line, i) {
      return h('li', { key: i }, h(Ltr, null, line));
    })),
    a.more ? h('p', { className: 'qt-alert__more' }, a.more) : null);
  }

  function ImportMenu(props) {
    var R = window.React;
    var ctl = props.ctl;
    var icons = window.QironIcons || {};
    var wrap = R.useRef(null);
    var open = props.open;
    var chosen = U().useMenu(open && !props.importing, wrap, function () { ctl.setImportMenuOpen(false); });

    var icon = function (name) { return icons[name] ? h(icons[name], { size: 18 }) : null; };
    var item = function (name, label, action) {
      return h('button', {
        type: 'button', role: 'menuitem', tabIndex: -1, className: 'qt-import-menu__item',
        onClick: function () { chosen(); action(); },
      }, icon(name), h('span', null, label));
    };
    return h('div', { className: 'qt-import', ref: wrap },
      h(U().Button, {
        variant: 'primary', className: 'qt-import-button', disabled: props.importing,
        'aria-haspopup': 'menu', 'aria-expanded': open ? 'true' : 'false',
        onClick: function () { ctl.setImportMenuOpen(!open); },
      },
      icon(props.importing ? 'sync' : 'upload'),
      h('span', null, props.importing ? tr('Importing…', 'در حال ایمپورت…') : tr('Import', 'ایمپورت')),
      icon('chevronDown')),
      open && !props.importing ? h('div', { className: 'qt-import-menu', role: 'menu' },
        item('sync', tr('Sync from MetaTrader (Bridge EA)', 'همگام‌سازی از متاتریدر (Bridge EA)'), ctl.syncFromMtEa),
        item('clock', tr('Auto-sync settings (account + interval)', 'تنظیمات همگام‌سازی خودکار (حساب + بازه)'), ctl.openAutoSync)) : null);
  }

  // ---- the trade list -------------------------------------------------------

  function directionText(t) {
    var v = text(t.type || t.side || t.direction).trim().toLowerCase();
    if (v === 'buy' || v === 'long') return tr('Buy', 'خرید');
    if (v === 'sell' || v === 'short') return tr('Sell', 'فروش');
    return text(t.type || t.side || t.direction);
  }

  function statusText(t) {
    return text(t.status).toLowerCase() === 'open' ? tr('Open', 'باز') : tr('Closed', 'بسته');
  }

  function sourceText(t) {
    var s = text(t.source).trim();
    if (s === 'mt-ea') return tr('MetaTrader bridge', 'Bridge متاتریدر');
    if (s === '' || s === 'manual') return tr('Manual', 'دستی');
    return s;
  }

  // The net result by the domain's metric, from the trade's own figures: a
  // stored `netPnl` is a copy that a journal opened read-only cannot bring
  // up to date, and the list must not show a figure the rule has left.
  function netOf(t) {
    var d = window.QironDomain;
    if (d && typeof d.netPnl === 'function') return d.netPnl(t);
    var n = typeof t.netPnl === 'number' ? t.netPnl : NaN;
    return Number.isFinite(n) ? n : parseFloat(t.profit) || 0;
  }

  var COLUMNS = [
    ['time', 'Date and time', 'تاریخ و زمان'],
    ['symbol', 'Symbol', 'نماد'],
    ['direction', 'Direction', 'جهت'],
    ['volume', 'Volume', 'حجم'],
    ['net', 'Net result', 'نتیجه خالص'],
    ['status', 'Status', 'وضعیت'],
    ['source', 'Source', 'منبع'],
  ];

  function TradeRow(props) {
    var t = props.trade;
    var Ltr = U().Ltr;
    var net = netOf(t);
    var when = listKey(t).replace('T', ' ').slice(0, 16);
    var volume = !isEmptyTrimmed(t.volume) ? t.volume : t.lots;
    return h('div', {
      className: 'qt-row', role: 'row', style: { top: props.top + 'px', height: ROW_HEIGHT + 'px' },
      'data-id': text(t.id),
    },
    h('div', { className: 'qt-cell qt-cell--time', role: 'cell' }, when ? h(Ltr, null, when) : '—'),
    h('div', { className: 'qt-cell qt-cell--symbol', role: 'cell' }, h(Ltr, null, text(t.symbol) || '—')),
    h('div', { className: 'qt-cell qt-cell--direction', role: 'cell' }, directionText(t)),
    h('div', { className: 'qt-cell qt-cell--volume', role: 'cell' }, h(Ltr, null, isEmptyTrimmed(volume) ? '—' : text(volume))),
    h('div', { className: U().className('qt-cell', 'qt-cell--net', net > 0 ? 'qt-pos' : net < 0 ? 'qt-neg' : 'qt-zero'), role: 'cell' },
      h(Ltr, null, U().formatNumber(net, 2))),
    h('div', { className: 'qt-cell qt-cell--status', role: 'cell' }, statusText(t)),
    h('div', { className: 'qt-cell qt-cell--source', role: 'cell' }, sourceText(t)));
  }

  function TradeList(props) {
    var list = props.trades;
    var win = U().useVisibleRows(list.length, ROW_HEIGHT, { overscan: OVERSCAN, viewHeight: FALLBACK_VIEW_HEIGHT });
    var rows = [];
    for (var i = win.first; i < win.last; i++) {
      var t = list[i];
      rows.push(h(TradeRow, { key: text(t.accountId) + '\u0000' + text(t.id) + '\u0000' + i, trade: t, top: i * ROW_HEIGHT }));
    }
    var Ltr = U().Ltr;
    var title = tr('Trades', 'معاملات');
    return h('section', { className: 'qt-list', 'aria-label': title },
      h('div', { className: 'qt-list__header' },
        h('span', { className: 'qt-count', 'data-testid': 'qt-count', 'data-count': String(list.length) },
          tr('Trades: ', 'تعداد معاملات: '), h(Ltr, null, U().formatNumber(list.length, 0)))),
      list.length ? h('div', { className: 'qt-table', role: 'table', 'aria-rowcount': String(list.length) },
        h('div', { className: 'qt-row qt-row--head', role: 'row' },
          COLUMNS.map(function (c) {
            return h('div', { key: c[0], className: 'qt-cell qt-cell--' + c[0], role: 'columnheader' }, tr(c[1], c[2]));
          })),
        // No row takes focus, so the box does: the engine itself scrolls a
        // focused box by the arrows, Page Up and Down, Home and End, and each
        // scroll renders the rows it brings into view.
        h('div', { className: 'qt-scroll', ref: win.ref, onScroll: win.onScroll, tabIndex: 0, role: 'rowgroup', 'aria-label': title },
          h('div', { className: 'qt-rows', style: { height: win.height + 'px' } }, rows)))
        : h('p', { className: 'qt-empty' }, props.emptyText));
  }

  // ---- the page -------------------------------------------------------------

  function TradesPage(props) {
    var R = window.React;
    var filter = props && !isEmptyTrimmed(props.accountFilter) ? String(props.accountFilter) : 'all';

    var ref = R.useRef(null);
    if (!ref.current) ref.current = createController({});
    var ctl = ref.current;
    var tradesPair = R.useState(ctl.cur.trades);
    var accountsPair = R.useState(ctl.cur.accounts);
    var importAccountPair = R.useState('');
    var msgPair = R.useState(null);
    var importingPair = R.useState(false);
    var menuPair = R.useState(false);
    var dialogPair = R.useState(false);
    var autoSyncPair = R.useState(null);
    var alertsPair = R.useState([]);
    // React keeps its setters stable; handing them over on every render
    // costs nothing and keeps the controller free of render order.
    Object.assign(ctl.set, {
      trades: tradesPair[1],
      accounts: accountsPair[1],
      importAccountId: importAccountPair[1],
      importMsg: msgPair[1],
      importing: importingPair[1],
      importMenuOpen: menuPair[1],
      importDialogOpen: dialogPair[1],
      autoSync: autoSyncPair[1],
      alerts: alertsPair[1],
    });
    var trades = tradesPair[0];
    var accounts = accountsPair[0];

    U().useStoreChange(function (d) {
      if (!d || d.type === 'trades') ctl.pullTrades();
      else if (d.type === 'accounts') ctl.pullAccounts();
    });
    U().useWindowEvent('qiron-trades-changed', function () { ctl.pullTrades(); });
    // The automatic cycle runs with no screen of its own: a save it could not
    // make for the journal's size is told here.
    U().useWindowEvent('qiron-mt-ea-sync', function (ev) { ctl.showCycleNotes((ev && ev.detail) || null); });

    R.useEffect(function () {
      // The store may have moved between the first render and now.
      ctl.pullTrades();
      // A notice due while another page was open is told now.
      ctl.showCycleNotes(null);
      TradesPage.mounted = ctl;
      return function () { if (TradesPage.mounted === ctl) TradesPage.mounted = null; };
    }, []);

    var shown = R.useMemo(function () {
      var scoped = filter === 'all' ? trades : trades.filter(function (t) { return t && String(t.accountId) === filter; });
      return newestFirst(scoped, listKey);
    }, [trades, filter]);

    var importAccountId = importAccountPair[0];
    var msg = msgPair[0];
    var alerts = alertsPair[0];
    // Where a dialog hands the keyboard back when the control that opened it
    // has gone (an entry of the import menu, which closes as it is chosen).
    var pageEl = R.useRef(null);
    var importButton = R.useCallback(function () {
      return pageEl.current ? pageEl.current.querySelector('.qt-import-button') : null;
    }, []);

    return h('div', { className: 'qt-page', ref: pageEl },
      h('div', { className: 'qt-toolbar' },
        h('h2', { className: 'qt-title' }, tr('Trades', 'معاملات')),
        h('div', { className: 'qt-toolbar__actions' },
          h('span', { className: 'qt-import-account' },
            tr('Import account: ', 'حساب ایمپورت: '),
            importAccountId ? h('strong', null, h('bdi', null, accountLabel(accounts, importAccountId)))
              : h('span', { className: 'qt-muted' }, tr('not chosen', 'انتخاب نشده')),
            h(U().Button, {
              variant: 'ghost', className: 'qt-import-account__change', 'data-testid': 'qt-import-account-change',
              onClick: function () { ctl.setImportDialogOpen(true); },
            }, tr('Change', 'تغییر'))),
          h(ImportMenu, { ctl: ctl, open: menuPair[0], importing: importingPair[0] }))),
      msg ? h(U().Banner, {
        className: 'qt-banner', type: msg.type, icon: msg.icon, text: msg.text, stats: msg.stats,
        onClose: function () { ctl.setImportMsg(null); },
      }) : null,
      h(TradeList, {
        trades: shown,
        emptyText: filter === 'all'
          ? tr('No trades yet. Use Import to bring in the trades of MetaTrader.', 'هنوز معامله‌ای نیست. با «ایمپورت» معاملات متاتریدر را وارد کنید.')
          : tr('This account has no trades yet.', 'این حساب هنوز معامله‌ای ندارد.'),
      }),
      dialogPair[0] ? h(ImportAccountDialog, { ctl: ctl, accounts: accounts, importAccountId: importAccountId, returnFocus: importButton }) : null,
      autoSyncPair[0] ? h(AutoSyncDialog, { ctl: ctl, state: autoSyncPair[0], accounts: accounts, returnFocus: importButton }) : null,
      alerts.length ? h(AlertDialog, {
        alert: alerts[0],
        returnFocus: importButton,
        onClose: function () { alertsPair[1](function (q) { return q.slice(1); }); },
      }) : null);
  }

  // The page on screen, for scripted drivers (end-to-end tests and
  // benchmarks) that call its members the way its menu does; null when none
  // is mounted.
  TradesPage.mounted = null;

  window.TradesPage = TradesPage;
})();
