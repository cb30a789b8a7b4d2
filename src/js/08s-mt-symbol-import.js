/*
 * MetaTrader symbol configuration import.
 *
 * A trader's terminal can export its symbol configuration as JSON (UTF-16 or
 * UTF-8 text), often packed in a ZIP archive. This module reads such a file,
 * maps each symbol to the fields the risk and profit figures use (contract
 * size, tick size, tick value, quote currency, ...) and merges them into the
 * symbol table. It keeps no state and writes nothing: the settings page stores
 * the merged table and shows the outcome.
 *
 * Its own failures are errors whose message is one of the codes of MESSAGES
 * below (too_many_symbols carries `count`, the symbols the file lists, and
 * `most`, the most the table can keep); an entry that the web view's
 * decompressor cannot inflate is one of them too, its `detail` keeping the
 * decompressor's own text. `mtSymbolImportErrorText` turns any error into
 * the user's text.
 *
 * A file is data from anywhere: a figure that does not read as a sound
 * number never reaches the table, the defaults fill only symbols new to it,
 * and no file may hold more than TEXT_CAP bytes of configuration text, so a
 * ZIP that inflates to gigabytes is refused at the cap, inflated in steps
 * that keep the memory it takes near the cap. Nor may it list more symbols
 * than the stored table can keep (mostSymbols): within the cap a file can
 * list millions.
 *
 * Published: `QironMtSymbolImport` (the API object), `mtSymbolImportErrorText`
 * and `symbolKey` (the one rule by which symbols are matched, which the
 * trades page's risk figures look symbols up by as well).
 */
(function () {
  'use strict';

  var W = typeof window !== 'undefined' ? window : globalThis;

  // Bound once: on a sandboxed page global every global name is a lookup.
  var String = W.String, Number = W.Number, Math = W.Math, JSON = W.JSON, Array = W.Array;
  var Object = W.Object, Uint8Array = W.Uint8Array, Promise = W.Promise, Error = W.Error;
  var Date = W.Date, isFinite = W.isFinite;
  var hasOwn = Object.prototype.hasOwnProperty;

  var VERSION = '1.0.0';
  var IMPORT_KEYS = ['Symbol', 'Digits', 'Point', 'TickValue', 'TickSize', 'ContractSize',
    'CurrencyBase', 'CurrencyProfit', 'CurrencyMargin', 'Spread', 'Description', 'Path', 'Category'];
  var LIST_KEYS = ['ConfigSymbols', 'configSymbols', 'Symbols', 'symbols'];
  var CURRENCY_KEYS = ['CurrencyProfit', 'CurrencyMargin', 'CurrencyBase'];
  var SOURCE = 'metatrader-config';
  var DEFAULT_NOTE = 'Imported from MetaTrader symbol config';
  var DEFAULT_CURRENCY = 'USD';

  // A terminal's full export is about 4.7 KiB per symbol in UTF-16: 2,000
  // symbols take 9 MiB, so 64 MiB holds some 14,000. The cap bounds the
  // file read, a stored entry and an inflated entry alike.
  var TEXT_CAP_MIB = 64;
  var TEXT_CAP = TEXT_CAP_MIB * 1024 * 1024;
  // Deflate turns a byte into at most 1,032, and the decompressor turns each
  // chunk it is given into output in one go, the web view's taking up to
  // some three times that output while it builds it. So each step of
  // compressed input is sized by the room left under INFLATE_BUDGET: some
  // 24 KiB while little has come out, so that an export goes in a handful of
  // steps (each step costs the web view a round of the stream and buffers of
  // its own), down to 3 KiB next to the cap, so that a bomb's peak stays near
  // the budget.
  var DEFLATE_MOST = 1032;
  var INFLATE_BUDGET = TEXT_CAP + TEXT_CAP / 8;
  var INFLATE_STEP_LEAST = 1024;

  // code: [English, Persian], each a text, or for an error that carries
  // figures a function of the error that gives its text.
  var MESSAGES = {
    no_file: ['No file was selected.', 'فایلی انتخاب نشد.'],
    read_failed: ['Could not read the file.', 'خواندن فایل ناموفق بود.'],
    not_zip: ['The file is not a valid ZIP.', 'فایل ZIP معتبر نیست.'],
    zip_no_json: ['No JSON file found inside the ZIP.', 'داخل فایل ZIP هیچ JSON پیدا نشد.'],
    zip_corrupt: ['The ZIP file appears corrupted.', 'فایل ZIP خراب به‌نظر می‌رسد.'],
    zip_json_damaged: ['The JSON file inside the ZIP is damaged and could not be unpacked, so nothing was imported. ' +
      'Export the symbol configuration from MetaTrader again, or extract the JSON file from the ZIP and select it itself.',
    'فایل JSON داخل ZIP آسیب دیده است و باز نشد، پس چیزی ایمپورت نشد. کانفیگ نمادها را دوباره از متاتریدر خروجی بگیرید، ' +
      'یا فایل JSON را از ZIP بیرون بیاورید و خود آن را انتخاب کنید.'],
    zip_method_unsupported: ['Unsupported ZIP compression. Select the .json file.',
      'فشرده‌سازی ZIP پشتیبانی نمی‌شود. فایل .json را انتخاب کنید.'],
    zip_deflate_unsupported: ['This ZIP cannot be read here. Please select the .json file directly.',
      'این ZIP اینجا خوانده نشد. لطفاً فایل .json را مستقیم انتخاب کنید.'],
    empty_config: ['The file is empty.', 'فایل خالی است.'],
    invalid_json: ['Invalid JSON structure (MetaTrader config expected).',
      'ساختار JSON نامعتبر است (فایل کانفیگ متاتریدر انتظار می‌رود).'],
    no_symbols: ['No symbols found in the file.', 'نمادی در فایل پیدا نشد.'],
    zip_encrypted: ['The JSON file inside the ZIP is password-protected, so it cannot be read. ' +
      'Extract it from the ZIP and select the JSON file itself.',
    'فایل JSON داخل ZIP رمزدار است و خوانده نمی‌شود. آن را از ZIP بیرون بیاورید و خود فایل JSON را انتخاب کنید.'],
    too_many_symbols: [function (e) {
      return 'The file lists ' + figure(e, 'count', 'en') + ' symbols; the symbol table can never keep more than ' +
        figure(e, 'most', 'en') + '. Nothing was imported; the stored table is unchanged.';
    }, function (e) {
      return 'این فایل ' + figure(e, 'count', 'fa') + ' نماد دارد؛ جدول نمادها هرگز بیش از ' + figure(e, 'most', 'fa') +
        ' نماد نگه نمی‌دارد. چیزی ایمپورت نشد و جدول ذخیره‌شده تغییری نکرد.';
    }],
    too_large: ['The file holds more than ' + TEXT_CAP_MIB + ' MiB of configuration text, far more than a ' +
      'MetaTrader export; nothing was imported. Select the symbol configuration that MetaTrader exported.',
    'متن کانفیگ این فایل بیش از ' + TEXT_CAP_MIB + ' مگابایت است، بسیار بیشتر از خروجی متاتریدر؛ ' +
      'چیزی ایمپورت نشد. فایل کانفیگ نمادهایی را انتخاب کنید که متاتریدر ساخته است.'],
  };
  var FAILED_PREFIX = ['Import failed: ', 'خطا در ایمپورت: '];

  function fail(code) {
    return new Error(code);
  }

  // A failure of the web view told in the trader's words: `detail` keeps
  // the web view's own text, shown beneath them.
  function failWith(code, cause) {
    var e = fail(code);
    var text = cause && typeof cause === 'object' && cause.message !== undefined ? cause.message : cause;
    e.detail = text === undefined || text === null ? '' : String(text);
    return e;
  }

  // A count an error carries, grouped in thousands (a file can list
  // millions) and in the digits of a language's texts as the page kit
  // spells them; "?" for an error that carries none.
  function figure(err, name, lang) {
    var n = err && typeof err === 'object' ? err[name] : undefined;
    if (typeof n !== 'number' || !isFinite(n)) return '?';
    var ui = W.QironUi;
    if (!ui || typeof ui.numeral !== 'function' || typeof ui.formatNumber !== 'function') return String(n);
    return ui.numeral(ui.formatNumber(n, 0), lang);
  }

  function isObject(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  // Own members only: a configuration is data, and an inherited name such as
  // "constructor" must never read as one of its fields.
  function own(o, key) {
    return hasOwn.call(o, key) ? o[key] : undefined;
  }

  // ---------------------------------------------------------------------------
  // The symbol key

  function symbolKey(code) {
    if (code === undefined || code === null) return '';
    return String(code).toUpperCase().replace(/[^A-Z0-9]/g, '');
  }

  // MetaTrader's own codes are far shorter: a longer one is no symbol code,
  // and would fill the table and the trader's messages.
  var CODE_MAX = 64;

  // Whether a text holds more than `max` characters, counted as the trader
  // sees them: a character outside the basic plane is one, not two halves.
  function longerThan(text, max) {
    if (text.length <= max) return false;
    var n = 0;
    for (var i = 0; i < text.length; i++) {
      var c = text.charCodeAt(i);
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.length) {
        var d = text.charCodeAt(i + 1);
        if (d >= 0xDC00 && d <= 0xDFFF) i++;
      }
      if (++n > max) return true;
    }
    return false;
  }

  // A control character (category Cc: NUL, line breaks, ...) or one that
  // sets the direction of the text around it (Bidi_Control: the marks,
  // embeddings, overrides and isolates). A code holding one could pass for
  // another: "EUR\u202eUSD" shares EURUSD's key yet shows as "EURDSU", a
  // line break forges lines of the trader's messages, and an unclosed
  // override turns every code shown after it.
  var DISGUISE = /[\p{Cc}\p{Bidi_Control}]/u;

  // Whether a mapped symbol's code, as the file wrote it, is longer than
  // CODE_MAX, kept only where upper-casing changed the answer ("ß" is one
  // character and "SS" two): a code is as long as the file wrote it.
  var writtenTooLong = new W.WeakMap();

  // Why an imported symbol cannot be stored, or '' when it can: "tooLong"
  // when its trimmed code has more than CODE_MAX characters, "control"
  // when it holds a character of DISGUISE, "noKey" when it has no letter
  // A to Z or digit 0 to 9, so that nothing could ever find it by its
  // symbol key. The merge skips such symbols and counts them; a file of
  // nothing else holds no symbols.
  function skipReason(m) {
    var code = m.symbol === undefined || m.symbol === null ? '' : String(m.symbol).trim();
    var tooLong = writtenTooLong.get(m);
    if (tooLong === undefined ? longerThan(code, CODE_MAX) : tooLong) return 'tooLong';
    if (DISGUISE.test(code)) return 'control';
    if (symbolKey(code) === '') return 'noKey';
    return '';
  }

  function isStorable(m) {
    return isObject(m) && skipReason(m) === '';
  }

  // ---------------------------------------------------------------------------
  // Decoding

  function toBytes(buffer) {
    if (buffer === undefined || buffer === null) return new Uint8Array(0);
    if (W.ArrayBuffer.isView(buffer)) return new Uint8Array(buffer.buffer, buffer.byteOffset, buffer.byteLength);
    var tag = Object.prototype.toString.call(buffer);
    if (tag === '[object ArrayBuffer]' || tag === '[object SharedArrayBuffer]') return new Uint8Array(buffer);
    return new Uint8Array(0);
  }

  function textEncodingOf(b) {
    if (b.length < 2) return 'utf-8';
    if (b[0] === 0xFF && b[1] === 0xFE) return 'utf-16le';
    if (b[0] === 0xFE && b[1] === 0xFF) return 'utf-16be';
    if (b[0] === 0xEF && b[1] === 0xBB && b.length > 2 && b[2] === 0xBF) return 'utf-8';
    // A terminal's UTF-16 export without a byte-order mark: ASCII text
    // where every second byte is zero.
    var n = Math.min(64, b.length);
    var zeros = 0;
    for (var i = 0; i < n; i++) if (b[i] === 0) zeros++;
    return zeros > n * 0.3 ? 'utf-16le' : 'utf-8';
  }

  // Never fails: a leading byte-order mark of the chosen encoding is dropped
  // and every invalid sequence becomes U+FFFD.
  function decodeConfigBuffer(buffer) {
    var bytes = toBytes(buffer);
    if (bytes.length === 0) return '';
    return new W.TextDecoder(textEncodingOf(bytes), { fatal: false }).decode(bytes);
  }

  // ---------------------------------------------------------------------------
  // Parsing

  // A list key counts when its value is set: an empty list is set (and holds
  // no symbols); null, false, 0 and empty text leave it to the next key.
  function isSet(v) {
    return v !== undefined && v !== null && v !== false && v !== 0 && v !== '';
  }

  function rawSymbolList(doc) {
    if (!isObject(doc)) return null;
    for (var i = 0; i < LIST_KEYS.length; i++) {
      var v = own(doc, LIST_KEYS[i]);
      if (isSet(v)) return Array.isArray(v) ? v : [v];
    }
    if (hasOwn.call(doc, 'Symbol') || hasOwn.call(doc, 'symbol')) return [doc];
    return null;
  }

  function parseConfigJsonText(text) {
    var s = text === undefined || text === null ? '' : String(text);
    if (s.charCodeAt(0) === 0xFEFF) s = s.slice(1);
    s = s.trim();
    if (s === '') throw fail('empty_config');
    var doc;
    try {
      doc = JSON.parse(s);
    } catch (e) {
      throw fail('invalid_json');
    }
    var list = rawSymbolList(doc);
    if (list === null) throw fail('no_symbols');
    var most = mostSymbols();
    if (list.length > most) {
      var e = fail('too_many_symbols');
      e.count = list.length;
      e.most = most;
      // Emptied, so that no reference to the list the engine may still
      // hold (a stale one on its stack keeps a value alive) keeps its
      // millions of records alive after the refusal.
      list.length = 0;
      throw e;
    }
    return list;
  }

  // The smallest symbol an import can add to the table: a code, description
  // and currency of one character, figures of one digit; with the shortest
  // id, its JSON text is the least room any symbol takes in the stored table.
  var SMALLEST_SYMBOL = { Symbol: 'A', Description: 'A', ContractSize: 1, TickSize: 1, TickValue: 1, Digits: 0,
    Spread: 0, CurrencyProfit: 'A' };
  var leastStored = 0;

  function leastStoredSymbol() {
    if (leastStored === 0) {
      var entry = addedEntry(mapMtSymbol(SMALLEST_SYMBOL), new W.Set());
      entry.id = symbolId(Date.now(), 0);
      leastStored = JSON.stringify(entry).length;
    }
    return leastStored;
  }

  // The most symbols a file may list: the stored table is one value of the
  // store, whose bound (storage.VALUE_LIMIT_BYTES, read each time, so that
  // it is the store's, whatever it is) no table of more symbols of the
  // least size, each with its comma, can fit. A file that lists more can
  // never be stored, whatever its symbols are, and is refused before any of
  // them is mapped: what the import does after the engine has read the
  // file is then bounded by the table, never by the file. Without a storage
  // layer nothing tells the bound, and none is kept.
  function mostSymbols() {
    var s = W.storage;
    var bound = s ? Number(s.VALUE_LIMIT_BYTES) : NaN;
    if (!(bound > 0)) return Infinity;
    // "[" and "]" around the entries, a comma between each two.
    return Math.max(0, Math.floor((bound - 1) / (leastStoredSymbol() + 1)));
  }

  // ---------------------------------------------------------------------------
  // Mapping

  // A figure written as text: a plain decimal number, with an optional
  // sign, one decimal point and an exponent. The engine's own reading of
  // text would take "0x10", "0b1" and "0o7" as 16, 1 and 7, and blanks as 0.
  var DECIMAL = /^[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?$/;

  // A number given as a number or as text (trimmed, the first comma read as
  // the decimal point, then DECIMAL); null when missing, blank, not a plain
  // decimal or not finite.
  function toNumber(v) {
    if (typeof v === 'number') return isFinite(v) ? v : null;
    if (typeof v !== 'string') return null;
    var s = v.trim().replace(',', '.');
    if (!DECIMAL.test(s)) return null;
    var n = Number(s);
    return isFinite(n) ? n : null;
  }

  // sound(n): the value's rule, answering the value or null; a capitalised
  // value that breaks it counts as missing, as an absent one does.
  function readNumber(o, capitalised, camel, sound) {
    var n = sound(toNumber(own(o, capitalised)));
    return n === null ? sound(toNumber(own(o, camel))) : n;
  }

  // Text fields take text, and a number written where text was expected
  // (a numeric symbol code) as its decimal text; anything else is missing.
  function readText(o, key) {
    var v = own(o, key);
    if (typeof v === 'string') return v;
    if (typeof v === 'number' && isFinite(v)) return String(v);
    return undefined;
  }

  function readNonBlank(o, first, second) {
    var v = readText(o, first);
    if (v === undefined || v.trim() === '') v = readText(o, second);
    return v === undefined || v.trim() === '' ? '' : v.trim();
  }

  // The rules of a sound figure, for the mapping and the merge alike.
  function isText(v) {
    return typeof v === 'string' && v !== '';
  }
  function isPositive(v) {
    return typeof v === 'number' && isFinite(v) && v > 0;
  }
  function isDigits(v) {
    return typeof v === 'number' && v >= 0 && v <= 10 && Math.floor(v) === v;
  }
  function isSpread(v) {
    return typeof v === 'number' && isFinite(v) && v >= 0;
  }

  // Sound figures only; anything else counts as absent (null). Digits are
  // rounded first, halves going up.
  function positive(n) {
    return isPositive(n) ? n : null;
  }

  // Below 0 is unsound as it stands: rounding must not turn -0.4 into 0.
  function soundDigits(n) {
    if (n === null || n < 0) return null;
    var d = Math.round(n) + 0;   // + 0: -0 is 0
    return isDigits(d) ? d : null;
  }

  function soundSpread(n) {
    return isSpread(n) ? n : null;
  }

  // The fields of a mapped symbol that hold a default rather than a value
  // of its configuration; the merge never writes them over a stored symbol.
  var defaultedFields = new W.WeakMap();

  function chosenCurrency(o) {
    for (var i = 0; i < CURRENCY_KEYS.length; i++) {
      var v = readText(o, CURRENCY_KEYS[i]);
      if (v !== undefined && v !== '') return v.trim();
    }
    return '';
  }

  function mapMtSymbol(raw) {
    if (!isObject(raw)) return null;
    var code = readNonBlank(raw, 'Symbol', 'symbol');
    if (code === '') return null;
    var description = readText(raw, 'Description');
    description = description === undefined ? '' : description.trim();
    var path = readNonBlank(raw, 'Path', 'Category');
    var contractSize = readNumber(raw, 'ContractSize', 'contractSize', positive);
    var tickSize = readNumber(raw, 'TickSize', 'tickSize', positive);
    if (tickSize === null) tickSize = readNumber(raw, 'Point', 'point', positive);
    var digits = readNumber(raw, 'Digits', 'digits', soundDigits);
    var spread = readNumber(raw, 'Spread', 'spread', soundSpread);
    var currency = chosenCurrency(raw);
    var upper = code.toUpperCase();
    var mapped = {
      symbol: upper,
      name: description || code,
      note: description ? 'MT: ' + description : DEFAULT_NOTE,
      market: path === '' ? '' : path.split(/[/\\]/)[0],
      contractSize: contractSize === null ? 1 : contractSize,
      tickSize: tickSize,
      tickValue: readNumber(raw, 'TickValue', 'tickValue', positive),
      digits: digits === null ? '' : digits,
      spread: spread === null ? '' : spread,
      quoteCurrency: currency || DEFAULT_CURRENCY,
      source: SOURCE,
    };
    if (!description || contractSize === null || !currency) {
      var defaulted = [];
      if (!description) defaulted.push('name', 'note');
      if (contractSize === null) defaulted.push('contractSize');
      if (!currency) defaulted.push('quoteCurrency');
      defaultedFields.set(mapped, defaulted);
    }
    var tooLong = longerThan(code, CODE_MAX);
    if (tooLong !== longerThan(upper, CODE_MAX)) writtenTooLong.set(mapped, tooLong);
    return mapped;
  }

  function mapAll(list) {
    var out = [];
    if (!Array.isArray(list)) return out;
    for (var i = 0; i < list.length; i++) {
      var m = mapMtSymbol(list[i]);
      if (m !== null) out.push(m);
    }
    return out;
  }

  function parseText(text) {
    return mapAll(parseConfigJsonText(text));
  }

  function parseArrayBuffer(buffer) {
    return parseText(decodeConfigBuffer(buffer));
  }

  // ---------------------------------------------------------------------------
  // Merging

  // What an imported record may write into a stored symbol: each field with
  // the rule that makes its value sound. A value that breaks its rule, or a
  // default the mapping filled in, leaves the stored value as it is.
  var MERGED_FIELDS = [
    ['name', isText], ['note', isText], ['market', isText], ['quoteCurrency', isText],
    ['contractSize', isPositive], ['tickSize', isPositive], ['tickValue', isPositive],
    ['digits', isDigits], ['spread', isSpread],
  ];

  // A stored figure may be text ("100000"): it equals the imported number
  // when it reads as that number.
  function sameValue(stored, v) {
    if (stored === v) return true;
    if (typeof v !== 'number' || typeof stored !== 'string' || stored.trim() === '') return false;
    return toNumber(stored) === v;
  }

  var NOT_DEFAULTED = [];

  // The entry itself when the import changes none of its values, else a
  // copy with the changed values and the import's source. A merge runs this
  // for every stored symbol a file names, so it makes nothing it does not
  // need: no copy until a value changes, the defaults looked up only then.
  function updatedEntry(entry, m) {
    var skip = null;
    var next = null;
    if (isText(m.symbol) && entry.symbol !== m.symbol) {
      next = Object.assign({}, entry);
      next.symbol = m.symbol;
    }
    for (var i = 0; i < MERGED_FIELDS.length; i++) {
      var field = MERGED_FIELDS[i][0];
      var v = m[field];
      // The same value: nothing to write, whatever its rule.
      if (v === entry[field]) continue;
      if (!MERGED_FIELDS[i][1](v) || sameValue(entry[field], v)) continue;
      if (skip === null) skip = defaultedFields.get(m) || NOT_DEFAULTED;
      if (skip.length !== 0 && skip.indexOf(field) >= 0) continue;
      if (next === null) next = Object.assign({}, entry);
      next[field] = v;
    }
    if (next === null) return entry;
    if (isText(m.source)) next.source = m.source;
    return next;
  }

  // An added symbol's id: "sym-" + time in milliseconds + "-" + a number.
  function symbolId(ms, n) {
    return 'sym-' + ms + '-' + n;
  }

  // The number drawn from 0..9999, and drawn again while the table already
  // holds the id: a large import adds thousands of symbols within one
  // millisecond, and two symbols sharing an id would be edited and removed
  // together.
  function newSymbolId(used) {
    var ms = Date.now();
    for (var tries = 1; ; tries++) {
      var id = symbolId(ms, Math.floor(Math.random() * 10000));
      if (!used.has(id)) {
        used.add(id);
        return id;
      }
      if (tries % 16 === 0) ms++;
    }
  }

  // Whether the merge left a stored entry's values as they were: a file may
  // name a symbol twice and change a value there and back.
  function sameValues(before, after) {
    if (before.symbol !== after.symbol) return false;
    for (var i = 0; i < MERGED_FIELDS.length; i++) {
      var field = MERGED_FIELDS[i][0];
      if (!sameValue(before[field], after[field])) return false;
    }
    return true;
  }

  // A symbol new to the table: the mapped record whole, defaults included.
  function addedEntry(m, used) {
    return Object.assign({}, m, { id: newSymbolId(used), accountIds: [] });
  }

  // { symbols: the new table, added, updated: counts, codes: the codes
  // added or updated, in file order, skipped: { noKey, tooLong, control }:
  // the symbols that could not be stored, by their reason (skipReason),
  // with maxCodeLength, the bound of tooLong, for the trader's message }.
  function mergeIntoSymbolDefs(existing, imported) {
    var symbols = Array.isArray(existing) ? existing.slice() : [];
    var stored = symbols.length;
    var index = new W.Map();
    var used = new W.Set();
    var i, entry, key;
    for (i = 0; i < symbols.length; i++) {
      entry = symbols[i];
      if (!isObject(entry)) continue;
      if (entry.id !== undefined && entry.id !== null) used.add(String(entry.id));
      key = symbolKey(entry.symbol);
      if (key !== '') index.set(key, i);
    }
    // How often the file changed each stored symbol: each counts once,
    // however often the file names it; a symbol added by this import counts
    // as added only. `order`: the entries added or changed, in the order the
    // file first did so.
    var times = new Uint32Array(stored);
    var order = [];
    var added = 0;
    var skipped = { noKey: 0, tooLong: 0, control: 0, maxCodeLength: CODE_MAX };
    var list = Array.isArray(imported) ? imported : [];
    for (i = 0; i < list.length; i++) {
      var m = list[i];
      if (!isObject(m)) continue;
      var reason = skipReason(m);
      if (reason !== '') {
        skipped[reason]++;
        continue;
      }
      key = symbolKey(m.symbol);
      var at = index.get(key);
      if (at !== undefined) {
        var next = updatedEntry(symbols[at], m);
        if (next !== symbols[at]) {
          symbols[at] = next;
          if (at < stored && times[at]++ === 0) order.push(at);
        }
      } else {
        index.set(key, symbols.length);
        order.push(symbols.length);
        symbols.push(addedEntry(m, used));
        added++;
      }
    }
    // One change is a change; changes made again may have undone it.
    var updated = 0;
    var codes = [];
    for (i = 0; i < order.length; i++) {
      at = order[i];
      if (at < stored) {
        if (times[at] > 1 && sameValues(existing[at], symbols[at])) {
          symbols[at] = existing[at];
          continue;
        }
        updated++;
      }
      codes.push(String(symbols[at].symbol));
    }
    return { symbols: symbols, added: added, updated: updated, codes: codes, skipped: skipped };
  }

  // ---------------------------------------------------------------------------
  // ZIP: local headers only, walked in file order

  var LOCAL = 0x04034B50;
  var CENTRAL = 0x02014B50;
  var DESCRIPTOR = 0x08074B50;

  function u16(b, p) {
    return b[p] | (b[p + 1] << 8);
  }

  function u32(b, p) {
    return (b[p] | (b[p + 1] << 8) | (b[p + 2] << 16)) + b[p + 3] * 0x1000000;
  }

  function signatureAt(b, p, sig) {
    return p >= 0 && p + 4 <= b.length && u32(b, p) === sig;
  }

  // The first local or central header signature at or after `from`, or -1.
  function nextHeader(b, from) {
    for (var p = b.indexOf(0x50, from); p >= 0; p = b.indexOf(0x50, p + 1)) {
      if (signatureAt(b, p, LOCAL) || signatureAt(b, p, CENTRAL)) return p;
    }
    return -1;
  }

  // Where an entry's data ends, or -1 when it cannot be told. A size of 0
  // in the header means the sizes went into a data descriptor after the
  // data (written by tools that stream the archive): the data then runs to
  // the next header, less that descriptor. The scan for it covers no more
  // than the archive, which is at most TEXT_CAP bytes (importFromFile), in
  // the engine's own byte search.
  function dataEnd(b, start, size) {
    if (size > 0) return start + size;
    if (signatureAt(b, start, LOCAL) || signatureAt(b, start, CENTRAL)) return start;
    var next = nextHeader(b, start);
    if (next < 0) return -1;
    if (next - 16 >= start && signatureAt(b, next - 16, DESCRIPTOR)) return next - 16;
    if (next - 12 >= start) return next - 12;
    return next;
  }

  function findConfigEntry(b) {
    if (b.length < 30 || b[0] !== 0x50 || b[1] !== 0x4B) throw fail('not_zip');
    var utf8 = new W.TextDecoder('utf-8', { fatal: false });
    var pos = 0;
    for (;;) {
      pos = nextHeader(b, pos);
      if (pos < 0 || signatureAt(b, pos, CENTRAL)) throw fail('zip_no_json');
      // A header cut off by the end of the file is damage, not a missing entry.
      if (pos + 30 > b.length) throw fail('zip_corrupt');
      var nameStart = pos + 30;
      var start = nameStart + u16(b, pos + 26) + u16(b, pos + 28);
      if (start > b.length) throw fail('zip_corrupt');
      var end = dataEnd(b, start, u32(b, pos + 18));
      var name = utf8.decode(b.subarray(nameStart, nameStart + u16(b, pos + 26)));
      if (/\.json$/i.test(name)) {
        // Flag bit 0: the entry is encrypted, and this reader holds no password.
        if (u16(b, pos + 6) & 1) throw fail('zip_encrypted');
        if (end < start || end > b.length) throw fail('zip_corrupt');
        // Nothing between its header and the next one: an empty file.
        if (end === start) throw fail('empty_config');
        return { method: u16(b, pos + 8), data: b.subarray(start, end), size: u32(b, pos + 22) };
      }
      if (end < 0) throw fail('zip_no_json');
      pos = end;
    }
  }

  // Bytes the import holds alone and is done with: given back at once
  // (a detached buffer's memory is freed then) rather than at the web view's
  // next garbage collection, which several megabytes of them bring forward
  // into the import and which costs it more than all the rest of its steps.
  function release(bytes) {
    var buffer = bytes.buffer;
    if (typeof buffer.transfer === 'function' && !buffer.detached) buffer.transfer(0);
  }

  // The inflated bytes in one buffer, decoded once: text decoded piece by
  // piece and joined costs the web view a string per piece and the join.
  // The pieces go straight into a buffer of the size the local header gives
  // (when it gives one within the cap), each released once copied. Pieces
  // past that size (a header that tells too little) or without it are kept
  // and joined at the end.
  function collector(sizeHint) {
    var out = sizeHint > 0 && sizeHint <= TEXT_CAP ? new Uint8Array(sizeHint) : null;
    var filled = 0;
    var rest = [];
    return {
      add: function (piece) {
        if (out !== null && rest.length === 0 && filled + piece.byteLength <= out.length) {
          out.set(piece, filled);
          filled += piece.byteLength;
          release(piece);
        } else {
          rest.push(piece);
        }
      },
      bytes: function () {
        var head = out === null ? [] : [out.subarray(0, filled)];
        var pieces = head.concat(rest);
        if (pieces.length === 1) return pieces[0];
        var total = 0;
        for (var i = 0; i < pieces.length; i++) total += pieces[i].byteLength;
        var all = new Uint8Array(total);
        for (var j = 0, at = 0; j < pieces.length; at += pieces[j].byteLength, j++) {
          all.set(pieces[j], at);
          release(pieces[j]);
        }
        return all;
      },
    };
  }

  function ignore() {}

  // Bytes of compressed input for the next step, with `total` bytes out
  // (at most the cap: past it the stream is stopped).
  function inflateStep(total) {
    return Math.max(INFLATE_STEP_LEAST, Math.floor((INFLATE_BUDGET - total) / (3 * DEFLATE_MOST)));
  }

  // The data goes in a step at a time, each only once the one before has
  // been transformed, and the stream transforms a step only once the output
  // before it was read (and counted): the text held never passes the cap by
  // more than one step's output.
  function inflateRaw(data, sizeHint) {
    var stream;
    try {
      stream = new W.DecompressionStream('deflate-raw');
    } catch (e) {
      // Missing, or a web view whose decompressor knows only gzip and zlib.
      return Promise.reject(fail('zip_deflate_unsupported'));
    }
    var writer = stream.writable.getWriter();
    var reader = stream.readable.getReader();
    var pieces = collector(sizeHint);
    var total = 0;
    var stopped = false;
    function feed(at) {
      if (stopped) return undefined;
      if (at >= data.length) return writer.close();
      var next = at + inflateStep(total);
      return writer.write(data.subarray(at, next)).then(function () { return feed(next); });
    }
    // The reader reports a broken stream; the writer would only repeat it.
    feed(0).catch(ignore);
    // Data that does not inflate cleanly: a broken stream, or a local
    // header whose size takes in too little or too much of it. The web
    // view's text names no file and is in English alone.
    function damaged(e) {
      throw failWith('zip_json_damaged', e);
    }
    function step(r) {
      if (r.done) return pieces.bytes();
      total += r.value.byteLength;
      if (total > TEXT_CAP) {
        stopped = true;
        pieces = null;
        reader.cancel().catch(ignore);
        throw fail('too_large');
      }
      pieces.add(r.value);
      return reader.read().then(step, damaged);
    }
    return reader.read().then(step, damaged);
  }

  // The configuration entry's bytes, stored or inflated.
  function unzipConfig(bytes) {
    var entry = findConfigEntry(bytes);
    if (entry.method === 0) {
      if (entry.data.length > TEXT_CAP) throw fail('too_large');
      return Promise.resolve(entry.data);
    }
    if (entry.method !== 8) throw fail('zip_method_unsupported');
    if (typeof W.DecompressionStream !== 'function') throw fail('zip_deflate_unsupported');
    return inflateRaw(entry.data, entry.size);
  }

  // ---------------------------------------------------------------------------
  // Reading a chosen file

  function readFileBytes(file) {
    return new Promise(function (resolve, reject) {
      var settle = function (buf) {
        var tag = Object.prototype.toString.call(buf);
        if (tag === '[object ArrayBuffer]') resolve(new Uint8Array(buf));
        else reject(fail('read_failed'));
      };
      var failed = function () { reject(fail('read_failed')); };
      try {
        if (typeof file.arrayBuffer === 'function') {
          Promise.resolve(file.arrayBuffer()).then(settle, failed);
          return;
        }
        var reader = new W.FileReader();
        reader.onload = function () { settle(reader.result); };
        reader.onerror = failed;
        reader.onabort = failed;
        reader.readAsArrayBuffer(file);
      } catch (e) {
        failed();
      }
    });
  }

  function isZipFile(file) {
    var name = String(file.name || '').toLowerCase();
    var type = String(file.type || '').toLowerCase();
    return /\.zip$/.test(name) || type.indexOf('zip') >= 0;
  }

  function importFromFile(file) {
    if (!file) return Promise.reject(fail('no_file'));
    var zip;
    try {
      zip = isZipFile(file);
    } catch (e) {
      return Promise.reject(fail('read_failed'));
    }
    // Refused before it is read: no bytes of it are held. A reader that
    // tells no size is checked once it has read.
    var size = Number(file.size);
    if (size > TEXT_CAP) return Promise.reject(fail('too_large'));
    return readFileBytes(file).then(function (bytes) {
      if (bytes.length > TEXT_CAP) throw fail('too_large');
      return zip ? unzipConfig(bytes) : bytes;
    }).then(function (config) {
      var text = decodeConfigBuffer(config);
      release(config);
      var list = parseConfigJsonText(text);
      // The text is done with before the symbols are mapped.
      text = null;
      var symbols = mapAll(list);
      if (!symbols.some(isStorable)) throw fail('no_symbols');
      return { symbols: symbols, fileName: file.name ? String(file.name) : '' };
    });
  }

  // ---------------------------------------------------------------------------
  // The user's message

  function english() {
    try {
      return typeof W.getAppLang === 'function' && W.getAppLang() === 'en';
    } catch (e) {
      return false;
    }
  }

  function mtSymbolImportErrorText(err) {
    var lang = english() ? 0 : 1;
    var message = '';
    if (typeof err === 'string') message = err;
    else if (err && typeof err === 'object' && err.message !== undefined && err.message !== null) {
      message = String(err.message);
    }
    if (hasOwn.call(MESSAGES, message)) {
      var text = MESSAGES[message][lang];
      if (typeof text === 'function') text = text(err);
      var detail = err && typeof err === 'object' && typeof err.detail === 'string' ? err.detail.trim() : '';
      return detail === '' ? text : text + '\n' + detail;
    }
    return FAILED_PREFIX[lang] + (message || 'error');
  }

  W.QironMtSymbolImport = {
    version: VERSION,
    importKeys: IMPORT_KEYS.slice(),
    decodeConfigBuffer: decodeConfigBuffer,
    parseConfigJsonText: parseConfigJsonText,
    mapMtSymbol: mapMtSymbol,
    mapAll: mapAll,
    parseText: parseText,
    parseArrayBuffer: parseArrayBuffer,
    mergeIntoSymbolDefs: mergeIntoSymbolDefs,
    importFromFile: importFromFile,
  };
  W.mtSymbolImportErrorText = mtSymbolImportErrorText;
  W.symbolKey = symbolKey;
})();
