// Import helpers of the trades page: the identity texts by which an imported
// trade is recognised as one the journal already holds
// (`tradeImportIdentityKeys`) and the tolerant date reader of statement and
// spreadsheet imports (`parseAnyDate`).
(function () {
  'use strict';

  function pad2(n) {
    return (n < 10 ? '0' : '') + n;
  }

  function text(v) {
    return v === undefined || v === null ? '' : String(v).trim();
  }

  function fromSerial(serial) {
    var xlsx = window.XLSX;
    if (!xlsx || !xlsx.SSF || typeof xlsx.SSF.parse_date_code !== 'function') return null;
    var d = xlsx.SSF.parse_date_code(serial);
    if (!d) return null;
    return d.y + '-' + pad2(d.m) + '-' + pad2(d.d) + 'T' + pad2(d.H) + ':' + pad2(d.M);
  }

  var YEAR_FIRST = /^(\d{4})[./-](\d{1,2})[./-](\d{1,2})[ T](\d{1,2}):(\d{2})(?::(\d{2}))?$/;
  var YEAR_LAST = /^(\d{1,2})([./-])(\d{1,2})\2(\d{4})(?:[ T](\d{1,2}):(\d{2})(?::(\d{2}))?)?$/;

  // Whether s is "YYYY.MM.DD HH:MM[:SS]" with two-digit fields, any of the
  // separators YEAR_FIRST takes: the advisor writes every time so, and such a
  // text reads as its own characters with the date separators made "-" and
  // the space "T", without the regex and the number round trips of each field.
  function isPlainYearFirst(s) {
    var n = s.length;
    if (n !== 16 && n !== 19) return false;
    for (var i = 0; i < n; i++) {
      var c = s.charCodeAt(i);
      if (i === 4 || i === 7) { if (c !== 46 && c !== 47 && c !== 45) return false; }
      else if (i === 10) { if (c !== 32 && c !== 84) return false; }
      else if (i === 13 || i === 16) { if (c !== 58) return false; }
      else if (c < 48 || c > 57) return false;
    }
    return true;
  }

  function parseAnyDate(value) {
    if (typeof value === 'string' && isPlainYearFirst(value)) {
      return value.slice(0, 4) + '-' + value.slice(5, 7) + '-' + value.slice(8, 10) + 'T' + value.slice(11);
    }
    if (value === undefined || value === null || value === '') return '';
    if (typeof value === 'number') {
      var serial = fromSerial(value);
      if (serial) return serial;
    }
    var s = String(value).trim();
    if (s === '') return '';
    var m = YEAR_FIRST.exec(s);
    if (m) {
      var out = m[1] + '-' + pad2(+m[2]) + '-' + pad2(+m[3]) + 'T' + pad2(+m[4]) + ':' + m[5];
      return m[6] ? out + ':' + m[6] : out;
    }
    m = YEAR_LAST.exec(s);
    if (m) {
      var a = +m[1];
      var b = +m[3];
      // Day-first unless the values rule it out; "/" alone suggests month-first.
      var dayFirst = a > 12 ? true : b > 12 ? false : m[2] !== '/';
      var day = dayFirst ? a : b;
      var month = dayFirst ? b : a;
      return m[4] + '-' + pad2(month) + '-' + pad2(day) + 'T' +
        pad2(m[5] ? +m[5] : 0) + ':' + (m[6] || '00');
    }
    return s.replace(/\./g, '-').replace(' ', 'T');
  }

  function toMinute(v) {
    return parseAnyDate(v).slice(0, 16);
  }

  function profitText(v) {
    var n = typeof v === 'number' ? v : parseFloat(v);
    return Number.isFinite(n) ? (Math.round(n * 100) / 100).toFixed(2) : '';
  }

  function tradeImportIdentityKeys(trade) {
    if (!trade || typeof trade !== 'object') return [];
    var acc = text(trade.accountId);
    var id = text(trade.id);
    var ticket = text(trade.ticket);
    var position = text(trade.position);
    var login = text(trade.mtLogin);
    var scope = login ? (text(trade.mtPlatform).toUpperCase() || 'MT') + ':' + login : '';
    var keys = [];
    if (id) {
      keys.push('id:' + id);
      if (acc) keys.push('aid:' + acc + ':' + id);
    }
    if (ticket && login) {
      keys.push('ticket:' + acc + ':' + scope + ':' + ticket);
    } else if (ticket) {
      keys.push('ticket:' + acc + ':' + ticket);
      keys.push('id:mt-ea-' + ticket);
      if (acc) keys.push('aid:' + acc + ':mt-ea-' + ticket);
    }
    if (position) {
      var pos = login ? acc + ':' + scope : acc;
      if (!ticket || position === ticket) keys.push('pos:' + pos + ':' + position);
      else keys.push('pos-ticket:' + pos + ':' + position + ':' + ticket);
    }
    if (!login && text(trade.symbol) && text(trade.entryTime) && text(trade.exitTime)) {
      var f = [
        text(trade.symbol).toUpperCase(),
        text(trade.type).toLowerCase(),
        toMinute(trade.entryTime),
        toMinute(trade.exitTime),
        text(trade.volume),
        profitText(trade.profit),
      ].join('|');
      keys.push('fp:' + acc + '|' + f);
      keys.push('fp0:' + f);
    }
    return keys;
  }

  window.tradeImportIdentityKeys = tradeImportIdentityKeys;
  window.parseAnyDate = parseAnyDate;
})();
