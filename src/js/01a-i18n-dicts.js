// Dictionary registry: the language packs register their texts here. The
// Persian pack loads with the page; the English pack arrives on first use
// (01b-i18n-loader loads it), so `en` stays null until then.
(function () {
  'use strict';
  if (!window.I18N_DICTS || typeof window.I18N_DICTS !== 'object') {
    window.I18N_DICTS = { fa: {}, en: null };
  }
})();
