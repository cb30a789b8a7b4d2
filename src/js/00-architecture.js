// Domain core: the trade and account normalisers with the canonical P&L and R
// metrics (QironDomain), the schema migration registry (QironMigrations) and
// the account-scoped trade repository (QironRepository).
//
// Every figure the page shows derives from these definitions: gross P&L is the
// stored `profit`, net P&L is gross less the absolute commission plus the swap
// with its own sign, and win / loss / break-even are decided on net. R is only
// formed from the money at risk that the trade itself records (`riskAmount`);
// without it R is null. The net rule is written here alone: the storage layer
// and the form helpers call this metric and never form a net of their own.
(function () {
  'use strict';

  var MODEL_VERSION = 3;
  var DEFAULT_ACCOUNT_ID = 'acc-default';
  var BACKUP_DELAY_MS = 2500;

  // Stored numbers may arrive as text ("12.5", " -3 USD"): read the leading
  // decimal number, or NaN when there is none.
  function leadingNumber(v) {
    if (typeof v === 'number') return v;
    if (v === null || v === undefined || typeof v === 'boolean') return NaN;
    if (typeof v !== 'string') return NaN;
    return parseFloat(v);
  }

  function finiteOr(v, fallback) {
    var n = leadingNumber(v);
    return Number.isFinite(n) ? n : fallback;
  }

  // Blank, for every module: absent or the empty text. White space is
  // content here; callers that mean "empty once trimmed" say so by name.
  function isBlank(v) {
    return v === undefined || v === null || v === '';
  }

  function isPlainRecord(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  // ---- canonical metrics -------------------------------------------------

  function grossPnl(trade) {
    if (!trade) return 0;
    if (!isBlank(trade.profit)) return finiteOr(trade.profit, 0);
    return finiteOr(trade.grossPnl, 0);
  }

  // The sum of money figures given in decimals, without the binary rest a
  // double adds to it: 0.01 - 0.07 + 0.06 is 0, not -6.9e-18, which would
  // show as "-0.00" and count as a loss. No account currency is kept to
  // eight decimals, so nothing of the figures themselves is lost.
  var MONEY_SCALE = 1e8;

  function moneySum(n) {
    return Math.round(n * MONEY_SCALE) / MONEY_SCALE + 0;
  }

  // A commission is a charge whichever sign it is stored with; a swap keeps
  // the sign the terminal gives it, and a positive swap is credited.
  function netPnl(trade) {
    if (!trade) return 0;
    return moneySum(grossPnl(trade) - Math.abs(finiteOr(trade.commission, 0)) + finiteOr(trade.swap, 0));
  }

  function riskMoney(trade) {
    if (!trade) return null;
    var r = leadingNumber(trade.riskAmount);
    return Number.isFinite(r) && r > 0 ? r : null;
  }

  function grossR(trade) {
    var risk = riskMoney(trade);
    return risk === null ? null : grossPnl(trade) / risk;
  }

  function netR(trade) {
    var risk = riskMoney(trade);
    return risk === null ? null : netPnl(trade) / risk;
  }

  function outcome(trade) {
    var n = netPnl(trade);
    if (n > 0) return 'win';
    if (n < 0) return 'loss';
    return 'breakeven';
  }

  function isClosed(trade) {
    return !!trade && String(trade.status || 'closed').toLowerCase() !== 'open';
  }

  // ---- normalisers -------------------------------------------------------

  function normalizeTrade(trade, fallbackAccountId, fallbackTimeZone) {
    if (!isPlainRecord(trade) || isBlank(trade.id)) throw new Error('Trade id is required');
    // A spread copy keeps the record's shape; member-by-member stores of a
    // record this size give a slow dictionary object, and every reader of
    // the journal pays for that.
    var out = { ...trade };
    var account = !isBlank(trade.accountId) ? trade.accountId : fallbackAccountId;
    if (isBlank(account)) throw new Error('Trade accountId is required');
    out.accountId = String(account);
    var zone = !isBlank(trade.timeZone) ? trade.timeZone
      : !isBlank(trade.timezone) ? trade.timezone
        : !isBlank(fallbackTimeZone) ? fallbackTimeZone : 'UTC';
    out.timeZone = String(zone);
    if (Object.prototype.hasOwnProperty.call(out, 'timezone')) delete out.timezone;
    out.commission = finiteOr(trade.commission, 0);
    out.swap = finiteOr(trade.swap, 0);
    out.modelVersion = MODEL_VERSION;
    out.grossPnl = grossPnl(out);
    out.netPnl = netPnl(out);
    out.grossR = grossR(out);
    out.netR = netR(out);
    return out;
  }

  function normalizeAccountType(v) {
    var s = String(v === undefined || v === null ? '' : v).trim().toLowerCase();
    return s === 'demo' || s === 'prop' ? s : 'real';
  }

  function bridgeFlag(v) {
    return v === true || v === 1 || v === 'true';
  }

  function firstPresent(values, fallback) {
    for (var i = 0; i < values.length; i++) {
      if (!isBlank(values[i])) return values[i];
    }
    return fallback;
  }

  // The goal records belong to the goals model; here they are only made
  // records so that readers never meet a missing or malformed goal set.
  function completeGoals(goals) {
    return isPlainRecord(goals) ? Object.assign({}, goals) : {};
  }

  function normalizeAccount(raw) {
    var a = isPlainRecord(raw) ? raw : {};
    var out = Object.assign({}, a);
    out.id = a.id;
    out.name = firstPresent([a.name], 'Account');
    out.accountNumber = firstPresent([a.accountNumber], '');
    out.broker = firstPresent([a.broker], '');
    out.timeZone = firstPresent([a.timeZone, a.timezone], 'UTC');
    delete out.timezone;
    out.initialBalance = firstPresent([a.initialBalance, a.startingCapital, a.initialMargin, a.balance], '');
    out.initialMargin = out.initialBalance;
    var risk = leadingNumber(a.maxRiskPercent);
    out.maxRiskPercent = Number.isFinite(risk) ? risk : 1;
    out.description = firstPresent([a.description, a.notes], '');
    out.accountType = normalizeAccountType(a.accountType);
    out.mtBridgeSyncEnabled = bridgeFlag(a.mtBridgeSyncEnabled);
    out.transactions = Array.isArray(a.transactions) ? a.transactions.slice() : [];
    out.profitGoals = completeGoals(a.profitGoals);
    out.riskGoals = completeGoals(a.riskGoals);
    return out;
  }

  window.QironDomain = {
    MODEL_VERSION: MODEL_VERSION,
    DEFAULT_ACCOUNT_ID: DEFAULT_ACCOUNT_ID,
    normalizeTrade: normalizeTrade,
    normalizeAccount: normalizeAccount,
    grossPnl: grossPnl,
    netPnl: netPnl,
    grossR: grossR,
    netR: netR,
    riskMoney: riskMoney,
    outcome: outcome,
    isClosed: isClosed,
    toNumber: leadingNumber,
    isBlank: isBlank,
  };

  // ---- migrations --------------------------------------------------------

  var NUMERIC_TRADE_FIELDS = ['entryPrice', 'exitPrice', 'sl', 'tp', 'profit', 'commission', 'swap', 'volume', 'lots'];

  function baseTradeUpgrade(trade, finiteFees) {
    if (!isPlainRecord(trade)) return trade;
    var t = Object.assign({}, trade);
    if (isBlank(t.accountId)) t.accountId = DEFAULT_ACCOUNT_ID;
    if (!isPlainRecord(t.customValues)) t.customValues = {};
    if (isBlank(t.source)) t.source = 'manual';
    if (t.volume !== undefined && t.lots === undefined) t.lots = t.volume;
    for (var i = 0; i < NUMERIC_TRADE_FIELDS.length; i++) {
      var f = NUMERIC_TRADE_FIELDS[i];
      if (typeof t[f] === 'string' && t[f] !== '') {
        var n = parseFloat(t[f]);
        if (Number.isFinite(n)) t[f] = n;
      }
    }
    if (finiteFees) {
      t.commission = finiteOr(t.commission, 0);
      t.swap = finiteOr(t.swap, 0);
    }
    return t;
  }

  function mapTrades(record, fn) {
    if (Array.isArray(record.trades)) record.trades = record.trades.map(fn);
    return record;
  }

  var steps = {};

  function register(version, step) {
    if (typeof step !== 'function') throw new Error('migration step must be a function');
    steps[String(version)] = step;
  }

  register(0, function (record) {
    return mapTrades(record, function (t) { return baseTradeUpgrade(t, false); });
  });
  register(1, function (record) {
    return mapTrades(record, function (t) { return baseTradeUpgrade(t, true); });
  });
  // A trade of the stored list, normalised under its own account (the
  // default account when it has none) and its own zone.
  function normalizeListedTrade(t) {
    var account = isPlainRecord(t) && !isBlank(t.accountId) ? t.accountId : DEFAULT_ACCOUNT_ID;
    var zone = isPlainRecord(t) ? (t.timeZone || t.timezone || 'UTC') : 'UTC';
    return normalizeTrade(t, account, zone);
  }

  register(2, function (record) {
    return mapTrades(record, normalizeListedTrade);
  });

  function migrate(record, fromVersion, toVersion) {
    var from = Number(fromVersion);
    if (!Number.isFinite(from)) from = 0;
    var to = toVersion === undefined ? MODEL_VERSION : Number(toVersion);
    if (!Number.isFinite(to)) to = MODEL_VERSION;
    var out = Object.assign({}, isPlainRecord(record) ? record : {});
    out.trades = Array.isArray(out.trades) ? out.trades.slice() : undefined;
    for (var v = Math.floor(from); v < to; v++) {
      var step = steps[String(v)];
      if (step) out = step(out) || out;
    }
    if (!('trades' in out)) out.trades = undefined;
    out.schemaVersion = to;
    out.dataModelVersion = to;
    return out;
  }

  window.QironMigrations = { migrate: migrate, register: register };

  // ---- repository --------------------------------------------------------

  function armAutoBackup() {
    try {
      clearTimeout(window.__qironBackupTimer);
      window.__qironBackupTimer = setTimeout(function () {
        var s = window.storage;
        if (s && typeof s.pushAutoBackup === 'function') s.pushAutoBackup('trades-change');
      }, BACKUP_DELAY_MS);
    } catch (e) {
      console.warn('[QIRON] auto backup timer not set', e);
    }
  }

  function storageOrThrow() {
    var s = window.storage;
    if (!s || typeof s.get !== 'function' || typeof s.set !== 'function') throw new Error('storage unavailable');
    return s;
  }

  // The read before a write must fail loudly: a failed read answered as an
  // empty list would let the following write erase the stored journal.
  async function readAllStrict() {
    var s = storageOrThrow();
    try { await s.ready(); } catch (e) { /* writes go to the backend chosen so far */ }
    if (typeof s.getParsed === 'function') {
      // The parsed list without its JSON text in between (tens of MiB). A
      // text is all that can come back ambiguous: whether it was stored
      // unparsable, which must fail here, is known only from get's text.
      var parsed = await s.getParsed('trades');
      if (typeof parsed !== 'string') return Array.isArray(parsed) ? parsed : [];
    }
    var res = await s.get('trades');
    if (!res || typeof res.value !== 'string' || res.value === '') return [];
    var v = JSON.parse(res.value);
    return Array.isArray(v) ? v : [];
  }

  // The one write of the whole trade list, for the repository and the
  // services alike: every trade normalised, then written, then the backup
  // timer re-armed. Anything but a list is refused before anything is
  // written: taken for an empty list, it would erase the journal.
  async function saveAll(list) {
    if (!Array.isArray(list)) throw new Error('trades must be a list');
    var s = storageOrThrow();
    var out = list.map(normalizeListedTrade);
    try { await s.ready(); } catch (e) { /* writes go to the backend chosen so far */ }
    await s.set('trades', out);
    armAutoBackup();
    return out;
  }

  function sameTrade(a, b) {
    return !!a && !!b && String(a.id) === String(b.id) && String(a.accountId) === String(b.accountId);
  }

  function forAccount(accountId) {
    var acc = isBlank(accountId) ? DEFAULT_ACCOUNT_ID : String(accountId);
    return {
      accountId: acc,
      list: async function () {
        var all = await readAllStrict();
        return all.filter(function (t) { return t && String(t.accountId) === acc; });
      },
      add: async function (trade) {
        var rec = normalizeTrade(trade, acc, (trade && (trade.timeZone || trade.timezone)) || 'UTC');
        var all = await readAllStrict();
        all.push(rec);
        await saveAll(all);
        return rec;
      },
      update: async function (trade) {
        var rec = normalizeTrade(trade, acc, (trade && (trade.timeZone || trade.timezone)) || 'UTC');
        var all = await readAllStrict();
        var found = false;
        all = all.map(function (t) {
          if (sameTrade(t, rec)) { found = true; return rec; }
          return t;
        });
        if (!found) all.push(rec);
        await saveAll(all);
        return rec;
      },
    };
  }

  window.QironRepository = {
    armAutoBackup: armAutoBackup,
    forAccount: forAccount,
    readAll: readAllStrict,
    saveAll: saveAll,
  };
})();
