// Persian language pack (the default language).
(function () {
  'use strict';
  var dicts = window.I18N_DICTS || (window.I18N_DICTS = { fa: {}, en: null });
  dicts.fa = Object.assign(dicts.fa || {}, {
    'ui.52bd3a5bb0': ' ظرفیت حافظه مرورگر پر است.',
    'ui.d7778706d9': ' حالت ناشناس ممکن است ذخیره‌سازی را مسدود کند.',
    'str.4671d7d6c2': 'ذخیره‌سازی ناموفق بود',
    'str.485ff3c2d4': ' ممکن است آخرین تغییر ذخیره نشده باشد.',
    'trades.importSaveFailed': 'ذخیره‌سازی ایمپورت در حافظه ناموفق بود.',
    // A text with a {placeholder} is left as it is by the loader, so it
    // isolates its own Latin runs.
    'trades.saveTooLarge': 'ژورنال برای ذخیره بیش از حد بزرگ است: کل فهرست معاملات باید کمتر از {limit} بماند و بیشتر این فضا را تصویرهای چارت می‌گیرند. چیزی تغییر نکرد و از دست نرفت؛ معاملاتی که ذخیره نشدند در فایل‌های \u2066Bridge\u2069 می‌مانند.',
  });
})();
