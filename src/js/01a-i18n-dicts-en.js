// English language pack, loaded on first use.
(function () {
  'use strict';
  var dicts = window.I18N_DICTS || (window.I18N_DICTS = { fa: {}, en: null });
  dicts.en = Object.assign(dicts.en || {}, {
    'ui.52bd3a5bb0': ' Storage quota exceeded.',
    'ui.d7778706d9': ' Private/incognito mode may block storage.',
    'trades.importSaveFailed': 'Import could not be saved to storage.',
    'trades.saveTooLarge': 'The journal is too large to save: the whole trade list must stay under {limit}, and chart pictures take most of that room. Nothing was changed or lost; trades that were not saved stay in the Bridge files.',
  });
})();
