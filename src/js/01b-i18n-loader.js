// Key lookup over the language packs: `t` (a key's text), `tFormat` (with
// {name} placeholders) and `getAppLang` (the current language). The English
// pack is loaded the first time an English text is needed.
(function () {
  'use strict';

  var LRI = '\u2066';
  var PDI = '\u2069';
  var EN_PACK_FILE = '01a-i18n-dicts-en.js';
  var enPackRequested = false;

  // Resolved now: document.currentScript is only set while this file runs.
  var enPackUrl = (function () {
    try {
      var cur = window.document.currentScript;
      if (cur && cur.src) return cur.src.replace(/[^/]*$/, EN_PACK_FILE);
    } catch (e) { /* fall through to the page-relative path */ }
    return 'js/' + EN_PACK_FILE;
  })();

  function dicts() {
    return window.I18N_DICTS || {};
  }

  function getAppLang() {
    try {
      var g = window.__qironLang;
      if (g === 'fa' || g === 'en') return g;
    } catch (e) { /* no window global */ }
    try {
      var stored = window.localStorage.getItem('qiron-lang');
      if (stored === 'fa' || stored === 'en') return stored;
    } catch (e) { /* storage blocked */ }
    return 'fa';
  }

  function requestEnglishPack() {
    if (enPackRequested || dicts().en) return;
    enPackRequested = true;
    try {
      var el = window.document.createElement('script');
      el.src = enPackUrl;
      el.async = true;
      el.onerror = function () {
        enPackRequested = false;
        console.warn('[QIRON] English language pack failed to load');
      };
      (window.document.head || window.document.documentElement).appendChild(el);
    } catch (e) {
      enPackRequested = false;
      console.warn('[QIRON] English language pack not requested', e);
    }
  }

  function lookup(pack, key) {
    return pack && Object.prototype.hasOwnProperty.call(pack, key) ? pack[key] : undefined;
  }

  // Latin words inside a right-to-left text are kept as left-to-right islands
  // so that punctuation and digits around them stay in place.
  var LATIN_RUN = /[A-Za-z][A-Za-z0-9_.\-/:+#&@]*(?:\s+[A-Za-z0-9][A-Za-z0-9_.\-/:+#&@]*)*/g;

  function isolateLatin(text) {
    if (text.indexOf(LRI) >= 0 || /\{[A-Za-z0-9_]+\}/.test(text)) return text;
    return text.replace(LATIN_RUN, function (run) { return LRI + run + PDI; });
  }

  function t(key) {
    var k = String(key);
    var lang = getAppLang();
    var d = dicts();
    if (lang === 'en' && !d.en) requestEnglishPack();
    var text = lookup(d[lang], k);
    if (text === undefined && lang !== 'en') {
      text = lookup(d.en, k);
      if (text === undefined && !d.en) requestEnglishPack();
    }
    if (text === undefined) return k;
    text = String(text);
    return lang === 'fa' ? isolateLatin(text) : text;
  }

  function tFormat(key, params) {
    var text = t(key);
    var p = params || {};
    return text.replace(/\{([A-Za-z0-9_]+)\}/g, function (whole, name) {
      return Object.prototype.hasOwnProperty.call(p, name) && p[name] !== undefined && p[name] !== null
        ? String(p[name]) : whole;
    });
  }

  window.t = t;
  window.tFormat = tFormat;
  window.getAppLang = getAppLang;

  if (getAppLang() === 'en') requestEnglishPack();
})();
