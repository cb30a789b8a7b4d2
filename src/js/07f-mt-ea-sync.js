/*
 * QIRON MetaTrader bridge, page side.
 *
 * The companion advisor writes per-login JSON-lines files (closed deals, open
 * positions, heartbeats) and screenshots into the inbox folder; the native core
 * only lists and reads them. This module turns those files into journal trades:
 * one row per position (partial closes aggregated), stable identities so that a
 * file read again adds nothing, heartbeat-based liveness, the login-to-account
 * map, the synchronisation cycle, and the automatic interval plus the 15 s
 * bridge watch that run it.
 *
 * Safety rules that hold throughout:
 *   - every bridge check fails closed: a heartbeat that cannot be listed, read
 *     or parsed is dead, and only accounts whose switch is explicitly on
 *     (true, 1 or "true") receive trades;
 *   - a cycle that cannot read the journal writes nothing, and every trade
 *     write reloads the journal right before it, so a manual import or edit
 *     made while a cycle waited is never overwritten.
 *
 * Only `QironMtEaSync` is published; everything else stays in this closure.
 */
(function () {
  'use strict';

  var W = typeof window !== 'undefined' ? window : globalThis;

  // The built-ins this module calls for every line of every inbox file,
  // bound once as closure locals: a local is found without a look-up on the
  // window, and no script that runs later can swap one of them under a cycle.
  var Math = W.Math, String = W.String, Number = W.Number, Object = W.Object, Array = W.Array;
  var JSON = W.JSON, Set = W.Set, Map = W.Map, isFinite = W.isFinite;

  // ---------------------------------------------------------------------------
  // Constants

  var ALIVE_MAX_AGE_SEC = 45;
  var CLOCK_SKEW_MS = 10000;
  var DEFAULT_MINUTES = 5;
  var SEEN_KEY = 'mtEaSeenTickets';
  var SEEN_CAP = 20000;
  var PREFS_KEY = 'appPrefs';
  var TRADES_KEY = 'trades';
  var LEGACY_FILE = 'closed-trades.jsonl';
  var SHOT_DIR = 'QIRON\\screenshots';
  var SYNC_EVENT = 'qiron-mt-ea-sync';
  var WATCH_MS = 15000;
  var FIRST_RUN_MS = 4000;
  var BOOT_DELAY_MS = 3000;
  var NAME_RE = /^(MT4|MT5)_([0-9]+)(?:\.(?:alive|open))?\.jsonl$/i;
  var NUM_RE = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;
  var MSG_NOT_RUNNING = 'QIRON Bridge EA is not running';
  var MSG_STALE = 'Skipped stale MetaTrader account file(s) \u2014 no live Bridge for those logins';
  var OPEN_VOLATILE = ['profit', 'Profit', 'swap', 'Swap', 'ts', 'time', 'updatedAt'];
  // Above this share of the bound no cycle attaches pictures: what is left is
  // kept for trades, which must keep arriving.
  var SHOTS_SHARE = 0.75;
  // The native side's bound on one inbox file, in bytes, and its refusal.
  var READ_LIMIT_BYTES = 33554432;
  var READ_LIMIT_ERROR = 'EA inbox file too large';

  // Module state (one set per page, nothing persisted).
  var AUTO_TIMER = null;
  var AUTO_BOOT_TO = null;
  var AUTO_RUNNING = false;
  var BRIDGE_WATCH = null;
  var AUTO_GEN = 0;          // bumps on every stop so a start that was overtaken never arms
  var SIG_CACHE = null;      // combined signature of the last evaluated inbox, or null
  var REFUSED = null;        // {stamp, sig}: journal revision and inbox signature of a write refused for its size
  var STORE_LIMIT = null;     // the storage layer's bound on the trade list, lowered to the size of a list the store refused
  var SIZE_SEEN = null;      // {stamp, count, first, last, bytes}: the journal's size at one revision
  var SHOTS_NOTICE = { due: false, told: false, folder: '' };
  var PREFS_CHAIN = Promise.resolve();

  // ---------------------------------------------------------------------------
  // Small helpers

  function present(v) { return v !== undefined && v !== null; }
  // Absent, or a text of white space only (the advisor pads its fields).
  function isEmptyTrimmed(v) { return !present(v) || String(v).trim() === ''; }
  function isObj(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }
  function text(v) { return present(v) ? String(v) : ''; }
  function errText(e) { return e && e.message ? String(e.message) : String(e); }

  // The advisor's members as this module reads them: a record is input from
  // outside, so a member of another kind than its own (an object where a
  // number belongs, a nested list as the magic number) counts as absent and
  // never reaches the journal. Texts are made well-formed: half of a
  // surrogate pair becomes U+FFFD, as the store would keep it.
  var toWellFormed = W.String.prototype.toWellFormed;
  function wellFormed(s) {
    if (typeof toWellFormed === 'function') return toWellFormed.call(s);
    return s.replace(/[\ud800-\udbff](?![\udc00-\udfff])|(^|[^\ud800-\udbff])[\udc00-\udfff]/g,
      function (m, before) { return before === undefined ? '\ufffd' : before + '\ufffd'; });
  }
  // A number or a text (ticket, position, login, prices, money).
  function scalar(v) {
    return typeof v === 'number' ? (isFinite(v) ? v : undefined) : typeof v === 'string' ? v : undefined;
  }
  function scalarText(v) {
    var x = scalar(v);
    return x === undefined ? '' : typeof x === 'string' ? wellFormed(x) : String(x);
  }
  // A text member (symbol, direction, status, server, comment, ...).
  function word(v) {
    return typeof v === 'string' ? wellFormed(v) : typeof v === 'number' && isFinite(v) ? String(v) : '';
  }

  function numValue(v) {
    if (typeof v === 'number') return v;
    if (typeof v === 'string') {
      var s = v.trim();
      if (s === '') return 0;
      return NUM_RE.test(s) ? Number(s) : NaN;
    }
    return NaN;
  }

  // Rounds on the shortest decimal text rather than on the binary value, so
  // 1.005 rounds like the figure the trader reads; halves go upward. The
  // scaled product differs from the shifted decimal by a few units in its
  // last place at most, so when its fraction is clearly away from one half
  // both round to the same integer, and that integer divided by the scale is
  // the same double as its decimal text read back: only near-halves need the
  // text route.
  function roundTo(x, places) {
    if (!isFinite(x) || Math.abs(x) >= 1e12) return x;
    var scale = places === 8 ? 1e8 : places === 2 ? 100 : Math.pow(10, places);
    var y = x * scale;
    var ay = Math.abs(y);
    if (ay < 4503599627370496) {
      var f = y - Math.floor(y);
      if (Math.abs(f - 0.5) > ay * 2e-15 + 1e-300) {
        var q = Math.round(y) / scale;
        return q === 0 ? 0 : q;
      }
    }
    var parts = String(x).split('e');
    var exp = parts.length > 1 ? Number(parts[1]) : 0;
    var shifted = Math.round(Number(parts[0] + 'e' + (exp + places)));
    var r = Number(shifted + 'e-' + places);
    return r === 0 ? 0 : r;
  }

  function numStr(v) {
    if (!present(v) || v === '') return '';
    var n = numValue(v);
    return isFinite(n) ? String(n) : String(v);
  }

  function levelStr(v) {
    if (!present(v) || v === '') return '';
    var n = numValue(v);
    if (!isFinite(n) || n === 0) return '';
    var a = Math.abs(n);
    if (a >= 1e-8 && a < 1e12) return String(roundTo(n, 8));
    return String(n);
  }

  function sumNum(a, b) {
    var x = numValue(a); var y = numValue(b);
    return roundTo((isFinite(x) ? x : 0) + (isFinite(y) ? y : 0), 8);
  }

  function moneyStr(v) {
    if (!present(v) || v === '') return '0';
    var n = numValue(v);
    return isFinite(n) ? String(n) : String(v);
  }

  function normalizeType(v) {
    var s = text(v).trim().toLowerCase();
    if (s === 'sell' || s === 'short') return 'Sell';
    return 'Buy';
  }

  // reader: the page's parseAnyDate as looked up once for a whole file (the
  // reading of one file runs without a wait, so it cannot change meanwhile);
  // undefined looks it up here.
  function parseTime(v, reader) {
    if (!present(v) || v === '') return '';
    var s = String(v);
    var read = reader === undefined ? W.parseAnyDate : reader;
    if (typeof read === 'function') {
      try {
        var r = reader === undefined ? W.parseAnyDate(s) : read.call(W, s);
        if (r) return String(r);
      } catch (_) { /* fall through to the local reading */ }
      return '';
    }
    return s.trim().replace(/\./g, '-').replace(' ', 'T');
  }

  // A time as a record gives it: the empty text when absent or blank, null
  // when it is given but does not read as a date and time ("garbage"), else
  // the time as parseTime writes it. A record with a time that is no time is
  // refused: stored as it is, it would sort, filter and report as nonsense.
  function recordTime(v, reader) {
    var x = scalar(v);
    if (x === undefined) return present(v) ? null : '';
    var t = parseTime(x, reader);
    return t === '' || isDateTime(t) ? t : null;
  }

  var DATE_TIME_RE = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(?:\.\d{1,9})?)?(?:Z|[+-]\d{2}:?\d{2})?$/;
  // The value of the two digits of t at i, or -1.
  function twoDigits(t, i) {
    var a = t.charCodeAt(i) - 48, b = t.charCodeAt(i + 1) - 48;
    return a >= 0 && a <= 9 && b >= 0 && b <= 9 ? a * 10 + b : -1;
  }

  function fieldsInRange(mo, d, h, mi, sec) {
    return mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && h < 24 && mi < 60 && sec < 60;
  }

  // isDateTime of a text in the form the date reader gives the advisor's
  // times, "YYYY-MM-DDTHH:MM" with or without ":SS", read without the regex
  // (this runs for every time of every record); null for any other text.
  function plainDateTime(t) {
    var n = t.length;
    if ((n !== 16 && n !== 19) || t.charCodeAt(4) !== 45 || t.charCodeAt(7) !== 45 || t.charCodeAt(10) !== 84 ||
        t.charCodeAt(13) !== 58 || twoDigits(t, 0) < 0 || twoDigits(t, 2) < 0) return null;
    var mo = twoDigits(t, 5), d = twoDigits(t, 8), h = twoDigits(t, 11), mi = twoDigits(t, 14);
    var sec = n === 16 ? 0 : t.charCodeAt(16) === 58 ? twoDigits(t, 17) : -1;
    if (mo < 0 || d < 0 || h < 0 || mi < 0 || sec < 0) return null;
    return fieldsInRange(mo, d, h, mi, sec);
  }

  function isDateTime(t) {
    var plain = plainDateTime(t);
    if (plain !== null) return plain;
    var m = DATE_TIME_RE.exec(t);
    if (!m) return false;
    return fieldsInRange(+m[2], +m[3], +m[4], +m[5], m[6] ? +m[6] : 0);
  }

  function sessionOf(entryTime) {
    if (typeof W.detectSession !== 'function') return '';
    try { return text(W.detectSession(entryTime)); } catch (_) { return ''; }
  }

  function firstPresent(rec, a, b) {
    return present(rec[a]) ? rec[a] : rec[b];
  }

  function warn() {
    try { console.warn.apply(console, arguments); } catch (_) { /* no console */ }
  }

  function emit(detail) {
    try { W.dispatchEvent(new W.CustomEvent(SYNC_EVENT, { detail: detail })); } catch (_) { /* page gone */ }
  }

  function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }

  // ---------------------------------------------------------------------------
  // Advisor records to trade rows

  function rowFromEa(rec) {
    return rowFromRecord(rec, undefined, false);
  }

  // What every reading of a record starts from: its id, status, position
  // (the ticket when it has none) and login, or null when the record is
  // rejected for anything but its times. into: an object to fill instead of
  // a new one (the cycle reads 20,000 lines through one).
  // file: the identity of the per-login file the record came from
  // (parseMtFileIdentity), or null. A record there belongs to that login:
  // one without a login takes the file's, and one naming another login is
  // refused rather than let into that login's account.
  function headOf(rec, into, file) {
    if (!isObj(rec)) return null;
    var position = scalarText(rec.position);
    if (position === '') position = scalarText(rec.ticket);
    if (position === '') return null;
    // Upper-casing neither makes nor removes white space: the symbol is empty
    // exactly when its trimmed text is.
    if (word(rec.symbol).trim() === '') return null;
    var login = scalarText(rec.account).trim();
    var platform = word(rec.platform).toUpperCase().trim();
    if (file) {
      if (login === '') login = file.login;
      else if (login !== file.login) return null;
      if (platform === '') platform = file.platform;
    }
    if (login && !platform) platform = 'MT';
    var st = present(rec.status) ? rec.status : present(rec.kind) ? rec.kind : 'closed';
    var statusText = (typeof st === 'string' ? st : word(st)).toLowerCase();
    var h = into || blankHead();
    h.id = login ? 'mt-ea-' + platform + '-' + login + '-p-' + position : 'mt-ea-p-' + position;
    h.status = (statusText === 'open' || rec.kind === 'open') ? 'open' : 'closed';
    h.position = position;
    h.login = login;
    h.platform = platform;
    return h;
  }

  function blankHead() {
    return { id: '', status: '', position: '', login: '', platform: '' };
  }

  function entryTimeOf(rec) {
    return present(rec.entryTime) && rec.entryTime !== '' ? rec.entryTime : rec.openTime;
  }

  function exitTimeOf(rec) {
    return present(rec.exitTime) && rec.exitTime !== '' ? rec.exitTime : rec.closeTime;
  }

  // lateSession: the cycle's rows leave the session empty; the few that
  // become new trades get it (sessionOf) before they are tagged, since no
  // decision of the cycle reads it.
  function rowFromRecord(rec, dateReader, lateSession, file) {
    var h = headOf(rec, null, file);
    if (!h) return null;
    var position = h.position, login = h.login, platform = h.platform, status = h.status;
    var ticket = scalarText(rec.ticket) || position;
    var entryTime = recordTime(entryTimeOf(rec), dateReader);
    var exitTime = recordTime(exitTimeOf(rec), dateReader);
    if (!entryTime || exitTime === null) return null;
    if (status === 'closed' && !exitTime) return null;

    var session = lateSession ? '' : sessionOf(entryTime);

    var row = {
      id: h.id,
      position: position,
      ticket: ticket,
      entryTime: entryTime,
      exitTime: exitTime,
      symbol: word(rec.symbol).toUpperCase().trim(),
      type: normalizeType(word(firstPresent(rec, 'type', 'side'))),
      volume: numStr(scalar(rec.volume)),
      entryPrice: numStr(scalar(rec.entryPrice)),
      exitPrice: numStr(scalar(rec.exitPrice)),
      sl: levelStr(scalar(firstPresent(rec, 'sl', 'stopLoss'))),
      tp: levelStr(scalar(firstPresent(rec, 'tp', 'takeProfit'))),
      commission: moneyStr(scalar(rec.commission)),
      swap: moneyStr(scalar(rec.swap)),
      profit: present(scalar(rec.profit)) ? numStr(scalar(rec.profit)) : '0',
      status: status,
      orderType: word(firstPresent(rec, 'orderType', 'entryType')),
      setup: '',
      grade: '',
      session: session,
      customValues: {},
      source: 'mt-ea',
      magic: present(scalar(rec.magic)) ? (typeof rec.magic === 'string' ? wellFormed(rec.magic) : rec.magic) : null,
      comment: word(rec.comment),
    };
    if (status === 'closed') {
      row.dealTickets = [ticket];
      row.dealCount = 1;
    }
    var slFinal = levelStr(scalar(rec.slFinal));
    if (slFinal) row.slFinal = slFinal;
    if (present(scalar(rec.slInitial))) row.slInitialKnown = numValue(rec.slInitial) === 1;
    if (typeof rec.slSource === 'string' && rec.slSource !== '') row.slSource = wellFormed(rec.slSource);
    if (typeof rec.excSrc === 'string' && rec.excSrc !== '' && rec.excSrc !== 'none' &&
        present(scalar(rec.mae)) && present(scalar(rec.mfe))) {
      var mae = numValue(rec.mae); var mfe = numValue(rec.mfe);
      if (isFinite(mae) && isFinite(mfe) && mae >= 0 && mfe >= 0) {
        row.mae = mae; row.mfe = mfe; row.excSrc = wellFormed(rec.excSrc);
      }
    }
    if (login) {
      row.mtLogin = login;
      row.mtPlatform = platform;
      if (word(rec.server) !== '') row.mtServer = word(rec.server);
      if (word(rec.currency) !== '') row.mtCurrency = word(rec.currency);
      if (word(rec.mode) !== '') row.mtMode = word(rec.mode).toLowerCase();
    }
    return row;
  }

  function dealList(row) {
    return Array.isArray(row.dealTickets) && row.dealTickets.length
      ? row.dealTickets.map(String) : [text(row.ticket)];
  }

  function mergeDeals(a, b) {
    if (!a) return b;
    if (!b) return a;
    var have = dealList(a);
    var seen = new Set(have);
    var added = dealList(b).filter(function (t) {
      if (seen.has(t)) return false;
      seen.add(t); return true;
    });
    if (!added.length) return a;
    var out = copyOf(a);
    var va = numValue(a.volume); var vb = numValue(b.volume);
    var pa = numValue(a.exitPrice); var pb = numValue(b.exitPrice);
    out.volume = String(sumNum(a.volume, b.volume));
    out.profit = String(sumNum(a.profit, b.profit));
    out.commission = String(sumNum(a.commission, b.commission));
    out.swap = String(sumNum(a.swap, b.swap));
    if (isFinite(pa) && isFinite(pb) && va > 0 && vb > 0) {
      out.exitPrice = String(roundTo((pa * va + pb * vb) / (va + vb), 8));
    } else if (isFinite(pb)) {
      out.exitPrice = String(b.exitPrice);
    }
    if (text(b.exitTime) >= text(a.exitTime)) {
      out.exitTime = b.exitTime;
      out.ticket = b.ticket;
      if (present(b.slFinal)) out.slFinal = b.slFinal;
    }
    ['mae', 'mfe'].forEach(function (k) {
      if (present(b[k]) && (!present(out[k]) || Number(out[k]) < Number(b[k]))) out[k] = b[k];
    });
    if (present(out.mae) && !present(out.excSrc) && present(b.excSrc)) out.excSrc = b.excSrc;
    out.dealTickets = have.concat(added);
    out.dealCount = out.dealTickets.length;
    return out;
  }

  // The rows of an inbox file's text: every line that read (a parsed record
  // to a row, or null) accepts, keyed by id. The first row of an id keeps its
  // place; a later closed row of a closed one is merged into it (join), any
  // other later row is a duplicate line.
  function readLines(src, read, join) {
    var rows = [];
    var errors = 0;
    var at = new Map();
    var lines = text(src).split(/\r?\n/);
    for (var i = 0; i < lines.length; i++) {
      var line = lines[i].trim();
      if (line === '') continue;
      var row;
      try { row = read(JSON.parse(line), line); } catch (_) { row = null; }
      if (!row) { errors++; continue; }
      var idx = at.get(row.id);
      if (idx === undefined) {
        at.set(row.id, rows.length);
        rows.push(row);
      } else if (rows[idx].status === 'closed' && row.status === 'closed') {
        rows[idx] = join(rows[idx], row);
      }
    }
    return { trades: rows, errors: errors };
  }

  // name: the file the text came from, when known; the records of a
  // per-login file belong to its login (headOf).
  function parseJsonl(src, name) {
    var reader = W.parseAnyDate;
    var file = parseMtFileIdentity(name);
    return readLines(src, function (rec) { return rowFromRecord(rec, reader, false, file); }, mergeDeals);
  }

  // Whether the record's times let rowFromRecord accept it, decided as it
  // decides.
  function timesRead(rec, status, reader) {
    var entry = recordTime(entryTimeOf(rec), reader);
    if (!entry) return false;
    var exit = recordTime(exitTimeOf(rec), reader);
    return exit !== null && (status !== 'closed' || exit !== '');
  }

  // The cycle's reading of one inbox file: the rows exactly as parseJsonl
  // keeps and merges them, each as an entry that holds its lines (line, the
  // first of its position; more, the closing deals merged into it) and what
  // the cycle's decisions read: id, status, login group, account. Most rows
  // of a file read again are duplicates by id that nothing else is asked of,
  // so the trade row itself, times and figures, is built only for a row that
  // the cycle keys, updates or adds (rowOf), from its lines; the parsed records are not kept, so
  // they stay short-lived garbage rather than 20,000 objects the collector
  // must carry.
  function scanLines(src, reader, file) {
    var head = blankHead();
    return readLines(src, function (rec, line) {
      var h = headOf(rec, head, file);
      if (!h || !timesRead(rec, h.status, reader)) return null;
      return entryOf(h, rec, line, reader, file);
    }, function (e, later) {
      (e.more || (e.more = [])).push(later.line);
      return e;
    });
  }

  // The login members as rowFromRecord sets them (the first record's).
  function entryOf(h, rec, line, reader, file) {
    var login = h.login !== '';
    return {
      id: h.id, status: h.status,
      mtLogin: login ? h.login : undefined,
      mtPlatform: login ? h.platform : undefined,
      mtServer: login && word(rec.server) !== '' ? word(rec.server) : undefined,
      mtMode: login && word(rec.mode) !== '' ? word(rec.mode).toLowerCase() : undefined,
      accountId: undefined, modelVersion: undefined,
      line: line, more: null, reader: reader, file: file, row: null,
    };
  }

  // The entry's trade row, built once (the cycle's own, never handed out: new
  // trades are copies), with the account and model version of this cycle's
  // tagging; null when the date reader rejects what it was expected to read.
  function rowOf(e) {
    if (e.row === null) {
      var row = null;
      try {
        var lines = e.more ? [e.line].concat(e.more) : [e.line];
        for (var i = 0; i < lines.length; i++) {
          var r = rowFromRecord(JSON.parse(lines[i]), e.reader, true, e.file);
          if (r) row = row ? mergeDeals(row, r) : r;
        }
      } catch (_) { row = null; }
      e.row = row || false;
    }
    if (!e.row) return null;
    e.row.accountId = e.accountId;
    e.row.modelVersion = e.modelVersion;
    return e.row;
  }

  // dealCount of the entry's row: one closing deal per line, unless a deal
  // was written twice (mergeDeals counts tickets).
  function dealCountOf(e) {
    if (e.status !== 'closed') return undefined;
    if (!e.more) return 1;
    var row = rowOf(e);
    return row ? row.dealCount : undefined;
  }

  // The stop decision of a trade: null to leave it as it is, else the members
  // to set, with a null slFinal meaning that slFinal is removed.
  function slDecision(trade, thresholdPct) {
    var entry = numValue(trade.entryPrice);
    var initial = numValue(trade.sl);
    var current = !isEmptyTrimmed(trade.slFinal) ? numValue(trade.slFinal) : numValue(trade.sl);
    if (!isFinite(entry) || !isFinite(initial) || initial === 0) return null;
    if (!isFinite(current) || current === 0) return NO_CHANGE;
    var th = numValue(thresholdPct);
    if (!isFinite(th)) th = 3;
    if (th < 0) th = 0;
    var move = Math.abs(current - initial);
    if (move < 1e-12) return DROP_FINAL;
    var risk = Math.abs(entry - initial);
    if (risk < 1e-12) return { sl: undefined, slFinal: levelStr(current), slMoveKind: undefined, slMovePct: undefined };
    var pct = move / risk * 100;
    // Prices are binary fractions: a move of exactly the threshold computes as
    // 3.0000000000000004 %, so the comparison allows for that rounding noise.
    if (pct <= th + 1e-9) return { sl: levelStr(current), slFinal: null, slMoveKind: 'fine-tune', slMovePct: roundTo(pct, 2) };
    return { sl: levelStr(initial), slFinal: levelStr(current), slMoveKind: 'material', slMovePct: roundTo(pct, 2) };
  }
  var NO_CHANGE = { sl: undefined, slFinal: undefined, slMoveKind: undefined, slMovePct: undefined };
  var DROP_FINAL = { sl: undefined, slFinal: null, slMoveKind: undefined, slMovePct: undefined };

  // Copies of trades: one spread of the whole record, and a member left out
  // of the spread rather than deleted from the copy. A record built up or cut
  // down member by member makes the engine give up its fast layout for it,
  // and the journal holds these records by the ten thousand.
  function copyOf(t) { return { ...t }; }

  function copyWithoutSlFinal(t) {
    var { slFinal: _dropped, ...rest } = t;
    return rest;
  }

  // Lays a decision over t (in the member order of a copy that was changed).
  function laySl(t, d) {
    if (d.sl !== undefined) t.sl = d.sl;
    if (d.slFinal !== undefined && d.slFinal !== null) t.slFinal = d.slFinal;
    if (d.slMoveKind !== undefined) t.slMoveKind = d.slMoveKind;
    if (d.slMovePct !== undefined) t.slMovePct = d.slMovePct;
    return t;
  }

  function applySlMovePolicy(trade, thresholdPct) {
    if (!trade) return trade;
    var d = slDecision(trade, thresholdPct);
    if (!d) return trade;
    var out = d.slFinal === null && Object.prototype.hasOwnProperty.call(trade, 'slFinal')
      ? copyWithoutSlFinal(trade) : copyOf(trade);
    return laySl(out, d);
  }

  // The policy on a row that the cycle made itself and nobody else holds:
  // changed in place, copied only when slFinal has to go.
  function applySlMovePolicyOwned(t, thresholdPct) {
    if (!t) return t;
    var d = slDecision(t, thresholdPct);
    if (!d) return t;
    if (d.slFinal === null && Object.prototype.hasOwnProperty.call(t, 'slFinal')) t = copyWithoutSlFinal(t);
    return laySl(t, d);
  }

  async function getSlMoveThresholdPct() {
    try {
      var prefs = await loadPrefs();
      if (!present(prefs.mtEaSlMovePct)) return 3;
      var n = numValue(prefs.mtEaSlMovePct);
      if (!isFinite(n) || n < 0) return 3;
      return n > 100 ? 100 : n;
    } catch (_) {
      return 3;
    }
  }

  // ---------------------------------------------------------------------------
  // Identity, duplicates and the seen store

  // 32-bit FNV-1a over the code units at 0, step, 2 step, ..., all 16 bits
  // of each. The multiply works modulo 2^32 on signed or unsigned values
  // alike, so the state stays a small integer and goes unsigned once.
  function fnv1a(s, step) {
    var h = 2166136261;
    for (var i = 0, n = s.length; i < n; i += step) h = Math.imul(h ^ s.charCodeAt(i), 16777619);
    return h >>> 0;
  }

  function fileSignature(s) {
    var n = typeof s === 'string' ? s.length : 0;
    if (!n) return '0';
    var c = Math.min(n, 64);
    return n + ':' + fnv1a(s, Math.max(1, Math.floor(n / 200))).toString(16) + ':' + c + ':' + c;
  }

  function bridgeExtension(t, out) {
    var acc = text(t.accountId);
    var position = text(t.position);
    if (position === '') return;
    var login = text(t.mtLogin);
    if (login !== '') {
      var plat = text(t.mtPlatform) || 'MT';
      out.push('pos:' + acc + ':' + plat + ':' + login + ':' + position);
      out.push('pos:' + plat + ':' + login + ':' + position);
    } else {
      out.push('pos:' + acc + ':' + position);
    }
  }

  function directKeys(t) {
    var out = [];
    var acc = text(t.accountId);
    var id = text(t.id);
    var ticket = text(t.ticket);
    var login = text(t.mtLogin);
    var plat = text(t.mtPlatform) || 'MT';
    if (id !== '') {
      out.push('id:' + id);
      if (acc !== '') out.push('aid:' + acc + ':' + id);
    }
    if (ticket !== '') {
      if (login !== '') out.push('ticket:' + acc + ':' + plat + ':' + login + ':' + ticket);
      else out.push('ticket:' + acc + ':' + ticket, 'id:mt-ea-' + ticket);
    }
    return out;
  }

  function baseKeys(t) {
    if (typeof W.tradeImportIdentityKeys !== 'function') return null;
    try {
      var base = W.tradeImportIdentityKeys(t);
      if (!Array.isArray(base)) return null;
      var out = [];
      for (var i = 0; i < base.length; i++) {
        if (!(i in base)) return base.map(String);
        var k = base[i];
        out.push(typeof k === 'string' ? k : String(k));
      }
      return out;
    } catch (_) {
      return null;
    }
  }

  function identityKeys(t) {
    if (!t || typeof t !== 'object') return [];
    var out = baseKeys(t) || directKeys(t);
    bridgeExtension(t, out);
    if (out.length < 2) return out;
    // A handful of keys: a scan beats a set per trade.
    var res = [];
    for (var i = 0; i < out.length; i++) {
      if (!(i in out)) continue;
      var k = out[i];
      if (k === '') continue;
      var dup = false;
      for (var j = 0; j < res.length; j++) if (res[j] === k) { dup = true; break; }
      if (!dup) res.push(k);
    }
    return res;
  }

  function legacyFingerprintKey(t) {
    if (!t || typeof t !== 'object' || text(t.mtLogin) === '') return '';
    if (typeof W.tradeImportIdentityKeys !== 'function') return '';
    try {
      var copy = { ...t, mtLogin: '', mtPlatform: '', id: '', ticket: '', position: '' };
      var keys = W.tradeImportIdentityKeys(copy) || [];
      for (var i = 0; i < keys.length; i++) {
        if (String(keys[i]).indexOf('fp:') === 0) return String(keys[i]);
      }
    } catch (_) { /* no fingerprint */ }
    return '';
  }

  // The journal's trades by id (for equal ids the later trade in the list
  // wins). Kept while the journal list holds the same trade objects in the
  // same order with the same ids, which is what every cycle after the first
  // one meets. Nothing else of the journal is indexed ahead of need: its
  // identity and position keys matter only for the few incoming rows that no
  // journal id answers (judgeNew).
  var JOURNAL = null;

  function journalView(existing) {
    var list = Array.isArray(existing) ? existing : [];
    var j = JOURNAL;
    if (j && j.items.length === list.length) {
      var same = true;
      for (var i = 0; i < list.length && same; i++) {
        var t = list[i];
        same = j.items[i] === t && (!t || typeof t !== 'object' || t.id === j.ids[i]);
      }
      if (same) return j;
    }
    var ids = new Array(list.length);
    var byId = new Map();
    for (var a = 0; a < list.length; a++) {
      var tr = list[a];
      if (!tr || typeof tr !== 'object') continue;
      ids[a] = tr.id;
      if (present(tr.id)) byId.set(String(tr.id), tr);
    }
    JOURNAL = { items: list.slice(), ids: ids, byId: byId };
    return JOURNAL;
  }

  // The duplicate filter: an incoming trade is known when any of its identity
  // keys (or, failing that, its legacy fingerprint) is a key of a journal
  // trade, an extra known key or a key of an earlier new trade.
  //
  // Every trade's keys begin with "id:" and its id (trimmed), whichever way
  // they are built, so a row whose id, free of surrounding space, is the id of
  // a journal trade shares that key with it: a duplicate, and nothing else of
  // it or of the journal needs computing. Only the other rows are keyed, and
  // the journal is searched once for their keys, rather than keying every
  // journal trade into a set: the first evaluation after a load would build
  // that set for 20,000 trades to answer a handful of new deals.
  //
  // rowOfEntry: given by the cycle, whose rows are entries (scanLines); it
  // builds the trade row of an entry that has to be keyed. For the cycle's
  // updates of known positions the answer then also holds each row's journal
  // trade by id (prevs) and the journal's trades at the keyed rows' position
  // keys, found in the same search (later trade winning).
  function judgeNew(incoming, existing, extraKnown, rowOfEntry) {
    var view = journalView(existing);
    var inc = Array.isArray(incoming) ? incoming : [];
    var skipped = 0;
    var rest = [];
    var prevs = rowOfEntry ? new Array(inc.length) : null;
    for (var i = 0; i < inc.length; i++) {
      var t = inc[i];
      if (t && typeof t === 'object') {
        var id = text(t.id);
        var prev = view.byId.get(id);
        if (prevs) prevs[i] = prev;
        if (id !== '' && prev !== undefined && id === id.trim()) { skipped++; continue; }
        // A row that the date reader turned down after all is no trade.
        if (rowOfEntry && !(t = rowOfEntry(t))) continue;
      }
      rest.push(t);
    }
    var keys = new Array(rest.length);
    var fps = new Array(rest.length);
    var wanted = new Set();
    var posWanted = new Set();
    for (var r = 0; r < rest.length; r++) {
      keys[r] = identityKeys(rest[r]);
      fps[r] = legacyFingerprintKey(rest[r]);
      for (var k = 0; k < keys[r].length; k++) wanted.add(keys[r][k]);
      if (fps[r] !== '') wanted.add(fps[r]);
      var pk = rowOfEntry ? posMatchKey(rest[r]) : '';
      if (pk !== '') posWanted.add(pk);
    }
    var found = searchJournal(view.items, wanted, posWanted);
    var added = new Set();
    if (isObj(extraKnown)) {
      Object.keys(extraKnown).forEach(function (x) { if (x !== '') added.add(x); });
    }
    var fresh = [];
    for (var c = 0; c < rest.length; c++) {
      var ks = keys[c];
      var dup = false;
      for (var d = 0; d < ks.length && !dup; d++) dup = found.keys.has(ks[d]) || added.has(ks[d]);
      if (!dup) dup = fps[c] !== '' && (found.keys.has(fps[c]) || added.has(fps[c]));
      if (dup) { skipped++; continue; }
      fresh.push(rest[c]);
      for (var e = 0; e < ks.length; e++) added.add(ks[e]);
    }
    return { fresh: fresh, skipped: skipped, prevs: prevs, byPos: found.byPos };
  }

  // The wanted identity keys that journal trades have, and the journal's
  // trades by the wanted position keys (for equal keys the later trade wins).
  //
  // Only a trade that can have a wanted key is keyed. Every identity key that
  // is not a content fingerprint ends with its trade's id, ticket or position
  // (trimmed as the import helpers build them, or as stored in the bridge's
  // own position keys, posMatchKey and the keys built without the helpers),
  // and fingerprints belong to trades without a login. So a trade none of
  // whose ids, tickets and positions ends a wanted key, and that has a login
  // or no fingerprint is wanted, has none of them: for 20,000 journal trades
  // and a handful of new deals, a few set lookups each instead of their keys.
  function searchJournal(list, wanted, posWanted) {
    var keys = new Set();
    var byPos = new Map();
    if (!wanted.size && !posWanted.size) return { keys: keys, byPos: byPos };
    var ends = new Set();
    var fpWanted = false;
    var addEnds = function (k) {
      if (k.indexOf('fp') === 0) fpWanted = true;
      for (var c = 0; c < k.length; c++) ends.add(k.slice(c));
    };
    wanted.forEach(addEnds);
    posWanted.forEach(addEnds);
    var own = [];
    for (var i = 0; i < list.length; i++) {
      var t = list[i];
      if (!t || typeof t !== 'object' || !mayHave(t, ends, fpWanted)) continue;
      if (wanted.size) {
        hitsOf(baseKeys(t) || directKeys(t), wanted, keys);
        own.length = 0;
        bridgeExtension(t, own);
        hitsOf(own, wanted, keys);
      }
      var pk = posWanted.size ? posMatchKey(t) : '';
      if (pk !== '' && posWanted.has(pk)) byPos.set(pk, t);
    }
    return { keys: keys, byPos: byPos };
  }

  function mayHave(t, ends, fpWanted) {
    var id = text(t.id), ticket = text(t.ticket), pos = text(t.position);
    return ends.has(id) || ends.has(ticket) || ends.has(pos) ||
      ends.has(id.trim()) || ends.has(ticket.trim()) || ends.has(pos.trim()) ||
      (fpWanted && text(t.mtLogin).trim() === '');
  }

  // The keys of a list (as identityKeys reads it) that are wanted, into found.
  function hitsOf(list, wanted, found) {
    for (var i = 0; i < list.length; i++) {
      if (i in list && wanted.has(list[i])) found.add(list[i]);
    }
  }

  function filterNewTradesDetailed(incoming, existing, extraKnown) {
    var r = judgeNew(incoming, existing, extraKnown, null);
    return { fresh: r.fresh, skipped: r.skipped };
  }

  function filterNewTrades(incoming, existing, extraKnown) {
    return filterNewTradesDetailed(incoming, existing, extraKnown).fresh;
  }

  // A property bag with no prototype keeps exactly the order the seen store
  // needs: canonical integers 0..4294967294 first, ascending, then the other
  // keys in insertion order.
  function SeenSet(keys) {
    this._o = Object.create(null);
    this.size = 0;
    if (keys) for (var k of keys) this.add(k);
  }
  SeenSet.prototype.add = function (k) {
    k = String(k);
    if (!(k in this._o)) { this._o[k] = 1; this.size++; }
    return this;
  };
  SeenSet.prototype.has = function (k) { return String(k) in this._o; };
  SeenSet.prototype.delete = function (k) {
    k = String(k);
    if (!(k in this._o)) return false;
    delete this._o[k]; this.size--; return true;
  };
  SeenSet.prototype.keys = function () { return Object.keys(this._o); };
  SeenSet.prototype[Symbol.iterator] = function () { return this.keys()[Symbol.iterator](); };

  async function loadSeenTickets() {
    try {
      if (typeof W.loadKey !== 'function') return new SeenSet();
      var v = await W.loadKey(SEEN_KEY);
      if (isObj(v) && Array.isArray(v.tickets)) {
        return new SeenSet(v.tickets.filter(function (k) { return present(k) && String(k) !== ''; }));
      }
      if (isObj(v) && isObj(v.map)) return new SeenSet(Object.keys(v.map));
    } catch (_) { /* read as empty */ }
    return new SeenSet();
  }

  async function writeKey(key, value) {
    if (typeof W.persistKey === 'function') return (await W.persistKey(key, value)) !== false;
    if (W.storage && typeof W.storage.set === 'function') { await W.storage.set(key, value); return true; }
    throw new Error('storage unavailable');
  }

  async function saveSeenTickets(set) {
    try {
      var keys = (set instanceof SeenSet ? set : new SeenSet(set || [])).keys();
      if (keys.length > SEEN_CAP) keys = keys.slice(keys.length - SEEN_CAP);
      var ok = await writeKey(SEEN_KEY, { tickets: keys, updatedAt: new Date().toISOString() });
      if (!ok) throw new Error('write of ' + SEEN_KEY + ' failed');
    } catch (e) {
      warn('[QIRON] save seen tickets failed', e);
    }
  }

  function markTicketsSeen(set, trades) {
    (Array.isArray(trades) ? trades : []).forEach(function (t) {
      if (!t || typeof t !== 'object') return;
      if (text(t.ticket) !== '') set.add(text(t.ticket));
      var id = text(t.id);
      if (id !== '') set.add(id);
      if (id.indexOf('mt-ea-') === 0) set.add(id.slice(6));
      try {
        identityKeys(t).forEach(function (k) { if (k) set.add(String(k)); });
      } catch (_) { /* keys are best effort */ }
    });
    return set;
  }

  // ---------------------------------------------------------------------------
  // Native inbox access

  // Every native call goes through the storage layer's command path, the one
  // place that knows the host's routes; a page without it has no native side.
  function invoke(cmd, args) {
    if (typeof W.qironInvoke !== 'function') return Promise.reject(new Error('QIRON invoke is unavailable'));
    return W.qironInvoke(cmd, args);
  }

  async function listInboxFiles() {
    try {
      var r = await invoke('qiron_mt_ea_inbox_list', {});
      return Array.isArray(r) ? r : [];
    } catch (_) {
      return null;
    }
  }

  async function readInboxFile(name) {
    var r = await invoke('qiron_mt_ea_inbox_read_file', { name: name });
    return present(r) ? String(r) : '';
  }

  async function readInboxText() {
    var r = await invoke('qiron_mt_ea_inbox_read', {});
    return present(r) ? String(r) : '';
  }

  async function inboxPath() {
    try {
      var r = await invoke('qiron_mt_ea_inbox_path', {});
      return present(r) ? String(r) : '';
    } catch (_) {
      return '';
    }
  }

  async function isMetaTraderRunning() {
    try {
      return (await invoke('qiron_mt_is_running', {})) === true;
    } catch (e) {
      warn('[QIRON] mt is_running check failed', e);
      return false;
    }
  }

  // ---------------------------------------------------------------------------
  // Liveness

  function mtKey(platform, login) {
    return (text(platform).toUpperCase() || 'MT') + ':' + text(login);
  }

  function parseMtFileIdentity(name) {
    var m = NAME_RE.exec(text(name));
    if (!m) return null;
    var platform = m[1].toUpperCase();
    return { platform: platform, login: m[2], key: mtKey(platform, m[2]) };
  }

  function aliveLimitSec(v) {
    return typeof v === 'number' && v > 0 ? Math.min(v, ALIVE_MAX_AGE_SEC) : ALIVE_MAX_AGE_SEC;
  }

  function isFresh(entry, limitSec) {
    var m = Number(entry && entry.modified_ms);
    if (!isFinite(m) || m <= 0) return false;
    var age = Date.now() - m;
    return age <= aliveLimitSec(limitSec) * 1000 && age >= -CLOCK_SKEW_MS;
  }

  function isAliveName(name) { return /\.alive\.jsonl$/i.test(text(name)); }

  async function inspectAliveFile(entry, limitSec) {
    var obj = null;
    try {
      if (!isFresh(entry, limitSec)) return { live: false, obj: null };
      var body = await readInboxFile(entry.name);
      var lines = body.split(/\r?\n/);
      var first = null;
      for (var i = 0; i < lines.length; i++) {
        if (lines[i] !== '') { first = lines[i]; break; }
      }
      if (first === null) return { live: false, obj: null };
      var v = JSON.parse(first);
      if (!isObj(v)) return { live: false, obj: null };
      obj = v;
      if (obj.stopped) return { live: false, obj: obj };
      return { live: true, obj: obj };
    } catch (_) {
      return { live: false, obj: obj };
    }
  }

  async function isEaAlive(limitSec) {
    var limit = aliveLimitSec(limitSec);
    try {
      var list = await listInboxFiles();
      if (!list || !list.length) return false;
      for (var i = 0; i < list.length; i++) {
        var e = list[i];
        if (!e || !isAliveName(e.name) || !parseMtFileIdentity(e.name)) continue;
        if ((await inspectAliveFile(e, limit)).live) return true;
      }
    } catch (_) { /* fail closed */ }
    return false;
  }

  async function collectLiveMtKeys(limitSec) {
    var limit = aliveLimitSec(limitSec);
    var live = new Set();
    live.details = {};
    try {
      var list = await listInboxFiles();
      if (!list || !list.length) return live;
      // The heartbeats are asked for all at once, in listing order, and judged
      // in that order: the native side answers one after another without
      // waiting for the page between them. An inspection never fails.
      var checks = [];
      for (var i = 0; i < list.length; i++) {
        var e = list[i];
        if (!e || !isAliveName(e.name)) continue;
        var named = parseMtFileIdentity(e.name);
        if (named) checks.push({ ident: named, inspected: inspectAliveFile(e, limit) });
      }
      for (var c = 0; c < checks.length; c++) {
        var ident = checks[c].ident;
        var r = await checks[c].inspected;
        if (!r.live) continue;
        live.add(ident.key);
        live.details[ident.key] = {
          platform: ident.platform,
          login: ident.login,
          server: typeof r.obj.server === 'string' ? r.obj.server : '',
          mode: typeof r.obj.mode === 'string' ? r.obj.mode : '',
        };
      }
    } catch (_) { /* what was found so far */ }
    return live;
  }

  // ---------------------------------------------------------------------------
  // Accounts, switches and the account map

  function storeAccounts() {
    try {
      var s = W.QironStore;
      if (!s || typeof s.getAccounts !== 'function') return null;
      var list = s.getAccounts();
      return Array.isArray(list) ? list : null;
    } catch (_) {
      return null;
    }
  }

  function switchOn(v) { return v === true || v === 1 || v === 'true'; }

  // An empty login matches nothing: accounts without a number (the default
  // account among them) must never receive a login.
  function accountsWithNumber(list, login) {
    var l = text(login).trim();
    if (l === '') return [];
    return (list || []).filter(function (a) {
      return a && text(a.accountNumber).trim() === l;
    });
  }

  function accountsMatchingLogin(login) {
    return accountsWithNumber(storeAccounts(), login);
  }

  function isAccountMtSyncEnabled(acc) {
    if (!present(acc) || acc === '') return false;
    var rec = acc;
    if (typeof acc !== 'object') {
      var id = String(acc);
      rec = (storeAccounts() || []).find(function (a) { return a && present(a.id) && String(a.id) === id; });
    }
    return !!rec && switchOn(rec.mtBridgeSyncEnabled);
  }

  function disabledMtSyncAccountIds() {
    var out = new Set();
    (storeAccounts() || []).forEach(function (a) {
      if (a && present(a.id) && String(a.id) !== '' && !switchOn(a.mtBridgeSyncEnabled)) out.add(String(a.id));
    });
    return out;
  }

  function anyAccountSyncEnabled() {
    var list = storeAccounts();
    return !!list && list.some(function (a) { return a && switchOn(a.mtBridgeSyncEnabled); });
  }

  async function loadPrefs() {
    try {
      if (typeof W.loadKey !== 'function') return {};
      var v = await W.loadKey(PREFS_KEY);
      return isObj(v) ? v : {};
    } catch (_) {
      return {};
    }
  }

  // The merge of "appPrefs" must start from what is really stored: loadKey
  // answers a failed read as null, and merging onto that would wipe the fields
  // of every other owner. So the merge reads through the storage object, which
  // tells a failure from an absent key, and a failed read writes nothing.
  async function readPrefsForMerge() {
    var st = W.storage;
    if (st && typeof st.get === 'function') {
      if (typeof st.ready === 'function') {
        try { await st.ready(); } catch (_) { /* read anyway */ }
      }
      var r = await st.get(PREFS_KEY);
      if (!r || !present(r.value) || r.value === '') return {};
      var v = r.value;
      if (typeof v === 'string') { try { v = JSON.parse(v); } catch (_) { /* raw text */ } }
      return isObj(v) ? v : {};
    }
    return loadPrefs();
  }

  // One read-merge-write step of "appPrefs"; the steps run one after another
  // so a map write and a settings save never undo each other. The persistence
  // layer keeps the one chain that every owner of the record shares, so the
  // bridge's steps join it: a chain of our own would let another owner's write
  // land between our read and our write, and one of the two would be lost.
  // Answers { ok, error, record }: whether the record was stored, why not,
  // and the record as merged. quiet: the caller tells the trader of a
  // failure itself, so the persistence layer's toast stays hidden.
  function prefsStep(change, quiet) {
    if (typeof W.updateAppPrefs === 'function') return sharedPrefsStep(change, quiet);
    var step = PREFS_CHAIN.then(async function () {
      var base;
      try { base = await readPrefsForMerge(); } catch (e) {
        warn('[QIRON] appPrefs read failed; nothing written', e);
        return { ok: false, error: e, record: stamped(change({}) || {}) };
      }
      var next = mergedPrefs(base, change);
      var out = { ok: true, error: null, record: next };
      try {
        if (!(await writeKey(PREFS_KEY, next))) out = { ok: false, error: notStored(), record: next };
      } catch (e) {
        warn('[QIRON] appPrefs write failed', e);
        out = { ok: false, error: e, record: next };
      }
      return out;
    });
    PREFS_CHAIN = step.catch(function () {});
    return step;
  }

  // The failure of a write of the preferences that told no reason.
  function notStored() {
    return new Error('appPrefs not stored');
  }

  function stamped(rec) {
    return Object.assign({}, rec, { updatedAt: new Date().toISOString() });
  }

  // The stored record with the change's fields over it, stamped.
  function mergedPrefs(base, change) {
    return stamped(Object.assign({}, base, change(Object.assign({}, base)) || {}));
  }

  function sharedPrefsStep(change, quiet) {
    var next = null;
    var merge = function (base) {
      next = mergedPrefs(base, change);
      return next;
    };
    var run = quiet && typeof W.updateAppPrefsOutcome === 'function'
      ? Promise.resolve(W.updateAppPrefsOutcome(merge))
      : Promise.resolve(W.updateAppPrefs(merge)).then(function (stored) {
        return { ok: !!stored, error: stored ? null : notStored() };
      });
    return run.then(function (r) {
      if (next) return { ok: !!r.ok, error: r.ok ? null : r.error, record: next };
      warn('[QIRON] appPrefs read failed; nothing written');
      return { ok: false, error: r.error, record: stamped(change({}) || {}) };
    });
  }

  // The record as merged, whether or not it was stored: a failed write was
  // reported by the persistence queue, and a failed read wrote nothing.
  function updatePrefs(change) {
    return prefsStep(change, false).then(function (r) { return r.record; });
  }

  function savePrefs(patch) {
    return updatePrefs(function () { return isObj(patch) ? patch : {}; });
  }

  function mapOf(prefs) {
    return isObj(prefs && prefs.mtEaAccountMap) ? Object.assign({}, prefs.mtEaAccountMap) : {};
  }

  async function getAccountMap() {
    return mapOf(await loadPrefs());
  }

  // Applies sets and removals to the map as stored at write time, not to the
  // copy read earlier, so entries written meanwhile survive.
  async function writeMapOps(ops) {
    var rec = await updatePrefs(function (base) {
      var m = mapOf(base);
      ops.forEach(function (op) {
        if (op[1] === null) delete m[op[0]]; else m[op[0]] = op[1];
      });
      return { mtEaAccountMap: m };
    });
    return mapOf(rec);
  }

  async function setAccountMapping(platform, login, accountId) {
    var key = mtKey(platform, login);
    var id = text(accountId);
    return writeMapOps([[key, id !== '' ? id : null]]);
  }

  async function forgetAccountMappings(accountId) {
    try {
      var id = text(accountId);
      if (id === '') return;
      var map = await getAccountMap();
      var ops = Object.keys(map).filter(function (k) { return text(map[k]) === id; })
        .map(function (k) { return [k, null]; });
      if (ops.length) await writeMapOps(ops);
    } catch (_) { /* settings go on */ }
  }

  async function filterActiveMtGroups(groups, opts) {
    var o = opts || {};
    var live = await collectLiveMtKeys(present(o.maxAgeSec) ? o.maxAgeSec : 180);
    var map = await getAccountMap();
    var accounts = storeAccounts();
    var kept = [];
    var skipped = [];
    (Array.isArray(groups) ? groups : []).forEach(function (g) {
      if (!g) return;
      var key = g.key || mtKey(g.platform, g.login);
      if (live.has(key)) {
        var d = live.details[key] || {};
        if (!g.server && d.server) g.server = d.server;
        if (!g.mode && d.mode) g.mode = d.mode;
        kept.push(g);
      } else {
        skipped.push({ key: key, login: g.login, platform: g.platform, reason: 'no-live-bridge' });
      }
    });
    try {
      if (accounts) {
        var ids = new Set(accounts.filter(Boolean).map(function (a) { return text(a.id); }));
        var ops = Object.keys(map).filter(function (k) { return !ids.has(text(map[k])); })
          .map(function (k) { return [k, null]; });
        if (ops.length) await writeMapOps(ops);
      }
    } catch (_) { /* pruning is best effort */ }
    return { groups: kept, skipped: skipped, liveKeys: live };
  }

  function serverMatches(group, acc) {
    var gs = text(group.server).trim().toLowerCase();
    var as = (text(acc.broker).trim() ? text(acc.broker) : text(acc.mtServer)).trim().toLowerCase();
    return gs !== '' && as !== '' && (gs.indexOf(as) >= 0 || as.indexOf(gs) >= 0);
  }

  async function resolveAccounts(groups, chosenAccountId) {
    var out = {};
    if (!Array.isArray(groups) || !groups.length) return out;
    var map = await getAccountMap();
    var accounts = storeAccounts();
    var known = !!accounts && accounts.length > 0;
    var ids = new Set((accounts || []).filter(Boolean).map(function (a) { return text(a.id); }));
    var exists = function (id) { return id !== '' && ids.has(id); };
    var validTarget = function (id) { return id !== '' && (!known || exists(id)); };
    var ops = [];
    var claimed = new Set();
    var unresolved = [];
    groups.forEach(function (g) {
      if (!g) return;
      var key = g.key || mtKey(g.platform, g.login);
      var mapped = text(map[key]);
      if (validTarget(mapped)) { out[key] = mapped; claimed.add(mapped); return; }
      if (present(map[key]) && known && !exists(mapped)) { delete map[key]; ops.push([key, null]); }
      var matches = accountsMatchingLogin(g.login);
      var on = function (a) { return switchOn(a.mtBridgeSyncEnabled); };
      var srv = function (a) { return serverMatches(g, a); };
      var pick = matches.find(function (a) { return on(a) && srv(a); }) ||
        matches.find(on) || matches.find(srv) || matches[0];
      if (pick && text(pick.id) !== '') {
        var id = text(pick.id);
        out[key] = id; map[key] = id; ops.push([key, id]); claimed.add(id);
      } else {
        unresolved.push(key);
      }
    });
    Object.keys(map).forEach(function (k) { if (validTarget(text(map[k]))) claimed.add(text(map[k])); });
    var chosen = text(chosenAccountId);
    if (unresolved.length === 1 && validTarget(chosen) && !claimed.has(chosen)) {
      out[unresolved[0]] = chosen; map[unresolved[0]] = chosen; ops.push([unresolved[0], chosen]);
    }
    try { await writeMapOps(ops); } catch (_) { /* the storage layer reports its own failures */ }
    return out;
  }

  // ---------------------------------------------------------------------------
  // Journal access shared by the cycles

  async function loadAllExistingTrades() {
    var s = W.QironStore;
    try {
      if (s && typeof s.getTrades === 'function') {
        var list = s.getTrades('all');
        if (Array.isArray(list) && list.length) return list;
        var st = typeof s.getState === 'function' ? s.getState() : null;
        if (st && st.ready === true) return Array.isArray(list) ? list : [];
      }
    } catch (_) { /* next source */ }
    var servicesEmpty = false;
    try {
      var sv = W.QironServices;
      if (sv && sv.trades && typeof sv.trades.list === 'function') {
        var l2 = await sv.trades.list('all');
        // The services answer an unreadable value as an empty list, so an
        // empty answer is confirmed by the key reader, which tells the two apart.
        if (Array.isArray(l2) && l2.length) return l2;
        if (Array.isArray(l2)) servicesEmpty = true;
      }
    } catch (_) { /* next source */ }
    if (typeof W.loadKey === 'function') {
      try {
        var l3 = await W.loadKey(TRADES_KEY);
        if (Array.isArray(l3)) return l3;
      } catch (_) { /* fails below */ }
    } else if (servicesEmpty) {
      return [];
    }
    throw new Error('stored trades could not be read');
  }

  async function waitStoreReady(limitMs) {
    var limit = typeof limitMs === 'number' ? limitMs : 8000;
    var start = Date.now();
    while (Date.now() - start < limit) {
      try {
        var s = W.QironStore;
        if (s && typeof s.getState === 'function' && s.getState().ready === true) return true;
      } catch (_) { /* keep waiting */ }
      await sleep(150);
    }
    return false;
  }

  async function loadShotDataUrl(relPath) {
    if (!present(relPath) || relPath === '') return null;
    try {
      var r = await invoke('qiron_mt_ea_read_shot', { relPath: String(relPath) });
      return typeof r === 'string' && r.indexOf('data:') === 0 ? r : null;
    } catch (_) {
      return null;
    }
  }

  function shotPosition(t) {
    var pos = text(t.position).trim();
    if (pos === '') {
      var id = text(t.id);
      var i = id.lastIndexOf('-p-');
      if (i >= 0) pos = id.slice(i + 3);
      else { var m = /(\d+)$/.exec(id); pos = m ? m[1] : ''; }
    }
    return /^\d+$/.test(pos) ? pos : '';
  }

  function isClosedTrade(t) {
    return text(t.status).toLowerCase() !== 'open' && !isEmptyTrimmed(t.exitTime);
  }

  // budget (a ShotBudget, optional): the cycle's room for pictures; a trade
  // it has no room for is passed over before any picture is read.
  async function attachShotsToTrade(t, budget) {
    if (!isObj(t)) return t;
    var pos = shotPosition(t);
    if (!pos) return t;
    var needEntry = !t.entryImage;
    var needExit = isClosedTrade(t) && !t.exitImage;
    if (!needEntry && !needExit) return t;
    if (budget && !budget.open()) { budget.withheld++; return t; }
    var out = null;
    var lay = function (field, url) {
      if (!url || (budget && !budget.take(t, field, url))) return;
      out = out || copyOf(t);
      out[field] = url;
    };
    if (needEntry) lay('entryImage', await loadShotDataUrl(SHOT_DIR + '\\' + pos + '-01.png'));
    if (needExit && !(budget && budget.off)) lay('exitImage', await loadShotDataUrl(SHOT_DIR + '\\' + pos + '-02.png'));
    return out || t;
  }

  async function attachShotsToList(list, budget) {
    var out = [];
    for (var i = 0; i < (list || []).length; i++) {
      try { out.push(await attachShotsToTrade(list[i], budget)); } catch (_) { out.push(list[i]); }
    }
    return out;
  }

  // ---------------------------------------------------------------------------
  // Room for pictures in the trade list

  // Bytes of a text in UTF-8, counted as the storage layer counts them for
  // the store's limits; without that layer nothing is saved anyway.
  function utf8Length(s) {
    var st = window.storage;
    return st && typeof st.utf8Length === 'function' ? st.utf8Length(s) : 0;
  }

  // The journal's size as the store would receive it: the list's JSON text
  // in UTF-8 bytes. Measured once per revision of the store: the same
  // revision with the same first and last trade is the same list.
  function journalBytes(list) {
    var stamp = journalStamp();
    var n = list.length;
    var c = SIZE_SEEN;
    if (c && stamp !== null && c.stamp === stamp && c.count === n && c.first === list[0] && c.last === list[n - 1]) return c.bytes;
    var json = JSON.stringify(list);
    var bytes = utf8Length(json);
    SIZE_SEEN = { stamp: stamp, count: n, first: list[0], last: list[n - 1], bytes: bytes };
    return bytes;
  }

  // What one cycle may attach. The journal is measured at the first
  // picture the cycle would read, not before: most cycles read none. The
  // room is what stays under the share of the store's bound; a picture that
  // does not fit turns the rest of the cycle's pictures away too. Every
  // picture laid on a trade is remembered by the trade's id, so that a save
  // refused for its size can be made again without them.
  function ShotBudget(journal) {
    this.journal = Array.isArray(journal) ? journal : [];
    this.room = null;
    this.off = false;
    this.withheld = 0;
    this.attached = new Map();
  }
  ShotBudget.prototype.open = function () {
    if (this.off) return false;
    if (this.room === null) {
      this.room = Math.floor(storeLimit() * SHOTS_SHARE) - journalBytes(this.journal);
      if (this.room <= 0) this.off = true;
    }
    return !this.off;
  };
  // A member "field":"url", in the list's JSON text: the two texts, their
  // two pairs of quotes, the colon and the comma (a data URL and a field
  // name are ASCII that JSON writes as it is).
  ShotBudget.prototype.take = function (t, field, url) {
    var cost = url.length + field.length + 6;
    if (this.off || this.room === null || cost > this.room) { this.off = true; this.withheld++; return false; }
    this.room -= cost;
    var id = text(t.id);
    var rec = this.attached.get(id) || {};
    rec[field] = url;
    this.attached.set(id, rec);
    return true;
  };

  // The list with the pictures this cycle laid on its trades taken off
  // again, or null when it holds none of them. A trade is known by its id and
  // the picture by its text, so copies made since (the import finish copies
  // and normalises rows) are found too.
  function withoutCycleShots(list, budget) {
    if (!budget || !budget.attached.size || !Array.isArray(list)) return null;
    var taken = 0;
    var out = list.map(function (t) {
      var rec = isObj(t) ? budget.attached.get(text(t.id)) : null;
      if (!rec) return t;
      var c = null;
      ['entryImage', 'exitImage'].forEach(function (f) {
        if (present(rec[f]) && t[f] === rec[f]) { c = c || copyOf(t); delete c[f]; taken++; }
      });
      return c || t;
    });
    budget.withheld += taken;
    return taken ? out : null;
  }

  // The trade list's bound in UTF-8 bytes, as the storage layer states it;
  // without that layer nothing is saved, and no picture is worth a byte.
  function statedLimit() {
    var s = window.storage;
    var bound = Number(s && s.TRADES_LIMIT_BYTES);
    return Number.isFinite(bound) && bound > 0 ? bound : 0;
  }

  // The bound the pictures are measured against: the stated one, or less
  // once the store has refused a smaller list.
  function storeLimit() {
    return STORE_LIMIT !== null ? STORE_LIMIT : statedLimit();
  }

  // The store refused a list of `bytes` for its size: it holds less than
  // thought, so the share is taken of what it refused, and this cycle
  // attaches nothing more.
  function learnRefusal(bytes, budget) {
    if (bytes > 0 && bytes - 1 < storeLimit()) STORE_LIMIT = bytes - 1;
    if (budget) budget.off = true;
  }

  // A save refused for its size while it carries pictures of this cycle is
  // made again without them: the trades matter; the pictures stay in the
  // advisor's folder. Any other failure, or a list that is refused without
  // them too, goes to the caller.
  async function persistShedding(existing, fresh, budget) {
    try {
      return await persistMerged(existing, fresh);
    } catch (e) {
      if (!isTooLarge(e)) throw e;
      var ex = Array.isArray(existing) ? existing : [];
      var fr = Array.isArray(fresh) ? fresh : [];
      learnRefusal(utf8Length(JSON.stringify(ex.concat(fr))), budget);
      var a = withoutCycleShots(ex, budget);
      var b = withoutCycleShots(fr, budget);
      if (!a && !b) throw e;
      warn('[QIRON] trade list too large with this cycle\'s pictures; saved without them', e);
      return await persistMerged(a || ex, b || fr);
    }
  }

  // ---------------------------------------------------------------------------
  // What the trader is told about the files and pictures a cycle left out

  // The page's language pair, through the interface kit when it is there.
  function tr(en, fa) {
    try {
      var ui = W.QironUi;
      if (ui && typeof ui.tr === 'function') return ui.tr(en, fa);
      return typeof W.getAppLang === 'function' && W.getAppLang() === 'en' ? en : fa;
    } catch (_) { return fa; }
  }

  // A size or a share as the kit spells it in `lang`; without the kit the
  // bare figure.
  function spelled(kind, value, lang) {
    var ui = W.QironUi;
    return ui && typeof ui[kind] === 'function' ? ui[kind](value, lang) : text(value);
  }

  // Each file the cycle could not read, with the reason in the trader's
  // language and the system's text beneath; empty text for none.
  function unreadableText(list) {
    var files = Array.isArray(list) ? list.filter(isObj) : [];
    if (!files.length) return '';
    var big = false;
    var lines = [tr('Some Bridge files could not be read, so new deals in them cannot reach the journal:',
      'برخی از فایل‌های Bridge خوانده نشدند، پس معاملات تازه‌ی درون آن‌ها به ژورنال نمی‌رسند:')];
    files.forEach(function (f) {
      if (text(f.error) === READ_LIMIT_ERROR) {
        big = true;
        lines.push('\u2022 ' + text(f.name) + ': ' +
          tr('larger than ' + spelled('sizeText', READ_LIMIT_BYTES, 'en') + ', the most QIRON reads from one file',
            'بزرگ‌تر از ' + spelled('sizeText', READ_LIMIT_BYTES, 'fa') + '، یعنی بیشترین حجمی که قیرون از یک فایل می‌خواند'));
      } else {
        lines.push('\u2022 ' + text(f.name) + ': ' + tr('the file could not be read', 'فایل خوانده نشد'));
        if (text(f.error) !== '') lines.push(text(f.error));
      }
    });
    if (big) {
      lines.push(tr('Lower InpHistoryDays in the EA so that it writes a smaller file.',
        'ورودی InpHistoryDays را در EA کمتر کنید تا فایل کوچک‌تری بنویسد.'));
    }
    return lines.join('\n');
  }

  // The advisor's screenshot folder below the inbox folder.
  function shotFolder(inbox) {
    var p = text(inbox);
    if (p === '') return 'Common\\Files\\' + SHOT_DIR;
    return p + (p.lastIndexOf('/') > p.lastIndexOf('\\') ? '/' : '\\') + 'screenshots';
  }

  function picturesText(inbox) {
    var bound = statedLimit();
    return tr('New chart pictures are no longer attached to trades: the journal is above ' +
      spelled('percentText', SHOTS_SHARE, 'en') + ' of the ' + spelled('sizeText', bound, 'en') + ' it can hold, ' +
      'and pictures take most of that room. Trades keep arriving without them; their pictures stay in the EA\'s folder:',
      'تصویرهای چارت تازه دیگر به معاملات پیوست نمی‌شوند: ژورنال از ' + spelled('percentText', SHOTS_SHARE, 'fa') +
      ' ظرفیت ' + spelled('sizeText', bound, 'fa') + 'ی خود گذشته است ' +
      'و بیشتر این فضا را تصویرها گرفته‌اند. معاملات بدون تصویر همچنان می‌رسند و تصویرهایشان در پوشه‌ی اکسپرت می‌مانند:') +
      '\n' + shotFolder(inbox);
  }

  // The trader is told once per session that pictures are no longer
  // attached: the cycle marks it due, and the page that shows it takes it.
  function picturesWithheld(inbox) {
    if (SHOTS_NOTICE.told) return;
    SHOTS_NOTICE.due = true;
    SHOTS_NOTICE.folder = text(inbox);
  }

  function takePicturesNotice() {
    if (!SHOTS_NOTICE.due) return null;
    SHOTS_NOTICE.due = false;
    SHOTS_NOTICE.told = true;
    return picturesText(SHOTS_NOTICE.folder);
  }

  // ---------------------------------------------------------------------------
  // The synchronisation cycle

  function reduceOpenText(src) {
    return src.split(/\r?\n/).map(function (l) { return l.trim(); }).filter(Boolean).map(function (l) {
      var v;
      try { v = JSON.parse(l); } catch (_) { return l; }
      if (!isObj(v)) return l;
      OPEN_VOLATILE.forEach(function (k) { delete v[k]; });
      return JSON.stringify(v);
    }).join('\n');
  }

  // The hash of a whole text beside its file signature: 32-bit FNV-1a in two
  // lanes over 32-bit words of two code units (the words in turn, a lane
  // each, so the two multiply chains run side by side), the last units one
  // at a time, the lanes joined at the end by an odd multiple of the second.
  // Each step is a bijection of its lane's state for a given word and of the
  // word for a given state, and the join of the second for a given first.
  function textHash(s) {
    var a = 2166136261;
    var b = 2166136261;
    var n = s.length;
    var i = 0;
    for (; i + 3 < n; i += 4) {
      a = Math.imul(a ^ (s.charCodeAt(i) | (s.charCodeAt(i + 1) << 16)), 16777619);
      b = Math.imul(b ^ (s.charCodeAt(i + 2) | (s.charCodeAt(i + 3) << 16)), 16777619);
    }
    for (; i < n; i++) a = Math.imul(a ^ s.charCodeAt(i), 16777619);
    return (a ^ Math.imul(b, 0x9e3779b1)) >>> 0;
  }

  // What the cycle compares with the signature cache. The file signature
  // samples a few hundred characters, so a stop moved by one digit in a long
  // open-position file can leave it as it was; a hash of every character
  // beside it sees that. One changed character changes one word of one lane
  // of the hash, and so the hash (a changed length changes the file
  // signature); other edits escape it at odds of one in 2^32. Heartbeat files
  // are no source of the cycle and are left out, so the cache set by the
  // inbox marking is comparable with the cycle's.
  function combinedSignature(sources) {
    var next = new Map();
    var sig = sources.filter(function (s) { return !isAliveName(s.name); }).map(function (s) {
      var c = SIG_PARTS.get(s.name);
      var part = c && c.text === s.text ? c.part : null;
      if (part === null) {
        var body = /\.open\.jsonl$/i.test(s.name) ? reduceOpenText(s.text) : s.text;
        part = s.name + ':' + fileSignature(body) + '/' + textHash(body).toString(16);
      }
      next.set(s.name, { text: s.text, part: part });
      return part;
    }).join('|');
    SIG_PARTS = next;
    return sig;
  }

  // Each file's part of the combined signature with the text it was made
  // of: a file read again with the same text (the same string, as a rule,
  // when readSources kept it) is not hashed again.
  var SIG_PARTS = new Map();

  function posMatchKey(t) {
    var pos = text(t && t.position);
    if (pos === '') return '';
    var login = text(t.mtLogin);
    if (login !== '') return (text(t.mtPlatform).toUpperCase() || 'MT') + ':' + login + ':' + pos;
    return 'pos:' + text(t.accountId) + ':' + pos;
  }

  function normaliseRow(copy, acc) {
    try {
      if (typeof W.normalizeTradeRecord === 'function') return W.normalizeTradeRecord(copy, acc) || copy;
      var d = W.QironDomain;
      if (d && typeof d.normalizeTrade === 'function') return d.normalizeTrade(copy, acc, copy.timeZone || 'UTC') || copy;
    } catch (_) { /* keep the copy */ }
    return copy;
  }

  // The row as the cycle judges it (see syncCore): it is the cycle's own, made
  // by scanLines for this cycle alone, so it takes the account and the model
  // version itself (rowOf passes them on to its trade row), where a copy
  // would put them.
  function accountRow(row, acc) {
    row.accountId = acc;
    row.modelVersion = 3;
    return row;
  }

  // Tags a row that leaves the cycle as a new trade: a copy of it with its
  // session, the normaliser's record of that copy, the row's own members put
  // back over it (read before the normaliser runs, so a normaliser that
  // changed its argument could not alter them), then the stop policy.
  function finishRow(src, th) {
    var row = copyOf(src);
    row.session = sessionOf(row.entryTime);
    var id = row.id, ticket = row.ticket, position = row.position, mtLogin = row.mtLogin;
    var mtPlatform = row.mtPlatform, mtServer = row.mtServer, mtCurrency = row.mtCurrency, mtMode = row.mtMode;
    var volume = row.volume, dealTickets = row.dealTickets, dealCount = row.dealCount;
    var commission = row.commission, swap = row.swap, profit = row.profit;
    var exitPrice = row.exitPrice, exitTime = row.exitTime, status = row.status, orderType = row.orderType;
    var sl = row.sl, tp = row.tp, slFinal = row.slFinal, mae = row.mae, mfe = row.mfe, excSrc = row.excSrc;
    var t = normaliseRow(row, row.accountId);
    t.id = id;
    t.ticket = text(ticket);
    t.position = text(position) || text(ticket);
    t.source = 'mt-ea';
    if (text(mtLogin) !== '') {
      t.mtLogin = mtLogin; t.mtPlatform = mtPlatform;
      if (present(mtServer)) t.mtServer = mtServer;
      if (present(mtCurrency)) t.mtCurrency = mtCurrency;
      if (present(mtMode)) t.mtMode = mtMode;
    }
    if (text(volume) !== '') t.volume = volume;
    if (Array.isArray(dealTickets) && dealTickets.length) t.dealTickets = dealTickets.slice();
    if (present(dealCount)) t.dealCount = dealCount;
    if (present(commission) && commission !== '') t.commission = commission;
    if (present(swap) && swap !== '') t.swap = swap;
    if (present(profit) && profit !== '') t.profit = profit;
    if (!isEmptyTrimmed(exitPrice)) t.exitPrice = exitPrice;
    if (!isEmptyTrimmed(exitTime)) t.exitTime = exitTime;
    if (present(status)) t.status = status;
    if (present(orderType)) t.orderType = orderType;
    if (!isEmptyTrimmed(sl) && String(sl) !== '0') t.sl = sl;
    if (!isEmptyTrimmed(tp) && String(tp) !== '0') t.tp = tp;
    if (!isEmptyTrimmed(slFinal)) t.slFinal = slFinal;
    if (present(mae)) t.mae = mae;
    if (present(mfe)) t.mfe = mfe;
    if (present(excSrc)) t.excSrc = excSrc;
    return applySlMovePolicyOwned(t, th);
  }

  function isSet(v) { return present(v) && String(v) !== ''; }
  function listSet(v) { return Array.isArray(v) ? v.length > 0 : isSet(v); }

  function refreshClosed(prev, inc, th) {
    var t = copyOf(prev);
    ['volume', 'profit', 'commission', 'swap', 'exitTime', 'exitPrice', 'dealCount'].forEach(function (k) {
      t[k] = inc[k];
    });
    t.dealTickets = Array.isArray(inc.dealTickets) ? inc.dealTickets.slice() : inc.dealTickets;
    t.ticket = isSet(inc.ticket) ? inc.ticket : prev.ticket;
    if (present(inc.mae)) t.mae = inc.mae;
    if (present(inc.mfe)) t.mfe = inc.mfe;
    if (isSet(inc.excSrc)) t.excSrc = inc.excSrc;
    if (isSet(inc.slFinal)) t.slFinal = inc.slFinal;
    return applySlMovePolicyOwned(t, th);
  }

  function closeOpen(prev, inc, th) {
    var t = copyOf(prev);
    t.status = 'closed';
    t.exitTime = isSet(inc.exitTime) ? inc.exitTime : isSet(prev.exitTime) ? prev.exitTime : '';
    t.exitPrice = isSet(inc.exitPrice) ? inc.exitPrice : prev.exitPrice;
    ['commission', 'swap', 'profit', 'volume', 'dealCount', 'mae', 'mfe'].forEach(function (k) {
      t[k] = present(inc[k]) ? inc[k] : prev[k];
    });
    ['orderType', 'ticket', 'dealTickets', 'excSrc'].forEach(function (k) {
      t[k] = listSet(inc[k]) ? (Array.isArray(inc[k]) ? inc[k].slice() : inc[k]) : prev[k];
    });
    t.position = isSet(prev.position) ? prev.position : inc.position;
    t.sl = isSet(prev.sl) ? prev.sl : isSet(inc.sl) ? inc.sl : prev.sl;
    if (isSet(inc.slFinal)) t.slFinal = inc.slFinal;
    else if (isSet(inc.sl) && String(inc.sl) !== text(t.sl)) t.slFinal = inc.sl;
    if (!isSet(t.tp) && isSet(inc.tp)) t.tp = inc.tp;
    Object.keys(t).forEach(function (k) { if (t[k] === undefined) delete t[k]; });
    return applySlMovePolicyOwned(t, th);
  }

  function mergeOpen(prev, inc, th) {
    var t = copyOf(prev);
    t.volume = inc.volume;
    t.tp = isSet(inc.tp) ? inc.tp : prev.tp;
    t.orderType = isSet(inc.orderType) ? inc.orderType : prev.orderType;
    t.profit = prev.profit;
    t.status = 'open';
    t.position = isSet(prev.position) ? prev.position : inc.position;
    t.sl = isSet(prev.sl) ? prev.sl : inc.sl;
    t.slFinal = !isEmptyTrimmed(inc.slFinal) ? inc.slFinal : isSet(inc.sl) ? inc.sl : t.sl;
    Object.keys(t).forEach(function (k) { if (t[k] === undefined) delete t[k]; });
    return applySlMovePolicyOwned(t, th);
  }

  function differsOpen(a, b) {
    return ['sl', 'tp', 'slFinal', 'volume', 'orderType'].some(function (k) { return text(a[k]) !== text(b[k]); });
  }

  // rows: the cycle's entries (scanLines); judged: what judgeNew answered for
  // them against the journal. An entry's trade row is built only where a
  // journal row is found and an update is made from it.
  function computeUpdates(rows, judged, th) {
    var byPos = judged.byPos;
    var updates = [];
    var marked = new Set();
    var updPos = new Set();
    rows.forEach(function (e, i) {
      var prev = judged.prevs[i];
      if (!prev) {
        var own = rowOf(e);
        prev = own ? byPos.get(posMatchKey(own)) : undefined;
      }
      if (!prev) return;
      var prevOpen = text(prev.status || 'closed').toLowerCase() === 'open' || isEmptyTrimmed(prev.exitTime);
      var incOpen = text(e.status).toLowerCase() === 'open';
      var refresh = !prevOpen && !incOpen && (Number(dealCountOf(e)) || 1) > (Number(prev.dealCount) || 1);
      if (!refresh && !prevOpen) return;
      var base = rowOf(e);
      if (!base) return;
      // The incoming row's stops as the policy leaves them.
      var row = applySlMovePolicy(base, th);
      var upd = null;
      if (!prevOpen && !incOpen) {
        if (refresh) upd = refreshClosed(prev, row, th);
      } else if (prevOpen && !incOpen) {
        upd = closeOpen(prev, row, th);
      } else if (prevOpen && incOpen) {
        var m = mergeOpen(prev, row, th);
        if (differsOpen(m, prev)) upd = m;
      }
      if (!upd) return;
      upd.id = prev.id;
      updates.push(upd);
      marked.add(text(prev.id)); marked.add(text(row.id));
      var pk = posMatchKey(upd);
      if (pk) updPos.add(pk);
    });
    return { updates: updates, marked: marked, updPos: updPos };
  }

  // The text of each inbox file as last read, with the size and modification
  // time the listing gave for it then. Reading a file of tens of MiB holds
  // the native side for the whole read (every other command waits behind
  // it), so a file the listing shows unchanged is not read again for the
  // change check: its text, and so its part of the signature, is the one
  // read before. A time of 0 is unknown and always read; the manual
  // synchronisation (force) reads everything afresh.
  var READ_CACHE = new Map();

  function sameStat(c, entry) {
    return !!c && typeof entry.modified_ms === 'number' && entry.modified_ms > 0 &&
      c.modified === entry.modified_ms && c.size === entry.size;
  }

  // sources: the files read, with their text; unreadable: {name, error} of
  // each file the native side would not or could not read (over its read
  // limit, refused by the system), in listing order. Their deals cannot
  // arrive, so the cycle's callers name them to the trader.
  async function readSources(force) {
    var listing = await listInboxFiles();
    var sources = [];
    var unreadable = [];
    if (!listing) {
      var legacy;
      try { legacy = await readInboxText(); } catch (e) {
        return { listing: null, sources: null, error: errText(e), unreadable: [{ name: LEGACY_FILE, error: errText(e) }] };
      }
      if (legacy.trim() !== '') sources.push({ name: LEGACY_FILE, text: legacy });
      return { listing: null, sources: sources, unreadable: unreadable };
    }
    var kept = new Map();
    for (var i = 0; i < listing.length; i++) {
      var entry = listing[i];
      var name = entry && entry.name;
      if (!name || isAliveName(name)) continue;
      name = String(name);
      var c = READ_CACHE.get(name);
      if (force !== true && sameStat(c, entry)) {
        kept.set(name, c);
        sources.push({ name: name, text: c.text });
        continue;
      }
      try {
        var body = await readInboxFile(name);
        kept.set(name, { size: entry.size, modified: entry.modified_ms, text: body });
        sources.push({ name: name, text: body });
      } catch (e) {
        warn('[QIRON] inbox file read failed', name, e);
        unreadable.push({ name: name, error: errText(e) });
      }
    }
    READ_CACHE = kept;
    return { listing: listing, sources: sources, unreadable: unreadable };
  }

  // The rows of each inbox file as the last evaluation read them, by file
  // name. The deal files are appended to and re-read every cycle; a file whose
  // text is exactly what was read before (with the same date reader) gives
  // the same rows, so it is not read again. The cycle never hands these rows
  // out: it sets their account and model version, which it sets again in
  // every cycle, and new trades are copies (finishRow).
  var PARSED = new Map();

  function parseSource(src, next) {
    var reader = W.parseAnyDate;
    var c = PARSED.get(src.name);
    var p = c && c.text === src.text && c.reader === reader ? c.parsed
      : scanLines(src.text, reader, parseMtFileIdentity(src.name));
    next.set(src.name, { text: src.text, reader: reader, parsed: p });
    return p;
  }

  // Login groups in plain text order of their keys.
  function byKey(groups) {
    return Array.from(groups.values()).sort(function (a, b) { return a.key < b.key ? -1 : a.key > b.key ? 1 : 0; });
  }

  // The login group of a row, created with the row's details at its first row.
  function groupOf(groups, row) {
    var key = mtKey(row.mtPlatform, row.mtLogin);
    var g = groups.get(key);
    if (!g) {
      g = { key: key, platform: text(row.mtPlatform) || 'MT', login: row.mtLogin,
            server: text(row.mtServer), mode: text(row.mtMode), rows: [] };
      groups.set(key, g);
    }
    return g;
  }

  function groupRows(sources) {
    var groups = new Map();
    var loose = [];
    var errors = 0;
    var next = new Map();
    sources.forEach(function (s) {
      var p = parseSource(s, next);
      errors += p.errors;
      // A file holds one login's rows as a rule: its group is looked up again
      // only when the login or platform changes.
      var last = null;
      var lastGroup = null;
      p.trades.forEach(function (row) {
        if (text(row.mtLogin) === '') { loose.push(row); return; }
        var same = last !== null && last.mtLogin === row.mtLogin && last.mtPlatform === row.mtPlatform;
        var g = same ? lastGroup : groupOf(groups, row);
        if (!g.server && row.mtServer) g.server = row.mtServer;
        if (!g.mode && row.mtMode) g.mode = row.mtMode;
        g.rows.push(row);
        last = row;
        lastGroup = g;
      });
    });
    PARSED = next;
    var ordered = byKey(groups);
    return { groups: ordered, loose: loose, errors: errors };
  }

  async function syncCore(existingTrades, chosenAccountId, opts) {
    var o = opts || {};
    var force = o.force === true;
    var requireEa = o.requireEa !== false;
    var full = await inboxPath();
    var cut = Math.max(full.lastIndexOf('\\'), full.lastIndexOf('/'));
    var base = { added: 0, skipped: 0, errors: 0, path: cut >= 0 ? full.slice(0, cut) : '', trades: [] };
    var outcome = function (extra) { return Object.assign({}, base, extra); };

    if (requireEa && !(await isEaAlive(120)) && !(await collectLiveMtKeys(120)).size) {
      return outcome({ empty: false, mtClosed: true, eaOffline: true, message: MSG_NOT_RUNNING });
    }

    var read = await readSources(force);
    if (read.unreadable.length) base.unreadable = read.unreadable;
    if (!read.sources) return outcome({ empty: true, error: read.error });
    var sources = read.sources;
    if (!sources.length) {
      SIG_CACHE = null;
      return outcome({ empty: true, filesFound: read.listing ? read.listing.length : 0 });
    }
    if (!sources.some(function (s) { return s.text.trim() !== ''; })) {
      SIG_CACHE = '0';
      return outcome({ empty: true, noTrades: true, filesFound: sources.length });
    }

    var sig = combinedSignature(sources);
    var given = Array.isArray(existingTrades);
    var existing = given ? existingTrades : null;
    if (!force && SIG_CACHE === sig) {
      if (!existing) { try { existing = await loadAllExistingTrades(); } catch (_) { existing = []; } }
      if (existing.length) return outcome({ empty: false, unchanged: true });
    }

    var parsed = groupRows(sources);
    var active = await filterActiveMtGroups(parsed.groups, { maxAgeSec: 180 });
    if (!active.groups.length && !parsed.loose.length) {
      SIG_CACHE = sig;
      var dropped = active.skipped.length;
      var stale = { skipped: dropped, staleSkipped: dropped, errors: parsed.errors, empty: false };
      if (dropped) stale.message = MSG_STALE;
      return outcome(stale);
    }

    // Every row is judged as it will be tagged: its account and model
    // version set, every member it keeps through the tagging as it is. The
    // normaliser only adds the time zone and the derived P&L and R figures,
    // which no decision reads, so only the rows that leave the cycle as new
    // trades are passed through it (finishRow), not every row of the inbox.
    var resolved = await resolveAccounts(active.groups, chosenAccountId);
    var tagged = [];
    active.groups.forEach(function (g) {
      var acc = resolved[g.key];
      if (!acc) return;
      g.rows.forEach(function (r) { tagged.push(accountRow(r, acc)); });
    });
    var looseAcc = text(chosenAccountId) || 'acc-default';
    parsed.loose.forEach(function (r) { tagged.push(accountRow(r, looseAcc)); });

    var disabled = disabledMtSyncAccountIds();
    tagged = tagged.filter(function (t) { return !disabled.has(text(t.accountId)); });

    // A journal that cannot be read fails the cycle: nothing may be judged
    // (or later written) against a journal that only looks empty.
    existing = given ? existingTrades : await loadAllExistingTrades();

    var th = 3;
    try { th = await getSlMoveThresholdPct(); } catch (_) { th = 3; }

    var filtered = judgeNew(tagged, existing, null, rowOf);
    var up = computeUpdates(tagged, filtered, th);
    var fresh = filtered.fresh.filter(function (t) {
      return !up.marked.has(text(t.id)) && !up.updPos.has(posMatchKey(t));
    });
    var updates = up.updates.filter(function (t) { return !disabled.has(text(t.accountId)); });
    fresh = fresh.filter(function (t) { return !disabled.has(text(t.accountId)); });
    for (var fi = 0; fi < fresh.length; fi++) fresh[fi] = finishRow(fresh[fi], th);

    var budget = new ShotBudget(existing);
    try { fresh = await attachShotsToList(fresh, budget); } catch (_) { /* keep as is */ }
    try { updates = await attachShotsToList(updates, budget); } catch (_) { /* keep as is */ }
    if (budget.withheld) base.shotsWithheld = budget.withheld;

    SIG_CACHE = sig;
    return withBudget(outcome({
      added: fresh.length,
      updated: updates.length,
      skipped: filtered.skipped,
      errors: parsed.errors,
      trades: fresh,
      updates: updates,
      empty: false,
      unchanged: false,
      mtClosed: false,
      eaOffline: false,
      totalInFile: tagged.length,
      fileSig: sig,
      logins: active.groups.length,
      accountsCreated: [],
    }), budget);
  }

  // The room for pictures of the cycle that gave a result, for its callers'
  // writes (runAutoCycle, the manual synchronisation's withoutNewShots).
  var BUDGETS = new WeakMap();
  function withBudget(res, budget) {
    BUDGETS.set(res, budget);
    return res;
  }

  function syncFromInbox(existingTrades, chosenAccountId, opts) {
    return syncCore(existingTrades, chosenAccountId, opts);
  }

  // ---------------------------------------------------------------------------
  // Writes and the seen-store bookkeeping

  async function persistMerged(existing, fresh) {
    var all = (Array.isArray(existing) ? existing : []).concat(Array.isArray(fresh) ? fresh : []);
    var s = W.QironStore;
    if (s && typeof s.replaceAllTrades === 'function') {
      await s.replaceAllTrades(all);
      return true;
    }
    var sv = W.QironServices;
    var setStore = function () { if (s && typeof s.setTrades === 'function') s.setTrades(all); };
    if (sv && sv.trades && typeof sv.trades.replaceAll === 'function') {
      await sv.trades.replaceAll(all);
      setStore();
      return true;
    }
    if (typeof W.persistKey === 'function') {
      // persistKey answers a failed write with false rather than throwing; a
      // failed write must not reach the store as if it had been saved.
      var ok = (await W.persistKey(TRADES_KEY, all)) !== false;
      if (ok) setStore();
      return ok;
    }
    return false;
  }

  function tradeKey(t) { return text(t && t.accountId) + '\u0000' + text(t && t.id); }

  async function rememberImported(trades) {
    var set = await loadSeenTickets();
    markTicketsSeen(set, trades);
    await saveSeenTickets(set);
  }

  async function forgetImported(trades) {
    var set = await loadSeenTickets();
    var removed = false;
    (Array.isArray(trades) ? trades : []).forEach(function (t) {
      if (!t || typeof t !== 'object') return;
      var id = text(t.id);
      var keys = [text(t.ticket), id];
      if (id.indexOf('mt-ea-') === 0) keys.push(id.slice(6));
      keys.forEach(function (k) { if (k !== '' && set.delete(k)) removed = true; });
    });
    if (removed) await saveSeenTickets(set);
  }

  async function syncSeenWithJournal(allTrades) {
    await saveSeenTickets(markTicketsSeen(new SeenSet(), allTrades));
  }

  async function clearSeenTickets() {
    try { await writeKey(SEEN_KEY, { tickets: [], updatedAt: new Date().toISOString() }); } catch (_) { /* ignored */ }
  }

  async function markInboxConsumed() {
    var set = await loadSeenTickets();
    var before = set.size;
    var sources = [];
    var listing = await listInboxFiles();
    if (!listing) {
      try {
        var legacy = await readInboxText();
        if (legacy.trim() !== '') sources.push({ name: LEGACY_FILE, text: legacy });
      } catch (_) { /* ignored */ }
    } else {
      for (var i = 0; i < listing.length; i++) {
        var name = listing[i] && listing[i].name;
        if (!name) continue;
        try { sources.push({ name: String(name), text: await readInboxFile(String(name)) }); } catch (_) { /* skipped */ }
      }
    }
    sources.forEach(function (s) {
      var file = parseMtFileIdentity(s.name);
      s.text.split(/\r?\n/).forEach(function (l) {
        var line = l.trim();
        if (line === '') return;
        var rec;
        try { rec = JSON.parse(line); } catch (_) { return; }
        var row = rowFromRecord(rec, undefined, false, file);
        if (row) {
          identityKeys(row).forEach(function (k) { set.add(k); });
          set.add(row.ticket); set.add(row.id);
          return;
        }
        if (!isObj(rec)) return;
        var ticket = text(present(rec.ticket) ? rec.ticket : rec.Ticket);
        if (ticket === '') return;
        set.add('id:mt-ea-' + ticket);
        var login = text(present(rec.login) ? rec.login : rec.account);
        if (login !== '') {
          var plat = text(present(rec.platform) ? rec.platform : rec.Platform) || 'MT';
          set.add('id:mt-ea-' + plat + '-' + login + '-' + ticket);
        }
        set.add(ticket);
      });
    });
    if (sources.length) {
      SIG_CACHE = combinedSignature(sources);
    }
    await saveSeenTickets(set);
    return { marked: set.size - before, files: sources.length };
  }

  // ---------------------------------------------------------------------------
  // Automatic synchronisation

  async function getAutoConfig() {
    var p = await loadPrefs();
    var m = numValue(p.mtEaAutoSyncMinutes);
    if (!present(p.mtEaAutoSyncMinutes) || !isFinite(m) || m === 0) m = DEFAULT_MINUTES;
    var acc = text(p.mtEaAutoSyncAccountId) || text(p.lastImportAccountId) || '';
    return { enabled: Boolean(p.mtEaAutoSync), minutes: Math.max(1, m), accountId: acc };
  }

  // Resolves with the record written; rejects with the storage's error when
  // the settings were not stored, which its caller tells the trader.
  function setAutoConfig(cfg) {
    var c = cfg || {};
    var m = numValue(c.minutes);
    if (!present(c.minutes) || !isFinite(m) || m === 0) m = DEFAULT_MINUTES;
    var patch = {
      mtEaAutoSync: Boolean(c.enabled),
      mtEaAutoSyncMinutes: Math.max(1, m),
      mtEaAutoSyncAccountId: c.accountId ? String(c.accountId) : '',
    };
    return prefsStep(function () { return patch; }, true).then(function (r) {
      if (r.ok) return r.record;
      throw r.error instanceof Error ? r.error : r.error ? new Error(String(r.error)) : notStored();
    });
  }

  // Whether the interval (or its first run) is armed now.
  function isAutoSyncRunning() {
    return AUTO_TIMER !== null || AUTO_BOOT_TO !== null;
  }

  function intervalMs(minutes) {
    var m = Math.max(1, Number(minutes) || DEFAULT_MINUTES);
    if (m <= 2) return m * 60000;
    if (m <= 8) return 8000;
    if (m <= 15) return m * 1000;
    return 15000;
  }

  function stopAutoSync() {
    AUTO_GEN++;
    if (AUTO_TIMER !== null) { clearInterval(AUTO_TIMER); AUTO_TIMER = null; }
    if (AUTO_BOOT_TO !== null) { clearTimeout(AUTO_BOOT_TO); AUTO_BOOT_TO = null; }
  }

  async function startAutoSync() {
    stopAutoSync();
    var gen = AUTO_GEN;
    var cfg = await getAutoConfig();
    // A stop or a newer start while the settings were read wins over this one.
    if (gen !== AUTO_GEN || !cfg.enabled) return false;
    var ms = intervalMs(cfg.minutes);
    AUTO_BOOT_TO = setTimeout(function () { AUTO_BOOT_TO = null; runAutoCycle(); }, FIRST_RUN_MS);
    AUTO_TIMER = setInterval(function () { runAutoCycle(); }, ms);
    try {
      console.log('[QIRON] MT Bridge auto-sync every', Math.round(ms / 1000) + 's \u2192', cfg.accountId || '(multi-account)');
    } catch (_) { /* no console */ }
    return true;
  }

  function needsShot(t) {
    if (!isObj(t) || isEmptyTrimmed(t.position)) return false;
    return !t.entryImage || (isClosedTrade(t) && !t.exitImage);
  }

  // Fills missing pictures of the journal's trades. The reads happen first;
  // the journal is reloaded right before the write so nothing saved meanwhile
  // is overwritten. Returns the trades that received a picture they lacked.
  async function fillShots(list, budget) {
    var got = [];
    for (var i = 0; i < list.length; i++) {
      var t = list[i];
      if (!needsShot(t)) continue;
      var f;
      try { f = await attachShotsToTrade(t, budget); } catch (_) { continue; }
      if (f !== t && ((!t.entryImage && f.entryImage) || (!t.exitImage && f.exitImage))) got.push(f);
    }
    return got;
  }

  function takeImages(base, filled) {
    var by = new Map();
    filled.forEach(function (f) { by.set(tradeKey(f), f); });
    return base.map(function (t) {
      var f = by.get(tradeKey(t));
      if (!f) return t;
      var out = null;
      if (!t.entryImage && f.entryImage) { out = out || copyOf(t); out.entryImage = f.entryImage; }
      if (!t.exitImage && f.exitImage) { out = out || copyOf(t); out.exitImage = f.exitImage; }
      return out || t;
    });
  }

  // An update was worked out against the journal as the cycle read it. The
  // trader may have edited that trade since, so only the fields the update
  // changed are laid over the trade as it is stored now; a trade deleted
  // meanwhile stays deleted. Of several updates of one trade the last holds.
  function layUpdates(latest, updates, before) {
    var prevBy = new Map();
    before.forEach(function (t) { if (t) prevBy.set(tradeKey(t), t); });
    var last = new Map();
    updates.forEach(function (u) { last.set(tradeKey(u), u); });
    return latest.map(function (t) {
      var u = last.get(tradeKey(t));
      if (!u) return t;
      var prev = prevBy.get(tradeKey(t)) || t;
      var out = copyOf(t);
      var keys = new Set(Object.keys(prev).concat(Object.keys(u)));
      keys.forEach(function (k) {
        // Equal values have equal JSON texts; only the rest are compared as text.
        var a = prev[k], b = u[k];
        if (a === b || JSON.stringify(a) === JSON.stringify(b)) return;
        if (Object.prototype.hasOwnProperty.call(u, k)) out[k] = u[k]; else delete out[k];
      });
      return out;
    });
  }

  async function applyUpdates(updates, before, budget) {
    var loaded = await loadAllExistingTrades();
    var filled = await fillShots(layUpdates(loaded, updates, before), budget);
    var latest = await loadAllExistingTrades();
    await persistShedding(takeImages(layUpdates(latest, updates, before), filled), [], budget);
    try { await rememberImported(updates); } catch (_) { /* bookkeeping only */ }
  }

  async function retryShots(budget) {
    var list = null;
    try {
      var loaded = await loadAllExistingTrades();
      var filled = await fillShots(loaded, budget);
      if (!filled.length) return;
      var latest = await loadAllExistingTrades();
      list = takeImages(latest, filled);
      await persistMerged(list, []);
    } catch (e) {
      // Only pictures were to be saved: a list refused for its size keeps
      // the journal as it is, and the cycle attaches no more. Anything else,
      // the next cycle tries again.
      if (isTooLarge(e) && list) {
        learnRefusal(utf8Length(JSON.stringify(list)), budget);
        if (budget) budget.withheld += budget.attached.size;
      }
    }
  }

  // The storage layer's mark of a trade list the store refused for its size.
  function isTooLarge(e) {
    var s = window.storage;
    return !!(s && typeof s.isTooLarge === 'function' && s.isTooLarge(e));
  }

  // The journal's revision in the store, or null when it cannot be told.
  function journalStamp() {
    try {
      var st = W.QironStore.getState();
      return present(st.revision) ? String(st.revision) : null;
    } catch (_) { return null; }
  }

  // The trader's words for a list refused for its size (the persistence
  // layer owns them); without that layer the store's own refusal.
  function tooLargeText(e) {
    return typeof W.tradesTooLargeText === 'function' ? text(W.tradesTooLargeText()) : errText(e);
  }

  // An automatic cycle's event with what it left out: the files it could not
  // read and the pictures it did not attach, each named in the trader's
  // language (the trades page shows them).
  function cycleNotes(detail, res, budget) {
    if (res && Array.isArray(res.unreadable) && res.unreadable.length) {
      detail.unreadable = res.unreadable.map(function (f) { return { name: f.name, error: f.error }; });
      detail.unreadableText = unreadableText(res.unreadable);
    }
    if (budget && budget.withheld) {
      detail.shotsWithheld = budget.withheld;
      detail.picturesText = picturesText(res && res.path);
      picturesWithheld(res && res.path);
    }
    return detail;
  }

  async function runAutoCycle() {
    if (AUTO_RUNNING) return null;
    AUTO_RUNNING = true;
    var res = null;
    var budget = null;
    try {
      var cfg = await getAutoConfig();
      if (!anyAccountSyncEnabled()) return null;
      await waitStoreReady(10000);
      // A write refused for its size is not made again while neither the
      // inbox (the signature short-cut) nor the journal changed; a journal
      // that changed (trades or pictures removed) may have made room.
      if (REFUSED && journalStamp() !== REFUSED.stamp) {
        REFUSED = null;
        SIG_CACHE = null;
      }
      var all = await loadAllExistingTrades();
      res = await syncCore(all, cfg.accountId || '', { force: false, requireEa: true });
      budget = BUDGETS.get(res) || new ShotBudget(all);
      var told = function (detail) { return cycleNotes(detail, res, budget); };
      if (res.unchanged) {
        emit(told({ ok: true, added: 0, skipped: 0, auto: true, unchanged: true }));
        return res;
      }
      if (res.mtClosed) {
        emit({ ok: true, added: 0, skipped: 0, auto: true, mtClosed: true });
        return res;
      }
      if (REFUSED && res.fileSig === REFUSED.sig) {
        // The same evaluation as the refused one (an empty journal is never
        // short-cut): already told, not sent again.
        emit(told({ ok: true, added: 0, skipped: 0, auto: true, unchanged: true }));
        return res;
      }
      if (Array.isArray(res.updates) && res.updates.length) await applyUpdates(res.updates, all, budget);
      await retryShots(budget);
      if (res.empty || !Array.isArray(res.trades) || !res.trades.length) {
        emit(told({ ok: true, added: 0, updated: Array.isArray(res.updates) ? res.updates.length : 0,
                    skipped: res.skipped || 0, auto: true }));
        return res;
      }
      var latest = await loadAllExistingTrades();
      var second = filterNewTradesDetailed(res.trades, latest);
      if (!second.fresh.length) {
        var sk = (res.skipped || 0) + second.skipped;
        emit(told({ ok: true, added: 0, skipped: sk, auto: true }));
        return { added: 0, skipped: sk, trades: [], empty: false };
      }
      var ok = await persistShedding(latest, second.fresh, budget);
      if (ok) { try { await rememberImported(second.fresh); } catch (_) { /* bookkeeping only */ } }
      emit(told({ ok: ok, added: ok ? second.fresh.length : 0, skipped: res.skipped || 0, auto: true,
                  mtClosed: false, accountsCreated: res.accountsCreated || [] }));
      return { added: second.fresh.length, skipped: res.skipped || 0, trades: second.fresh, empty: false };
    } catch (e) {
      if (isTooLarge(e)) {
        // Nothing was written; the signature stays, so the same inbox does
        // not send the same refused list every cycle.
        REFUSED = { stamp: journalStamp(), sig: SIG_CACHE };
        warn('[QIRON] auto MT sync not saved: the journal is too large', e);
        emit(cycleNotes({ ok: false, error: errText(e), auto: true, refused: 'size', message: tooLargeText(e) }, res, budget));
        return null;
      }
      // The evaluation was not saved: the next cycle makes it again rather
      // than taking the inbox as seen.
      SIG_CACHE = null;
      warn('[QIRON] auto MT sync error', e);
      emit({ ok: false, error: errText(e), auto: true });
      return null;
    } finally {
      AUTO_RUNNING = false;
    }
  }

  function startBridgeWatch() {
    if (BRIDGE_WATCH !== null) return;
    BRIDGE_WATCH = setInterval(function () {
      if (AUTO_RUNNING) return;
      if (!anyAccountSyncEnabled()) return;
      isEaAlive(60).then(function (live) { if (live) runAutoCycle(); }, function () {});
    }, WATCH_MS);
  }

  async function initAutoSyncFromPrefs() {
    try {
      var cfg = await getAutoConfig();
      if (cfg.enabled) await startAutoSync();
    } catch (_) { /* the watch still starts */ }
    startBridgeWatch();
  }

  // ---------------------------------------------------------------------------
  // Account import from the bridge

  // Runs one after another: two runs side by side would both miss the
  // accounts the other is about to save, create them twice and each save a
  // list without the other's. The later run finds them mapped instead.
  var IMPORT_CHAIN = Promise.resolve();

  function importMtAccountsFromBridge(opts) {
    var run = IMPORT_CHAIN.then(function () { return importOnce(opts); });
    IMPORT_CHAIN = run.catch(function () {});
    return run;
  }

  async function importOnce(opts) {
    var res = { created: [], existing: [], error: null, logins: 0 };
    try {
      var running = null;
      try { running = await invoke('qiron_mt_is_running', {}); } catch (_) { running = null; }
      if (running === false) { res.error = 'mt-not-running'; return res; }
      var o = opts || {};
      var live = await collectLiveMtKeys(present(o.maxAgeSec) ? o.maxAgeSec : undefined);
      var groups = new Map();
      live.forEach(function (key) {
        var d = live.details[key] || {};
        var cut = key.indexOf(':');
        var g = {
          key: key,
          platform: text(d.platform) || (cut >= 0 ? key.slice(0, cut) : '') || 'MT',
          login: text(d.login) || (cut >= 0 ? key.slice(cut + 1) : ''),
          server: text(d.server), mode: text(d.mode),
        };
        if (g.login) groups.set(key, g);
      });
      var listing = await listInboxFiles();
      for (var i = 0; i < (listing || []).length; i++) {
        var e = listing[i];
        if (!e || !isAliveName(e.name)) continue;
        var ident = parseMtFileIdentity(e.name);
        var g2 = ident && groups.get(ident.key);
        if (!g2) continue;
        try {
          var first = (await readInboxFile(e.name)).split(/\r?\n/).find(function (l) { return l !== ''; });
          var hb = first !== undefined ? JSON.parse(first) : null;
          if (!isObj(hb) || hb.stopped) continue;
          if (text(hb.server) !== '') g2.server = text(hb.server);
          if (text(hb.mode) !== '') g2.mode = text(hb.mode);
          // A blank account field names no login; the file name's stays.
          if (text(hb.account).trim() !== '') g2.login = text(hb.account).trim();
        } catch (_) { /* this file's details only */ }
      }
      var ordered = byKey(groups);
      res.logins = ordered.length;
      if (!ordered.length) { res.error = 'no-live'; return res; }
      var accounts = storeAccounts();
      var st = null;
      try { st = W.QironStore.getState(); } catch (_) { st = null; }
      if (!accounts || !st || st.ready !== true) { res.error = 'accounts-unavailable'; return res; }
      var map = await getAccountMap();
      var byId = new Map(accounts.filter(Boolean).map(function (a) { return [text(a.id), a]; }));
      var queued = [];
      var ops = [];
      ordered.forEach(function (g) {
        var mapped = text(map[g.key]);
        if (mapped && byId.has(mapped)) {
          res.existing.push({ id: mapped, login: g.login, platform: g.platform }); return;
        }
        var match = accountsWithNumber(accounts, g.login)[0];
        if (match) {
          ops.push([g.key, text(match.id)]);
          res.existing.push({ id: text(match.id), login: g.login, platform: g.platform, relinked: true });
          return;
        }
        var id = 'acc-mt-' + g.platform.toLowerCase() + '-' + g.login;
        if (!byId.has(id)) {
          var acc = {
            id: id, name: g.platform + ' \u00b7 ' + g.login, accountNumber: g.login, broker: g.server || '',
            initialBalance: '', initialMargin: '', maxRiskPercent: 1,
            description: 'Created automatically by QIRON Bridge (' + g.platform + ' #' + g.login + ')',
            accountType: g.mode === 'demo' ? 'demo' : 'real', mtBridgeSyncEnabled: false, transactions: [],
          };
          if (typeof W.normalizeAccount === 'function') {
            try { acc = W.normalizeAccount(acc) || acc; } catch (_) { /* keep the record */ }
          }
          queued.push(acc);
          res.created.push({ id: id, name: acc.name, login: g.login, platform: g.platform });
        }
        ops.push([g.key, id]);
      });
      if (queued.length) {
        if (typeof W.QironStore.saveAccounts !== 'function') {
          res.created = []; res.error = 'accounts-unavailable'; return res;
        }
        // Appended to the list as it is now, so an account added meanwhile
        // survives.
        await W.QironStore.saveAccounts((storeAccounts() || accounts).concat(queued));
      }
      if (ops.length) await writeMapOps(ops);
      return res;
    } catch (e) {
      res.error = errText(e);
      return res;
    }
  }

  // ---------------------------------------------------------------------------
  // Boot and the API object

  function boot() {
    setTimeout(function () {
      var st = W.storage;
      if (st && typeof st.ready === 'function') {
        var p;
        try { p = Promise.resolve(st.ready()); } catch (_) { p = Promise.resolve(); }
        p.then(initAutoSyncFromPrefs, initAutoSyncFromPrefs);
      } else {
        initAutoSyncFromPrefs();
      }
    }, BOOT_DELAY_MS);
  }

  try {
    if (W.document && W.document.readyState === 'loading') W.addEventListener('DOMContentLoaded', boot, { once: true });
    else boot();
  } catch (_) { /* no document: nothing to boot */ }

  W.QironMtEaSync = {
    parseJsonl: parseJsonl,
    isAccountMtSyncEnabled: isAccountMtSyncEnabled,
    attachShotsToTrade: attachShotsToTrade,
    loadShotDataUrl: loadShotDataUrl,
    filterNewTrades: function (incoming, existing) { return filterNewTrades(incoming, existing); },
    filterNewTradesDetailed: filterNewTradesDetailed,
    syncFromInbox: function (existingTrades, accountId) {
      return syncCore(existingTrades, accountId, { force: true, requireEa: false });
    },
    loadAllExistingTrades: loadAllExistingTrades,
    inboxPath: inboxPath,
    readInboxText: readInboxText,
    rowFromEa: rowFromEa,
    mergeDeals: mergeDeals,
    getAutoConfig: getAutoConfig,
    setAutoConfig: setAutoConfig,
    startAutoSync: startAutoSync,
    stopAutoSync: stopAutoSync,
    runAutoCycle: runAutoCycle,
    initAutoSyncFromPrefs: initAutoSyncFromPrefs,
    isMetaTraderRunning: isMetaTraderRunning,
    isEaAlive: isEaAlive,
    applySlMovePolicy: applySlMovePolicy,
    getSlMoveThresholdPct: getSlMoveThresholdPct,
    rememberImported: rememberImported,
    forgetImported: forgetImported,
    clearSeenTickets: clearSeenTickets,
    markInboxConsumed: markInboxConsumed,
    syncSeenWithJournal: syncSeenWithJournal,
    listInboxFiles: listInboxFiles,
    getAccountMap: getAccountMap,
    setAccountMapping: setAccountMapping,
    importMtAccountsFromBridge: importMtAccountsFromBridge,
    forgetAccountMappings: forgetAccountMappings,
    collectLiveMtKeys: collectLiveMtKeys,
    filterActiveMtGroups: filterActiveMtGroups,
    parseMtFileIdentity: parseMtFileIdentity,
    // What a synchronisation left out, for the pages that tell the trader.
    unreadableText: unreadableText,
    picturesText: picturesText,
    takePicturesNotice: takePicturesNotice,
    // A list with the pictures the synchronisation that gave `res` attached
    // taken off again (null when it holds none), for a save refused for its
    // size; the trader is then due the notice about pictures.
    withoutNewShots: function (res, list) {
      var out = withoutCycleShots(list, BUDGETS.get(res));
      if (out) picturesWithheld(res && res.path);
      return out;
    },
    // What the interval does now, for a page that must say so when the
    // settings could not be stored.
    isAutoSyncRunning: isAutoSyncRunning,
  };
})();
