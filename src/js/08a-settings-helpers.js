// Settings page helpers: the symbol table a new journal starts with
// (`DEFAULT_SYMBOLS`) and the settings page's rules that need no React
// (`QironSettingsHelpers`): the read-merge-write of one account's Bridge sync
// flag, the reading of a stored symbol table and what an alert record shows.
(function () {
  'use strict';

  // Common pairs and the two metals as the platforms usually define them:
  // the tick value is per lot and in the quote currency (contract size times
  // tick size), so a JPY pair's tick is worth 100 JPY, gold's 1 USD and
  // silver's 5 USD. The ids are fixed, so a table seeded twice is the same
  // table.
  var FX = 'Forex';
  var METALS = 'Metals';
  var SEED = [
    ['EURUSD', 'Euro vs US Dollar', FX, 100000, 0.00001, 1, 5, 'USD'],
    ['GBPUSD', 'Pound Sterling vs US Dollar', FX, 100000, 0.00001, 1, 5, 'USD'],
    ['USDJPY', 'US Dollar vs Japanese Yen', FX, 100000, 0.001, 100, 3, 'JPY'],
    ['USDCHF', 'US Dollar vs Swiss Franc', FX, 100000, 0.00001, 1, 5, 'CHF'],
    ['AUDUSD', 'Australian Dollar vs US Dollar', FX, 100000, 0.00001, 1, 5, 'USD'],
    ['USDCAD', 'US Dollar vs Canadian Dollar', FX, 100000, 0.00001, 1, 5, 'CAD'],
    ['NZDUSD', 'New Zealand Dollar vs US Dollar', FX, 100000, 0.00001, 1, 5, 'USD'],
    ['EURJPY', 'Euro vs Japanese Yen', FX, 100000, 0.001, 100, 3, 'JPY'],
    ['GBPJPY', 'Pound Sterling vs Japanese Yen', FX, 100000, 0.001, 100, 3, 'JPY'],
    ['XAUUSD', 'Gold vs US Dollar', METALS, 100, 0.01, 1, 2, 'USD'],
    ['XAGUSD', 'Silver vs US Dollar', METALS, 5000, 0.001, 5, 3, 'USD'],
  ];

  var DEFAULT_SYMBOLS = SEED.map(function (s, i) {
    return {
      id: 'sym-' + (1001 + i),
      symbol: s[0],
      name: s[1],
      note: '',
      market: s[2],
      contractSize: s[3],
      tickSize: s[4],
      tickValue: s[5],
      digits: s[6],
      spread: '',
      quoteCurrency: s[7],
      source: 'default',
      accountIds: [],
    };
  });
  // Shared by every page that reads it; copies are what pages change.
  DEFAULT_SYMBOLS.forEach(function (s) { Object.freeze(s.accountIds); Object.freeze(s); });
  Object.freeze(DEFAULT_SYMBOLS);

  function copyDefaultSymbols() {
    return JSON.parse(JSON.stringify(DEFAULT_SYMBOLS));
  }

  // What a stored "symbolDefs" value means for the page: a list is the table
  // (an empty one, like an absent key, asks for the seed); anything else is
  // data of an unknown shape that nothing here may write over.
  function readSymbolTable(stored) {
    if (stored === null || stored === undefined || stored === '') return { table: [], empty: true };
    if (!Array.isArray(stored)) return { table: null, empty: false };
    return { table: stored, empty: stored.length === 0 };
  }

  function sameId(a, id) {
    return a && typeof a === 'object' && a.id !== undefined && a.id !== null && String(a.id) === String(id);
  }

  // The account list with one account's Bridge sync flag set and nothing else
  // of any account touched; null when the account is not in the list.
  function withBridgeSyncFlag(accounts, accountId, on) {
    var list = Array.isArray(accounts) ? accounts : [];
    var at = -1;
    for (var i = 0; i < list.length; i++) if (sameId(list[i], accountId)) { at = i; break; }
    if (at < 0) return null;
    var next = list.slice();
    next[at] = Object.assign({}, list[at], { mtBridgeSyncEnabled: on === true });
    return next;
  }

  function isEnglish() {
    var ui = window.QironUi;
    try { return !!(ui && ui.isEn()); } catch (e) { return false; }
  }

  // showSettingsAlert's record as the alert shows it: "error" unless it says
  // "success", the language's notice title when it has none. A message is
  // text, or a list of parts (text and left-to-right islands) kept as given.
  function settingsAlertRecord(rec) {
    var r = rec && typeof rec === 'object' ? rec : {};
    var blank = function (v) { return v === undefined || v === null || v === ''; };
    return {
      type: r.type === 'success' ? 'success' : 'error',
      title: blank(r.title) ? (isEnglish() ? 'Notice' : 'توجه') : String(r.title),
      message: Array.isArray(r.message) ? r.message : blank(r.message) ? '' : String(r.message),
    };
  }

  window.DEFAULT_SYMBOLS = DEFAULT_SYMBOLS;
  window.QironSettingsHelpers = {
    copyDefaultSymbols: copyDefaultSymbols,
    readSymbolTable: readSymbolTable,
    settingsAlertRecord: settingsAlertRecord,
    withBridgeSyncFlag: withBridgeSyncFlag,
  };
})();
