// 11-app: the first screen, mounted last into #root.
//
// Shows the product name and which storage backend the page ended up on,
// once storage.ready() has settled. Everything it needs is looked up
// defensively: a missing module gives a readable screen, never a blank one.
(function () {
  'use strict';

  var TEXTS = {
    fa: {
      product: 'قیرون',
      tagline: 'ژورنال معاملاتی آفلاین',
      storage: 'ذخیره‌سازی',
      waiting: 'در حال آماده‌سازی…',
      unavailable: 'ذخیره‌سازی در دسترس نیست',
      failed: 'راه‌اندازی ذخیره‌سازی ناموفق بود',
    },
    en: {
      product: 'QIRON',
      tagline: 'Offline trading journal',
      storage: 'Storage',
      waiting: 'Preparing…',
      unavailable: 'Storage unavailable',
      failed: 'Storage initialization failed',
    },
  };

  function currentLang() {
    try {
      if (typeof window.getAppLang === 'function') {
        return window.getAppLang() === 'en' ? 'en' : 'fa';
      }
    } catch (e) { /* fall through to the stored choice */ }
    try {
      return window.localStorage.getItem('qiron-lang') === 'en' ? 'en' : 'fa';
    } catch (e) {
      return 'fa';
    }
  }

  // One text for the storage line: the backend's label in the page's
  // language, or why there is none.
  function storageText(tx, lang, state) {
    if (state.kind === 'missing') return tx.unavailable;
    if (state.kind === 'waiting') return tx.waiting;
    var health = state.health || {};
    var label = lang === 'en' ? health.labelEn : health.labelFa;
    if (state.kind === 'failed' || health.ready === false) {
      var why = health.error || state.error || '';
      return tx.failed + (why ? ': ' + why : '') + (label ? ' (' + label + ')' : '');
    }
    return label || health.backend || tx.unavailable;
  }

  function readHealth() {
    try { return window.storage.health(); } catch (e) { return null; }
  }

  function FirstScreen() {
    var h = React.createElement;
    var lang = currentLang();
    var tx = TEXTS[lang];
    var initial = window.storage && typeof window.storage.ready === 'function'
      ? { kind: 'waiting' } : { kind: 'missing' };
    var pair = React.useState(initial);
    var state = pair[0], setState = pair[1];

    React.useEffect(function () {
      if (initial.kind === 'missing') return undefined;
      var live = true;
      var settle = function (kind, error) {
        if (live) setState({ kind: kind, health: readHealth(), error: error });
      };
      var pending;
      try { pending = Promise.resolve(window.storage.ready()); } catch (e) { pending = Promise.reject(e); }
      pending.then(function () { settle('ready'); }, function (e) {
        settle('failed', e && e.message ? e.message : String(e));
      });
      return function () { live = false; };
    }, []);

    return h('main', { className: 'qiron-first-screen' },
      h('h1', { className: 'qiron-product' }, tx.product),
      h('p', { className: 'qiron-tagline' }, tx.tagline),
      h('p', { className: 'qiron-storage', 'data-state': state.kind },
        h('span', { className: 'qiron-storage-title' }, tx.storage + ': '),
        h('span', { className: 'qiron-storage-label' }, storageText(tx, lang, state))));
  }

  function mount() {
    var rootEl = document.getElementById('root');
    if (!rootEl) return;
    if (!window.React || !window.ReactDOM || typeof window.ReactDOM.createRoot !== 'function') {
      console.error('[QIRON] React is not loaded; the first screen cannot render');
      rootEl.textContent = currentLang() === 'en' ? TEXTS.en.product : TEXTS.fa.product;
      return;
    }
    window.ReactDOM.createRoot(rootEl).render(React.createElement(FirstScreen));
  }

  mount();
})();
