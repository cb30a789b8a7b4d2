// 11-app, first block: the close handshake, page side.
//
// The native core holds every close request of the window and sends
// "qiron-app-close-requested". The page acknowledges at once (the native
// watchdog closes the window by itself 1.5 s after the request otherwise),
// then asks the user with a dialog of its own: confirm calls
// qiron_force_close, cancel calls nothing and the window stays open. If the
// forced close fails, the page tries the current window's destroy (its close
// where destroy is missing); the permissions refuse both, and the refusal is
// only logged, so the user can simply ask to close again.
//
// Self-contained: plain DOM, no React, no globals of its own; it listens from
// the moment this file runs.
(function () {
  'use strict';

  var EVENT = 'qiron-app-close-requested';

  var TEXTS = {
    fa: {
      title: 'بستن قیرون',
      message: 'آیا می‌خواهید برنامه بسته شود؟',
      confirm: 'بستن',
      cancel: 'انصراف',
    },
    en: {
      title: 'Close QIRON',
      message: 'Do you want to close the application?',
      confirm: 'Close',
      cancel: 'Cancel',
    },
  };

  function warn(what, e) {
    try { console.warn('[QIRON] ' + what + ':', e); } catch (ignored) { /* no console */ }
  }

  // The localisation's answer; without localisation, Persian, the default.
  function currentLang() {
    try {
      if (typeof window.getAppLang === 'function') return window.getAppLang() === 'en' ? 'en' : 'fa';
    } catch (e) { /* localisation failed: the default */ }
    return 'fa';
  }

  function host() {
    return window.__QIRON__ || null;
  }

  // A promise of the command's reply, through the storage layer's command
  // path (the one place that knows the host's routes); never throws. The
  // call reaches the host before this returns, so an acknowledgement sent
  // from the event handler is on its way before anything is shown.
  function invoke(cmd) {
    try {
      if (typeof window.qironInvoke !== 'function') return Promise.reject(new Error('QIRON invoke is unavailable'));
      return Promise.resolve(window.qironInvoke(cmd, {}));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function fallbackClose() {
    try {
      var g = host();
      var w = g && g.window && typeof g.window.getCurrentWindow === 'function' ? g.window.getCurrentWindow() : null;
      if (!w) return;
      var fn = typeof w.destroy === 'function' ? w.destroy : w.close;
      if (typeof fn !== 'function') return;
      Promise.resolve(fn.call(w)).catch(function (e) { warn('window close refused', e); });
    } catch (e) {
      warn('window close refused', e);
    }
  }

  function forceClose() {
    return invoke('qiron_force_close').catch(function (e) {
      warn('qiron_force_close failed', e);
      fallbackClose();
    });
  }

  var dialog = null;  // the one dialog on screen, if any

  function button(text, action, primary) {
    var b = document.createElement('button');
    b.type = 'button';
    b.textContent = text;
    b.setAttribute('data-action', action);
    b.style.minWidth = '6em';
    b.style.padding = '0.45em 1.1em';
    b.style.borderRadius = '6px';
    b.style.cursor = 'pointer';
    b.style.font = 'inherit';
    b.style.border = primary ? '1px solid #b42318' : '1px solid #c7c9d1';
    b.style.background = primary ? '#d92d20' : '#ffffff';
    b.style.color = primary ? '#ffffff' : '#1f2430';
    return b;
  }

  // Shows the question; calls done(true) on confirm, done(false) on cancel.
  function ask(done) {
    var lang = currentLang();
    var tx = TEXTS[lang];
    var overlay = document.createElement('div');
    overlay.className = 'qiron-close-dialog';
    var s = overlay.style;
    s.position = 'fixed';
    s.top = s.right = s.bottom = s.left = '0';
    s.zIndex = '2147483647';
    s.display = 'flex';
    s.alignItems = 'center';
    s.justifyContent = 'center';
    s.background = 'rgba(15, 18, 26, 0.45)';

    var box = document.createElement('div');
    box.setAttribute('role', 'alertdialog');
    box.setAttribute('aria-modal', 'true');
    box.setAttribute('aria-labelledby', 'qiron-close-title');
    box.setAttribute('aria-describedby', 'qiron-close-message');
    box.setAttribute('dir', lang === 'fa' ? 'rtl' : 'ltr');
    box.setAttribute('lang', lang);
    box.style.background = '#ffffff';
    box.style.color = '#1f2430';
    box.style.borderRadius = '10px';
    box.style.padding = '1.25em 1.5em';
    box.style.minWidth = '18em';
    box.style.maxWidth = '90vw';
    box.style.boxShadow = '0 12px 40px rgba(0, 0, 0, 0.3)';

    var title = document.createElement('h2');
    title.id = 'qiron-close-title';
    title.textContent = tx.title;
    title.style.margin = '0 0 0.5em';
    title.style.fontSize = '1.15em';
    var message = document.createElement('p');
    message.id = 'qiron-close-message';
    message.textContent = tx.message;
    message.style.margin = '0 0 1.25em';

    var row = document.createElement('div');
    row.style.display = 'flex';
    row.style.gap = '0.6em';
    row.style.justifyContent = 'flex-end';
    var confirm = button(tx.confirm, 'confirm', true);
    var cancel = button(tx.cancel, 'cancel', false);
    row.appendChild(cancel);
    row.appendChild(confirm);

    box.appendChild(title);
    box.appendChild(message);
    box.appendChild(row);
    overlay.appendChild(box);

    function finish(yes) {
      if (dialog !== overlay) return;
      dialog = null;
      document.removeEventListener('keydown', onKey, true);
      if (overlay.parentNode) overlay.parentNode.removeChild(overlay);
      done(yes);
    }
    function onKey(e) {
      if (e.key === 'Escape') {
        e.preventDefault();
        finish(false);
      }
    }
    confirm.addEventListener('click', function () { finish(true); });
    cancel.addEventListener('click', function () { finish(false); });
    document.addEventListener('keydown', onKey, true);

    dialog = overlay;
    (document.body || document.documentElement).appendChild(overlay);
    try { confirm.focus(); } catch (e) { /* not focusable yet */ }
  }

  function onCloseRequested() {
    // Acknowledge before anything else, so the watchdog stands down.
    invoke('qiron_close_ack').catch(function (e) { warn('qiron_close_ack failed', e); });
    if (dialog) return;  // already asking: the one answer serves every request
    ask(function (yes) {
      if (yes) forceClose();
    });
  }

  try {
    var g = host();
    if (g && g.event && typeof g.event.listen === 'function') {
      Promise.resolve(g.event.listen(EVENT, onCloseRequested)).catch(function (e) {
        warn('listening for close requests failed', e);
      });
    }
    // Without the host's event interface nobody can answer; the native
    // watchdog closes the window.
  } catch (e) {
    warn('listening for close requests failed', e);
  }
})();

// 11-app, second block: the start-up load of the journal into QironStore.
//
// Once storage is ready, the accounts (the default account when none is
// stored, kept in memory only) and the whole trade list are read and handed
// to QironStore, which then reports itself ready. Both reads are strict: a
// read that fails leaves the store not ready, so nothing that waits for it
// (the bridge's automatic cycles, the pages' imports) can take an unreadable
// journal for an empty one. Nothing is written here. The outcome is raised
// once as the window event "qiron-journal-load" ({ ok, error }), which the
// shell below waits for.
(function () {
  'use strict';

  function warn(what, e) {
    try { console.warn('[QIRON] ' + what + ':', e); } catch (ignored) { /* no console */ }
  }

  function report(ok, error) {
    try {
      var why = error && error.message ? error.message : error ? String(error) : null;
      window.dispatchEvent(new window.CustomEvent('qiron-journal-load', { detail: { ok: ok, error: why } }));
    } catch (e) { warn('journal outcome not raised', e); }
  }

  async function loadJournal() {
    var storage = window.storage;
    var store = window.QironStore;
    if (!storage || typeof storage.ready !== 'function' || !store || typeof store.hydrate !== 'function') {
      report(false, 'the storage layer or the store is not loaded');
      return;
    }
    try { await storage.ready(); } catch (e) { warn('storage not ready; journal not loaded', e); report(false, e); return; }
    var readStrict = window.loadKeyStrict;
    var repo = window.QironRepository;
    if (typeof readStrict !== 'function' || !repo || typeof repo.readAll !== 'function') {
      report(false, 'the journal readers are not loaded');
      return;
    }
    try {
      var stored = await readStrict('accounts');
      var accounts = Array.isArray(stored) && stored.length
        ? stored
        : JSON.parse(JSON.stringify(window.DEFAULT_ACCOUNTS || []));
      var normalize = window.QironDomain && window.QironDomain.normalizeAccount;
      if (typeof normalize === 'function') accounts = accounts.map(normalize);
      var trades = await repo.readAll();
      store.hydrate({ accounts: accounts, trades: trades });
    } catch (e) {
      warn('journal could not be read; the store stays not ready', e);
      report(false, e);
      return;
    }
    report(true, null);
  }

  loadJournal();
})();

// 11-app, third block: the shell, mounted last into #root.
//
// Until storage.ready() has settled the screen is the first card: the
// product name and the storage line. When storage fails it stays that card,
// saying why, so the trader never faces a blank window. Once storage is
// ready the frame replaces it: the product name, the navigation between the
// trades page and the settings page, the account filter
// (QironStore's selectedAccountId, null or "all" for every account), the
// language switch and the storage line. The pages appear once the journal is
// in the store; a journal that could not be read is said so, and no page
// that could write over it is shown.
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

  // The journal's outcome from the block above. It is raised after this
  // file has run, so listening now never misses it.
  var journal = { state: 'loading', error: null };
  var journalListeners = [];
  window.addEventListener('qiron-journal-load', function (e) {
    var d = (e && e.detail) || {};
    journal = { state: d.ok ? 'ready' : 'failed', error: d.error || null };
    journalListeners.slice().forEach(function (fn) { fn(journal); });
  });

  // The localisation's answer; without localisation, Persian, the default.
  function currentLang() {
    try {
      if (typeof window.getAppLang === 'function') return window.getAppLang() === 'en' ? 'en' : 'fa';
    } catch (e) { /* localisation failed: the default */ }
    return 'fa';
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

  function h() {
    return React.createElement.apply(null, arguments);
  }

  function tr(en, fa) {
    return currentLang() === 'en' ? en : fa;
  }

  function StorageLine(props) {
    var lang = currentLang();
    var tx = TEXTS[lang];
    return h('p', { className: 'qiron-storage', 'data-state': props.state.kind },
      h('span', { className: 'qiron-storage-title' }, tx.storage + ': '),
      h('span', { className: 'qiron-storage-label' }, storageText(tx, lang, props.state)));
  }

  // The native core's conditions the trader must know of, shown above
  // everything: a journal not in full use and a data folder that is not
  // guarded against a second copy have no close button, since what they say
  // stays true until QIRON is closed; the restart of the page's view is
  // news, which the trader may close. Nothing is shown for the file in full
  // use or a browser backend.
  var STORE_WARNINGS = {
    memory: {
      title: ['The journal could not be opened', 'ژورنال باز نشد'],
      body: ['QIRON is running on a temporary store in memory. Nothing you enter now will be kept after QIRON closes. The journal file was left as it is.',
        'قیرون روی یک ذخیره‌ساز موقت در حافظه کار می‌کند. هر چه اکنون وارد کنید پس از بستن قیرون نگه داشته نمی‌شود. فایل ژورنال دست‌نخورده مانده است.'],
    },
    readOnly: {
      title: ['The journal is open read-only', 'ژورنال فقط‌خواندنی باز شده است'],
      body: ['Your journal is shown, but no change can be saved: the journal file or its folder cannot be written.',
        'ژورنال شما نمایش داده می‌شود، اما هیچ تغییری ذخیره نمی‌شود: فایل ژورنال یا پوشه‌ی آن قابل نوشتن نیست.'],
    },
  };

  var HOST_WARNINGS = {
    lock: {
      title: ['The data folder could not be locked', 'قفل پوشه‌ی داده گرفته نشد'],
      body: ['QIRON works as usual, but it cannot stop a second copy of QIRON from opening this data folder. Do not open QIRON twice: two copies would overwrite each other\'s changes.',
        'قیرون مثل همیشه کار می‌کند، اما نمی‌تواند جلوی باز شدن نسخه‌ی دوم قیرون روی همین پوشه‌ی داده را بگیرد. قیرون را دو بار باز نکنید: دو نسخه تغییرات یکدیگر را بازنویسی می‌کنند.'],
    },
    view: {
      title: ['The view was restarted', 'صفحه از نو راه‌اندازی شد'],
      body: ['The process that shows QIRON\'s page stopped, and QIRON started it again. Your journal was read again from its file; anything that was not saved yet at that moment is lost.',
        'فرایندی که صفحه‌ی قیرون را نشان می‌دهد متوقف شد و قیرون آن را از نو راه‌اندازی کرد. ژورنال شما دوباره از فایل آن خوانده شد؛ هر چه در آن لحظه هنوز ذخیره نشده بود از دست رفته است.'],
    },
  };

  var VIEW_CAUSES = {
    crashed: ['it stopped with a fault or was ended from outside', 'با خطا متوقف شد یا از بیرون بسته شد'],
    memory: ['it used more memory than it may', 'بیش از حافظه‌ی مجاز مصرف کرد'],
    ended: ['it was ended by the view', 'نمایشگر آن را بست'],
  };

  // The restart count the trader has closed the news of: a later load in
  // this window (the language switch reloads) does not bring it back.
  var VIEW_SEEN_KEY = 'qiron-view-restart-seen';

  function viewSeen(view) {
    try { return Number(window.sessionStorage.getItem(VIEW_SEEN_KEY)) >= view.restarts; } catch (e) { return false; }
  }

  function StoreWarning(props) {
    var health = props.health || {};
    var closedPair = React.useState(false);
    var ui = window.QironUi || {};
    var ltr = function (text) {
      return typeof ui.Ltr === 'function' ? h(ui.Ltr, null, text) : h('bdi', { dir: 'ltr' }, text);
    };
    var detail = function (cls, label, text) {
      return text ? h('p', { key: cls, className: 'qa-store-warning__' + cls }, label + ': ', ltr(text)) : null;
    };
    var banner = function (kind, texts, details, onClose) {
      var content = h('div', { className: 'qa-store-warning__content' },
        h('strong', { className: 'qa-store-warning__title' }, tr(texts.title[0], texts.title[1])),
        h('p', { className: 'qa-store-warning__body' }, tr(texts.body[0], texts.body[1])),
        details);
      var cls = 'qa-store-warning qa-store-warning--' + kind;
      if (typeof ui.Banner === 'function') {
        return h(ui.Banner, { key: kind, type: 'error', icon: 'info', className: cls, text: content, onClose: onClose });
      }
      return h('div', { key: kind, className: cls, role: 'alert' }, content,
        onClose ? h('button', { type: 'button', onClick: onClose }, tr('Close', 'بستن')) : null);
    };
    var shown = [];
    if (STORE_WARNINGS[health.store]) {
      shown.push(banner(health.store, STORE_WARNINGS[health.store], [
        detail('reason', tr('Why', 'علت'), health.reason),
        detail('path', tr('Journal file', 'فایل ژورنال'), health.path)]));
    }
    if (health.lock) {
      shown.push(banner('lock', HOST_WARNINGS.lock, [detail('reason', tr('Why', 'علت'), health.lock)]));
    }
    var view = health.view;
    if (view && view.restarts > 0 && !closedPair[0] && !viewSeen(view)) {
      var cause = VIEW_CAUSES[view.cause];
      var close = function () {
        try { window.sessionStorage.setItem(VIEW_SEEN_KEY, String(view.restarts)); } catch (e) { /* shown again next load */ }
        closedPair[1](true);
      };
      shown.push(banner('view', HOST_WARNINGS.view, [
        cause ? h('p', { key: 'why', className: 'qa-store-warning__reason' }, tr('Why', 'علت') + ': ' + tr(cause[0], cause[1])) : null,
        view.restarts > 1 ? h('p', { key: 'count', className: 'qa-store-warning__count' },
          tr('Restarts since QIRON was opened', 'دفعات راه‌اندازی دوباره از زمان باز شدن قیرون') + ': ', ltr(String(view.restarts))) : null,
      ], close));
    }
    return shown.length ? h(React.Fragment, null, shown) : null;
  }

  function FirstScreen(props) {
    var tx = TEXTS[currentLang()];
    return h('main', { className: 'qiron-first-screen' },
      h('h1', { className: 'qiron-product' }, tx.product),
      h('p', { className: 'qiron-tagline' }, tx.tagline),
      h(StoreWarning, { health: props.state.health }),
      h(StorageLine, { state: props.state }));
  }

  // A page that throws while rendering takes only itself down. Made on
  // first use: React may be missing when this file runs.
  var PageBoundary = null;

  function pageBoundary() {
    if (PageBoundary) return PageBoundary;
    PageBoundary = class extends React.Component {
      constructor(props) {
        super(props);
        this.state = { error: null };
      }
      static getDerivedStateFromError(error) {
        return { error: error };
      }
      componentDidCatch(error) {
        console.error('[QIRON] page failed', error);
      }
      render() {
        if (!this.state.error) return this.props.children;
        var e = this.state.error;
        var why = e && e.message ? e.message : String(e);
        return h('div', { className: 'qa-card qa-card--error', role: 'alert' },
          h('h2', null, tr('This page failed to show', 'نمایش این صفحه ناموفق بود')),
          h('p', null, tr('Nothing was changed. Open the page again or restart QIRON.',
            'چیزی تغییر نکرد. صفحه را دوباره باز کنید یا قیرون را از نو اجرا کنید.')),
          h('p', { className: 'qa-card__detail' }, h('bdi', null, why)));
      }
    };
    return PageBoundary;
  }

  function storeState() {
    var s = window.QironStore;
    try {
      if (!s || typeof s.getAccounts !== 'function') return { accounts: [], selected: null, ready: false };
      var st = typeof s.getState === 'function' ? s.getState() : {};
      return { accounts: s.getAccounts(), selected: st.selectedAccountId, ready: !!st.ready };
    } catch (e) {
      return { accounts: [], selected: null, ready: false };
    }
  }

  function useShellStore() {
    var pair = React.useState(storeState);
    React.useEffect(function () {
      var refresh = function () { pair[1](storeState()); };
      var s = window.QironStore;
      var off = s && typeof s.on === 'function' ? s.on('change', function (d) {
        // Trade changes matter here only for the store's readiness.
        if (!d || d.type !== 'trades' || d.reason === 'hydrate') refresh();
      }) : null;
      window.addEventListener('qiron-accounts-changed', refresh);
      refresh();
      return function () {
        if (typeof off === 'function') off();
        window.removeEventListener('qiron-accounts-changed', refresh);
      };
    }, []);
    return pair[0];
  }

  function useJournal() {
    var pair = React.useState(journal);
    React.useEffect(function () {
      var fn = function (j) { pair[1](j); };
      journalListeners.push(fn);
      pair[1](journal);
      return function () {
        var i = journalListeners.indexOf(fn);
        if (i >= 0) journalListeners.splice(i, 1);
      };
    }, []);
    return pair[0];
  }

  function accountName(a) {
    return a && a.name !== undefined && a.name !== null && String(a.name) !== '' ? String(a.name) : String(a && a.id);
  }

  function AccountFilter(props) {
    var accounts = props.accounts;
    var selected = props.selected;
    var known = accounts.some(function (a) { return a && String(a.id) === String(selected); });
    var value = selected === null || selected === undefined || selected === 'all' || !known ? 'all' : String(selected);
    return h('label', { className: 'qa-filter' },
      h('span', { className: 'qa-filter__label' }, tr('Account', 'حساب')),
      h('select', {
        className: 'qa-account-filter', value: value, 'aria-label': tr('Account filter', 'فیلتر حساب'),
        onChange: function (e) {
          var s = window.QironStore;
          if (s && typeof s.setSelectedAccountId === 'function') s.setSelectedAccountId(e.target.value);
        },
      },
      h('option', { value: 'all' }, tr('All accounts', 'همه‌ی حساب‌ها')),
      accounts.map(function (a) {
        return h('option', { key: String(a.id), value: String(a.id) }, accountName(a));
      })));
  }

  function switchLanguage(lang) {
    if (lang === currentLang()) return;
    try { window.localStorage.setItem('qiron-lang', lang); } catch (e) {
      console.warn('[QIRON] language choice not stored', e);
      return;
    }
    try { window.location.reload(); } catch (e) { console.warn('[QIRON] page not reloaded', e); }
  }

  function LanguageSwitch() {
    var lang = currentLang();
    var item = function (code, label, name) {
      return h('button', {
        type: 'button', className: 'qa-lang__item' + (lang === code ? ' is-active' : ''),
        'aria-pressed': lang === code ? 'true' : 'false', 'aria-label': name, title: name, lang: code,
        onClick: function () { switchLanguage(code); },
      }, label);
    };
    return h('div', { className: 'qa-lang', role: 'group', 'aria-label': tr('Language', 'زبان') },
      item('fa', 'FA', 'فارسی'), item('en', 'EN', 'English'));
  }

  function NavButton(props) {
    var icons = window.QironIcons || {};
    var Icon = icons[props.icon];
    return h('button', {
      type: 'button', className: 'qa-nav__item' + (props.active ? ' is-active' : ''),
      'aria-current': props.active ? 'page' : undefined, 'data-page': props.page,
      onClick: props.onClick,
    }, Icon ? h(Icon, { size: 18 }) : null, h('span', null, props.label));
  }

  function NotAvailable(props) {
    return h('div', { className: 'qa-card', role: 'status' },
      h('h2', null, props.title),
      h('p', null, tr('This page is not available in this build.', 'این صفحه در این نسخه در دسترس نیست.')));
  }

  function PageArea(props) {
    var j = props.journal;
    if (j.state === 'failed' && !props.storeReady) {
      return h('div', { className: 'qa-card qa-card--error', role: 'alert' },
        h('h2', null, tr('The journal could not be read', 'ژورنال خوانده نشد')),
        h('p', null, tr('Nothing was changed and nothing will be written. Restart QIRON to try again.',
          'چیزی تغییر نکرد و چیزی نوشته نمی‌شود. برای تلاش دوباره قیرون را از نو اجرا کنید.')),
        j.error ? h('p', { className: 'qa-card__detail' }, h('bdi', null, j.error)) : null);
    }
    if (!props.storeReady) {
      return h('div', { className: 'qa-card qa-card--loading', role: 'status' },
        h('p', null, tr('Loading the journal…', 'در حال بارگذاری ژورنال…')));
    }
    if (props.page === 'settings') {
      return window.SettingsPage ? h(window.SettingsPage)
        : h(NotAvailable, { title: tr('Settings', 'تنظیمات') });
    }
    return window.TradesPage ? h(window.TradesPage, { accountFilter: props.filter })
      : h(NotAvailable, { title: tr('Trades', 'معاملات') });
  }

  // What failed when an automatic backup could not be taken, by the push's
  // step: the journal could not be read for it, there was no room for it,
  // or it could not be written.
  var BACKUP_FAILURES = {
    read: ['The automatic backup was not taken: the journal could not be read.',
      'پشتیبان خودکار گرفته نشد: ژورنال خوانده نشد.'],
    full: ['The automatic backup was not stored: there is no room left for it in storage.',
      'پشتیبان خودکار ذخیره نشد: جایی برای آن در ذخیره‌ساز نمانده است.'],
    write: ['The automatic backup was not stored: QIRON could not write it to the journal.',
      'پشتیبان خودکار ذخیره نشد: قیرون نتوانست آن را در ژورنال بنویسد.'],
  };
  var BACKUPS_KEPT = ['Earlier automatic backups are kept.', 'پشتیبان‌های خودکار قبلی حفظ شده‌اند.'];

  // An automatic backup that could not be stored (the storage layer raises
  // "qiron-auto-backup-failed"): the trader is told what failed, with the
  // system's text on a line of its own beneath, until the banner is closed.
  function BackupWarning() {
    var pair = React.useState(null);
    React.useEffect(function () {
      var on = function (e) { pair[1]((e && e.detail) || {}); };
      window.addEventListener('qiron-auto-backup-failed', on);
      return function () { window.removeEventListener('qiron-auto-backup-failed', on); };
    }, []);
    var failure = pair[0];
    if (!failure) return null;
    var what = failure.step === 'read' ? BACKUP_FAILURES.read
      : failure.tooLarge ? BACKUP_FAILURES.full : BACKUP_FAILURES.write;
    var text = tr(what[0], what[1]) + ' ' + tr(BACKUPS_KEPT[0], BACKUPS_KEPT[1]) +
      (failure.error ? '\n' + failure.error : '');
    var close = function () { pair[1](null); };
    var ui = window.QironUi;
    if (ui && typeof ui.Banner === 'function') {
      return h(ui.Banner, { className: 'qa-backup-warning', type: 'error', text: text, onClose: close });
    }
    return h('div', { className: 'qa-backup-warning', role: 'alert' }, text);
  }

  function Shell(props) {
    var lang = currentLang();
    var tx = TEXTS[lang];
    var st = useShellStore();
    var j = useJournal();
    var pagePair = React.useState('trades');
    var page = pagePair[0];
    var known = st.accounts.some(function (a) { return a && String(a.id) === String(st.selected); });
    var filter = st.selected === null || st.selected === undefined || !known ? 'all' : String(st.selected);
    return h('div', { className: 'qa-shell', dir: lang === 'en' ? 'ltr' : 'rtl', lang: lang },
      h('header', { className: 'qa-header' },
        h('div', { className: 'qa-brand' },
          h('h1', { className: 'qiron-product qa-product' }, tx.product),
          h('span', { className: 'qa-tagline' }, tx.tagline)),
        h('nav', { className: 'qa-nav', 'aria-label': tr('Pages', 'صفحه‌ها') },
          h(NavButton, { page: 'trades', icon: 'list', label: tr('Trades', 'معاملات'), active: page === 'trades', onClick: function () { pagePair[1]('trades'); } }),
          h(NavButton, { page: 'settings', icon: 'settings', label: tr('Settings', 'تنظیمات'), active: page === 'settings', onClick: function () { pagePair[1]('settings'); } })),
        h('div', { className: 'qa-tools' },
          h(AccountFilter, { accounts: st.accounts, selected: st.selected }),
          h(LanguageSwitch))),
      h(StoreWarning, { health: props.storage.health }),
      h('main', { className: 'qa-main' },
        h(BackupWarning),
        h(pageBoundary(), { key: page },
          h(PageArea, { page: page, filter: filter, journal: j, storeReady: st.ready }))),
      h('footer', { className: 'qa-footer' }, h(StorageLine, { state: props.storage })));
  }

  function App() {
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

    var healthy = state.kind === 'ready' && !(state.health && state.health.ready === false);
    return healthy ? h(Shell, { storage: state }) : h(FirstScreen, { state: state });
  }

  function mount() {
    var rootEl = document.getElementById('root');
    if (!rootEl) return;
    if (!window.React || !window.ReactDOM || typeof window.ReactDOM.createRoot !== 'function') {
      console.error('[QIRON] React is not loaded; the first screen cannot render');
      rootEl.textContent = currentLang() === 'en' ? TEXTS.en.product : TEXTS.fa.product;
      return;
    }
    window.ReactDOM.createRoot(rootEl).render(React.createElement(App));
  }

  mount();
})();
