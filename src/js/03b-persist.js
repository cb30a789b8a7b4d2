// Per-key persistence: `persistKey` writes one data key through a queue that
// always ends with the newest value, `loadKey` reads one key once storage is
// ready. A failed save is shown to the user in a toast and raised on the
// window as "qiron-storage-error".
//
// `loadKey` answers null both for an absent key and for a failed read. Code
// that writes a default when nothing is stored must use `loadKeyStrict`,
// which rejects on a failed read, so that a read failure never turns into a
// default written over the stored value.
(function () {
  'use strict';

  var STORAGE_KEY = 'trades';
  var CUSTOM_FIELDS_KEY = 'customFieldDefs';
  var STRATEGY_KEY = 'strategyDefs';
  var SYMBOL_KEY = 'symbolDefs';
  var PROFILE_KEY = 'userProfile';
  var APP_PREFS_KEY = 'appPrefs';
  var PROFILE_COPY_ITEM = 'qiron-ls-userProfile';
  var TOAST_ID = 'qiron-storage-error-toast';
  var TOAST_MS = 9000;

  var TOAST_STYLE = [
    'position: fixed',
    'bottom: 24px',
    'left: 50%',
    'transform: translateX(-50%)',
    'z-index: 99999',
    'max-width: min(520px, 92vw)',
    'background: #2a1512',
    'color: #f5d0c8',
    'border: 1px solid #c1614a',
    'border-radius: 12px',
    'padding: 14px 18px',
    "font: 14px/1.55 system-ui, -apple-system, 'Segoe UI', Tahoma, sans-serif",
    'box-shadow: 0 12px 40px rgba(0,0,0,.5)',
    'direction: rtl',
    'text-align: center',
    'display: none',
  ].join('; ');

  function persistState() {
    var s = window.__qironPersistState;
    if (!s || typeof s !== 'object') {
      s = { pending: new Map(), tail: new Map(), lastOk: new Map() };
      window.__qironPersistState = s;
    }
    return s;
  }

  function errorText(e) {
    if (e && typeof e === 'object' && typeof e.message === 'string') return e.message;
    return String(e);
  }

  function translate(key) {
    try {
      if (typeof window.t === 'function') return String(window.t(key));
    } catch (e) { /* fall back to the key */ }
    return key;
  }

  // The localisation's answer. A save failure must still be told when
  // localisation failed to load: then the window's language global alone
  // (a test or the host may set it), else Persian.
  function currentLang() {
    try {
      if (typeof window.getAppLang === 'function') return window.getAppLang();
    } catch (e) { /* fall back below */ }
    return window.__qironLang === 'en' ? 'en' : 'fa';
  }

  // What the trader calls each data key: the message names what was not
  // saved in the trader's words, never the key itself (the event's detail
  // keeps the key). A key without a name here is left out of the message.
  var KEY_NAMES = {
    trades: ['trades', 'معاملات'],
    accounts: ['accounts', 'حساب‌ها'],
    symbolDefs: ['symbol table', 'جدول نمادها'],
    appPrefs: ['settings', 'تنظیمات'],
    userProfile: ['profile', 'پروفایل'],
    customFieldDefs: ['custom fields', 'فیلدهای سفارشی'],
    strategyDefs: ['strategies', 'استراتژی‌ها'],
  };

  // The trader's words for a trade list the store refused for its size,
  // with the store's bound spelled in the page's language; in English when
  // the language packs are missing.
  function tradesTooLargeText() {
    var s = window.storage;
    var ui = window.QironUi;
    var bound = s ? s.TRADES_LIMIT_BYTES : undefined;
    function size(lang) {
      return ui && typeof ui.sizeText === 'function' ? ui.sizeText(bound, lang) : String(bound);
    }
    var key = 'trades.saveTooLarge';
    var msg = key;
    try {
      if (typeof window.tFormat === 'function') msg = String(window.tFormat(key, { limit: size(currentLang()) }));
    } catch (e) { /* the English text below */ }
    return msg !== key ? msg : 'The journal is too large to save (' + size('en') + ' at most).';
  }

  function storageErrorMessage(key, error) {
    var name = error && typeof error === 'object' ? String(error.name || '') : '';
    var text = errorText(error);
    var detail = '';
    if (window.storage && typeof window.storage.isTooLarge === 'function' && window.storage.isTooLarge(error)) detail = ' ' + tradesTooLargeText();
    else if (name === 'QuotaExceededError' || /quota/i.test(text)) detail = translate('ui.52bd3a5bb0');
    else if (/private|incognito/i.test(text)) detail = translate('ui.d7778706d9');
    var en = currentLang() === 'en';
    var named = Object.prototype.hasOwnProperty.call(KEY_NAMES, key) ? KEY_NAMES[key][en ? 0 : 1] : '';
    var keyPart = named ? ' («' + named + '»)' : '';
    if (en) {
      return 'Could not save data' + keyPart + '.' + detail + ' Your last change may not be stored.';
    }
    return translate('str.4671d7d6c2') + keyPart + '.' + detail + translate('str.485ff3c2d4');
  }

  function showToast(message) {
    var doc = window.document;
    var el = doc.getElementById(TOAST_ID);
    if (!el) {
      el = doc.createElement('div');
      el.id = TOAST_ID;
      el.setAttribute('role', 'alert');
      el.style.cssText = TOAST_STYLE;
      (doc.body || doc.documentElement).appendChild(el);
    }
    el.textContent = message;
    el.style.display = 'block';
    if (window.__qironStorageErrTimer) clearTimeout(window.__qironStorageErrTimer);
    window.__qironStorageErrTimer = setTimeout(function () {
      el.style.display = 'none';
      window.__qironStorageErrTimer = null;
    }, TOAST_MS);
  }

  function notifyPersistFailure(key, error) {
    console.error('persist failed', key, error);
    var message = storageErrorMessage(key, error);
    try {
      window.dispatchEvent(new window.CustomEvent('qiron-storage-error', {
        detail: { message: message, key: key, error: errorText(error) },
      }));
    } catch (e) { /* the toast still shows */ }
    try {
      showToast(message);
    } catch (e) { /* nothing more to do */ }
  }

  function writeProfileCopy(value) {
    window.localStorage.setItem(PROFILE_COPY_ITEM, JSON.stringify(value));
  }

  // The one shared automatic-backup timer lives with the repository.
  function armAutoBackup() {
    var repo = window.QironRepository;
    if (repo && typeof repo.armAutoBackup === 'function') repo.armAutoBackup();
  }

  // The value's JSON text goes to the storage layer, which stores the value
  // that text spells; its text writer skips parsing the text back where the
  // backend keeps text (a whole trade list is tens of MiB).
  function writeValue(key, value) {
    var s = window.storage;
    var text = JSON.stringify(value);
    return typeof s.setJsonText === 'function' ? s.setJsonText(key, text) : s.set(key, text);
  }

  // The error of each key's most recent failed write, for callers that tell
  // the trader of the failure themselves (`persistKeyOutcome`).
  var lastError = new Map();

  // quiet: the caller reports a failure of this value's write in its own
  // words, so the toast (which names the data key) stays hidden.
  async function persistKeyUnlocked(key, value, quiet) {
    lastError.delete(key);
    try {
      await writeValue(key, value);
    } catch (e) {
      lastError.set(key, e);
      if (quiet) console.error('persist failed', key, e);
      else notifyPersistFailure(key, e);
      if (key === PROFILE_KEY) {
        try { writeProfileCopy(value); } catch (x) { /* silent on a failed save */ }
      }
      return false;
    }
    if (key === STORAGE_KEY) {
      try { armAutoBackup(); } catch (e) { console.warn('[QIRON] auto backup timer not set', e); }
    }
    if (key === PROFILE_KEY) {
      try { writeProfileCopy(value); } catch (e) { console.warn('secondary localStorage mirror failed', key, e); }
    }
    return true;
  }

  // Values wait in `pending` with whether their write is quiet; only the
  // newest value of a key is written, under its own caller's reporting.
  function enqueue(key, value, quiet) {
    var s = persistState();
    s.pending.set(key, { value: value, quiet: quiet === true });
    if (!s.tail.get(key)) {
      var drain = (async function () {
        try {
          while (s.pending.has(key)) {
            var next = s.pending.get(key);
            s.pending.delete(key);
            s.lastOk.set(key, await persistKeyUnlocked(key, next.value, next.quiet));
          }
        } finally {
          s.tail.set(key, null);
        }
      })();
      // The drain always awaits its first write, so its `finally` runs after
      // this assignment.
      s.tail.set(key, drain);
    }
    return s.tail.get(key).then(
      function () { return s.lastOk.get(key) !== false; },
      function () { return false; });
  }

  function persistKey(key, value) {
    return enqueue(key, value, false);
  }

  // persistKey for a caller that tells the trader itself: the same queue,
  // no toast for this value's write, and the answer carries the failing
  // write's error: { ok, error } (error null when ok).
  function persistKeyOutcome(key, value) {
    return enqueue(key, value, true).then(function (ok) {
      return { ok: ok, error: ok ? null : (lastError.has(key) ? lastError.get(key) : new Error('not stored')) };
    });
  }

  function parseOrRaw(text) {
    try { return JSON.parse(text); } catch (e) { return text; }
  }

  function profileCopy() {
    var text;
    try { text = window.localStorage.getItem(PROFILE_COPY_ITEM); } catch (e) { return null; }
    if (typeof text !== 'string' || text === '') return null;
    try { return JSON.parse(text); } catch (e) { return null; }
  }

  // The stored value as parsing storage.get(key).value gives it, undefined
  // when absent. The storage layer's own reader hands the parsed value over
  // without the JSON text in between.
  async function readValue(key) {
    var s = window.storage;
    if (typeof s.getParsed === 'function') return s.getParsed(key);
    var result = await s.get(key);
    if (result && typeof result.value === 'string' && result.value !== '') return parseOrRaw(result.value);
    return undefined;
  }

  async function readKey(key, strict) {
    try { await window.storage.ready(); } catch (e) { /* read anyway */ }
    var value;
    try {
      value = await readValue(key);
    } catch (e) {
      console.error('load failed', key, e);
      if (strict) throw e;
      value = undefined;
    }
    if (value !== undefined) return value;
    if (key === PROFILE_KEY) return profileCopy();
    return null;
  }

  function loadKey(key) {
    return readKey(key, false);
  }

  function loadKeyStrict(key) {
    return readKey(key, true);
  }

  // "appPrefs" is shared by several modules, each owning its own fields. The
  // read and the write of one update run as one step of a chain, and a failed
  // read writes nothing, so no writer drops another writer's fields. A step
  // answers { ok, error, prefs }: prefs is the merged record, null when the
  // read failed; quiet as for persistKeyOutcome.
  var prefsChain = Promise.resolve();

  function prefsStep(change, quiet) {
    var step = prefsChain.then(async function () {
      var current;
      try {
        current = await loadKeyStrict(APP_PREFS_KEY);
      } catch (e) {
        return { ok: false, error: e, prefs: null };
      }
      var prefs = current && typeof current === 'object' && !Array.isArray(current) ? Object.assign({}, current) : {};
      var patch = typeof change === 'function' ? change(Object.assign({}, prefs)) : change;
      if (patch && typeof patch === 'object') Object.assign(prefs, patch);
      var written = quiet ? await persistKeyOutcome(APP_PREFS_KEY, prefs)
        : { ok: await persistKey(APP_PREFS_KEY, prefs), error: null };
      return { ok: written.ok, error: written.error, prefs: prefs };
    });
    prefsChain = step.catch(function () {});
    return step;
  }

  // The merged record once stored, else null.
  function updateAppPrefs(change) {
    return prefsStep(change, false).then(function (r) { return r.ok ? r.prefs : null; });
  }

  // For a caller that tells the trader of a failure itself: no toast, and
  // the step's whole answer.
  function updateAppPrefsOutcome(change) {
    return prefsStep(change, true);
  }

  window.STORAGE_KEY = STORAGE_KEY;
  window.CUSTOM_FIELDS_KEY = CUSTOM_FIELDS_KEY;
  window.STRATEGY_KEY = STRATEGY_KEY;
  window.SYMBOL_KEY = SYMBOL_KEY;
  window.persistKey = persistKey;
  window.persistKeyOutcome = persistKeyOutcome;
  window.loadKey = loadKey;
  window.loadKeyStrict = loadKeyStrict;
  window.updateAppPrefs = updateAppPrefs;
  window.updateAppPrefsOutcome = updateAppPrefsOutcome;
  window.notifyPersistFailure = notifyPersistFailure;
  window.storageErrorMessage = storageErrorMessage;
  window.tradesTooLargeText = tradesTooLargeText;
})();
