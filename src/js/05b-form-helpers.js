// Form helpers of the trade domain: accounts (`normalizeAccount`), trade
// records (`normalizeTradeRecord`), the money a trade puts at risk
// (`computeRiskSnapshot`) and trading sessions (`detectSession` over the
// stored session definitions, else the five built-in ones).
//
// Session hours are wall-clock times in UTC. An entry time that carries its
// own offset ("Z", "+03:30") is an instant; one without an offset is read on
// the account's broker clock (its session configuration's zone, UTC when the
// account has none) and converted to UTC before it is matched.
(function () {
  'use strict';

  var DEFAULT_ACCOUNT_ID = 'acc-default';
  var NO_SESSION = '—';

  var DEFAULT_SESSIONS = [
    { id: 'sydney', name: 'Sydney', start: '21:00', end: '06:00', enabled: true },
    { id: 'tokyo', name: 'Tokyo', start: '00:00', end: '09:00', enabled: true },
    { id: 'london', name: 'London', start: '07:00', end: '16:00', enabled: true },
    { id: 'newyork', name: 'New York', start: '12:00', end: '21:00', enabled: true },
    { id: 'london-newyork', name: 'London/New York', start: '12:00', end: '16:00', enabled: true },
  ];

  var cache = { sessionDefs: null, accountSessionConfigs: null };

  // Blank has one meaning on the page, the domain core's, bound here once
  // (the domain core loads first). Its local equivalents serve a page
  // without it; the same rule then stands in.
  var isBlank = window.QironDomain && typeof window.QironDomain.isBlank === 'function'
    ? window.QironDomain.isBlank
    : function (v) { return v === undefined || v === null || v === ''; };

  function isRecord(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  function copySessions(list) {
    return list.map(function (s) { return Object.assign({}, s); });
  }

  // ---- accounts and trade records ---------------------------------------

  function normalizeAccount(raw) {
    var domain = window.QironDomain;
    if (domain && typeof domain.normalizeAccount === 'function') return domain.normalizeAccount(raw);
    var a = isRecord(raw) ? raw : {};
    var balance = [a.initialBalance, a.startingCapital, a.initialMargin, a.balance].find(function (v) { return !isBlank(v); });
    var type = String(a.accountType || '').toLowerCase();
    var risk = parseFloat(a.maxRiskPercent);
    return Object.assign({}, a, {
      name: isBlank(a.name) ? 'Account' : a.name,
      accountNumber: isBlank(a.accountNumber) ? '' : a.accountNumber,
      broker: isBlank(a.broker) ? '' : a.broker,
      timeZone: a.timeZone || a.timezone || 'UTC',
      initialBalance: balance === undefined ? '' : balance,
      initialMargin: balance === undefined ? '' : balance,
      maxRiskPercent: Number.isFinite(risk) ? risk : 1,
      description: !isBlank(a.description) ? a.description : (!isBlank(a.notes) ? a.notes : ''),
      accountType: type === 'demo' || type === 'prop' ? type : 'real',
      mtBridgeSyncEnabled: a.mtBridgeSyncEnabled === true || a.mtBridgeSyncEnabled === 1 || a.mtBridgeSyncEnabled === 'true',
      transactions: Array.isArray(a.transactions) ? a.transactions.slice() : [],
      profitGoals: isRecord(a.profitGoals) ? Object.assign({}, a.profitGoals) : {},
      riskGoals: isRecord(a.riskGoals) ? Object.assign({}, a.riskGoals) : {},
    });
  }

  function normalizeTradeRecord(trade, fallbackAccountId) {
    if (!isRecord(trade) || isBlank(trade.id)) throw new Error('Trade id is required');
    var account = !isBlank(trade.accountId) ? trade.accountId
      : !isBlank(fallbackAccountId) ? fallbackAccountId : DEFAULT_ACCOUNT_ID;
    var zone = trade.timeZone || trade.timezone || 'UTC';
    var domain = window.QironDomain;
    if (domain && typeof domain.normalizeTrade === 'function') return domain.normalizeTrade(trade, account, zone);
    var out = Object.assign({}, trade);
    var num = function (v) { var n = parseFloat(v); return Number.isFinite(n) ? n : 0; };
    out.accountId = String(account);
    out.timeZone = String(zone);
    delete out.timezone;
    out.modelVersion = 3;
    out.commission = num(trade.commission);
    out.swap = num(trade.swap);
    out.grossPnl = !isBlank(trade.profit) ? num(trade.profit) : num(trade.grossPnl);
    var risk = parseFloat(trade.riskAmount);
    out.grossR = Number.isFinite(risk) && risk > 0 ? out.grossPnl / risk : null;
    // The net rule is the domain core's metric alone, and the core is what
    // is missing here: the net figures are left out rather than formed a
    // second way (a copied one could be stale), and the start-up repair of
    // the next start that has the core fills them in.
    delete out.netPnl;
    delete out.netR;
    return out;
  }

  // ---- risk ----------------------------------------------------------------

  function positive(v) {
    var domain = window.QironDomain;
    var n = domain && typeof domain.toNumber === 'function' ? domain.toNumber(v)
      : typeof v === 'number' ? v : parseFloat(v);
    return Number.isFinite(n) && n > 0 ? n : null;
  }

  function round2(n) {
    return Math.round(n * 100) / 100;
  }

  // Symbol tables are looked up once per row of an import; one index per
  // table, built on its first lookup.
  var symbolIndexes = new WeakMap();

  function symbolIndex(symbols) {
    var index = symbolIndexes.get(symbols);
    if (index) return index;
    index = new Map();
    var keyOf = window.symbolKey;
    if (typeof keyOf === 'function') {
      for (var i = 0; i < symbols.length; i++) {
        var def = symbols[i];
        if (!isRecord(def)) continue;
        var key = keyOf(def.symbol);
        if (key) index.set(key, def);
      }
    }
    symbolIndexes.set(symbols, index);
    return index;
  }

  // The money a trade risks at its initial stop, and that money as a percent
  // of the account's initial balance: { riskAmount, riskPercent } with
  // riskPercent null when the account has no balance to measure it by.
  // Null when the risk cannot be known: no entry price, no stop or one the
  // trade marks as not its initial one (slInitialKnown false), no volume, or
  // a symbol missing from the table or without its tick figures.
  function computeRiskSnapshot(trade, account, symbols) {
    if (!isRecord(trade) || trade.slInitialKnown === false) return null;
    if (!Array.isArray(symbols) || !symbols.length || typeof window.symbolKey !== 'function') return null;
    var entry = positive(trade.entryPrice);
    var stop = positive(trade.sl);
    var volume = positive(!isBlank(trade.volume) ? trade.volume : trade.lots);
    if (entry === null || stop === null || volume === null || entry === stop) return null;
    var def = symbolIndex(symbols).get(window.symbolKey(trade.symbol));
    if (!def) return null;
    var tickSize = positive(def.tickSize);
    var tickValue = positive(def.tickValue);
    if (tickSize === null || tickValue === null) return null;
    var amount = round2(Math.abs(entry - stop) / tickSize * tickValue * volume);
    if (!(amount > 0)) return null;
    var balance = isRecord(account) ? positive(account.initialBalance) : null;
    return { riskAmount: amount, riskPercent: balance === null ? null : round2(amount / balance * 100) };
  }

  // ---- time ----------------------------------------------------------------

  var DATE_TIME = /^(\d{4})[-./](\d{1,2})[-./](\d{1,2})[ T](\d{1,2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?\s*(Z|[+-]\d{2}:?\d{2})?$/i;

  function zoneOffsetMinutes(zone, utcMs) {
    if (!zone || zone === 'UTC') return 0;
    try {
      var parts = new Intl.DateTimeFormat('en-US', {
        timeZone: zone, hourCycle: 'h23', year: 'numeric', month: '2-digit', day: '2-digit',
        hour: '2-digit', minute: '2-digit', second: '2-digit',
      }).formatToParts(new Date(utcMs));
      var f = {};
      parts.forEach(function (p) { f[p.type] = Number(p.value); });
      var asUtc = Date.UTC(f.year, f.month - 1, f.day, f.hour % 24, f.minute, f.second);
      return Math.round((asUtc - utcMs) / 60000);
    } catch (e) {
      return 0;
    }
  }

  // Minutes after midnight UTC of an entry time, or null when it cannot be read.
  function utcMinuteOfDay(text, zone) {
    var m = DATE_TIME.exec(String(text).trim());
    if (!m) return null;
    var wall = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], m[6] ? +m[6] : 0);
    if (!Number.isFinite(wall) || +m[2] > 12 || +m[3] > 31 || +m[4] > 23) return null;
    var utc;
    if (m[7]) {
      var off = 0;
      if (m[7].toUpperCase() !== 'Z') {
        var digits = m[7].replace(':', '');
        off = (digits[0] === '-' ? -1 : 1) * (Number(digits.slice(1, 3)) * 60 + Number(digits.slice(3, 5)));
      }
      utc = wall - off * 60000;
    } else {
      // Two passes settle the zone offset around daylight-saving changes.
      var guess = wall - zoneOffsetMinutes(zone, wall) * 60000;
      utc = wall - zoneOffsetMinutes(zone, guess) * 60000;
    }
    var d = new Date(utc);
    return d.getUTCHours() * 60 + d.getUTCMinutes();
  }

  function hhmm(text) {
    var m = /^(\d{1,2}):(\d{2})$/.exec(String(text || '').trim());
    if (!m || +m[1] > 24 || +m[2] > 59) return null;
    return (+m[1] * 60 + +m[2]) % 1440;
  }

  function inSession(session, minute) {
    var start = hhmm(session.start);
    var end = hhmm(session.end);
    if (start === null || end === null) return false;
    if (start === end) return true;
    return start < end ? minute >= start && minute < end : minute >= start || minute < end;
  }

  // ---- sessions --------------------------------------------------------

  function activeSessions() {
    var stored = cache.sessionDefs;
    var list = Array.isArray(stored) && stored.length ? stored : DEFAULT_SESSIONS;
    return list.filter(function (s) { return isRecord(s) && !isBlank(s.name) && s.enabled !== false; });
  }

  function brokerZone(accountId) {
    if (isBlank(accountId)) return 'UTC';
    var configs = cache.accountSessionConfigs;
    var cfg = isRecord(configs) ? configs[String(accountId)] : null;
    if (!isRecord(cfg)) return 'UTC';
    return cfg.brokerTimeZone || cfg.timeZone || 'UTC';
  }

  function detectSession(entryTime, accountId) {
    if (isBlank(entryTime)) return NO_SESSION;
    var minute = utcMinuteOfDay(entryTime, brokerZone(accountId));
    if (minute === null) return NO_SESSION;
    var hits = activeSessions().filter(function (s) { return inSession(s, minute); });
    var plain = hits.filter(function (s) { return String(s.name).indexOf('/') < 0; });
    if (plain.length) return plain.map(function (s) { return String(s.name); }).join(' / ');
    return hits.length ? String(hits[0].name) : NO_SESSION;
  }

  // Loads the session definitions and seeds the built-in ones when none are
  // stored. A failed read rejects and seeds nothing.
  async function loadSessionDefs() {
    var strict = window.loadKeyStrict;
    if (typeof strict !== 'function') throw new Error('loadKeyStrict unavailable');
    var stored = await strict('sessionDefs');
    var configs = await strict('accountSessionConfigs');
    cache.accountSessionConfigs = isRecord(configs) ? configs : null;
    if (Array.isArray(stored) && stored.length) {
      cache.sessionDefs = stored;
      return copySessions(stored);
    }
    var seed = copySessions(DEFAULT_SESSIONS);
    cache.sessionDefs = seed;
    if (typeof window.persistKey === 'function') await window.persistKey('sessionDefs', seed);
    return copySessions(seed);
  }

  // Settings call this after saving sessions so that detection uses them at once.
  function setSessionConfig(sessionDefs, accountSessionConfigs) {
    if (sessionDefs !== undefined) cache.sessionDefs = Array.isArray(sessionDefs) ? sessionDefs.slice() : null;
    if (accountSessionConfigs !== undefined) {
      cache.accountSessionConfigs = isRecord(accountSessionConfigs) ? accountSessionConfigs : null;
    }
  }

  window.DEFAULT_SESSIONS = DEFAULT_SESSIONS;
  window.normalizeAccount = normalizeAccount;
  window.normalizeTradeRecord = normalizeTradeRecord;
  window.computeRiskSnapshot = computeRiskSnapshot;
  window.detectSession = detectSession;
  window.loadSessionDefs = loadSessionDefs;
  window.setSessionConfig = setSessionConfig;

  // Pick up stored sessions once storage is ready; until then (or when the
  // read fails) detection uses the built-in sessions.
  (async function () {
    try {
      if (typeof window.loadKeyStrict !== 'function') return;
      var defs = await window.loadKeyStrict('sessionDefs');
      var cfgs = await window.loadKeyStrict('accountSessionConfigs');
      if (cache.sessionDefs === null && Array.isArray(defs)) cache.sessionDefs = defs;
      if (cache.accountSessionConfigs === null && isRecord(cfgs)) cache.accountSessionConfigs = cfgs;
    } catch (e) {
      console.warn('[QIRON] session definitions not loaded', e);
    }
  })();
})();
