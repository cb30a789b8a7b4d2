// The settings page (`SettingsPage`): the accounts panel, where each
// account's Bridge sync is switched on or off and the MetaTrader logins that
// the QIRON_Bridge advisor reports are linked to accounts, and the symbols
// panel, which shows the symbol table that risk and R are computed from and
// imports a MetaTrader symbol configuration into it. Messages that need the
// trader's attention open the page's alert (`showSettingsAlert`).
//
// Accounts live in QironStore; the page holds nothing of them but the
// switches whose save is still running. Every change of the account list is
// a read-merge-write of the store's list at the moment of the save, and the
// saves run one after another, so a switch flipped while another save runs
// never writes back the list that save replaced.
(function () {
  'use strict';

  var SYMBOL_KEY = 'symbolDefs';

  function ui() { return window.QironUi; }
  function h() { var k = ui(); return k.h.apply(null, arguments); }
  function tr(en, fa) { return ui().tr(en, fa); }

  function errorText(e) {
    if (e && typeof e === 'object' && typeof e.message === 'string' && e.message !== '') return e.message;
    if (typeof e === 'string' && e !== '') return e;
    return String(e === undefined || e === null || e === '' ? 'error' : e);
  }

  function helpers() {
    return window.QironSettingsHelpers || null;
  }

  function icon(name, size) {
    var icons = window.QironIcons || {};
    return icons[name] ? h(icons[name], { size: size || 18 }) : null;
  }

  function store() {
    var s = window.QironStore;
    return s && typeof s.getAccounts === 'function' ? s : null;
  }

  function storeReady() {
    var s = store();
    try { return !!(s && typeof s.getState === 'function' && s.getState().ready === true); } catch (e) { return false; }
  }

  function storeAccounts() {
    var s = store();
    try { return s ? s.getAccounts() : []; } catch (e) { return []; }
  }

  // The bridge owns the rule of what counts as switched on.
  function syncEnabled(account) {
    var bridge = window.QironMtEaSync;
    if (bridge && typeof bridge.isAccountMtSyncEnabled === 'function') {
      try { return bridge.isAccountMtSyncEnabled(account) === true; } catch (e) { /* read the field */ }
    }
    return !!account && account.mtBridgeSyncEnabled === true;
  }

  function readStrict(key) {
    if (typeof window.loadKeyStrict === 'function') return window.loadKeyStrict(key);
    if (typeof window.loadKey === 'function') return window.loadKey(key);
    return Promise.reject(new Error('storage unavailable'));
  }

  function persist(key, value) {
    if (typeof window.persistKey !== 'function') return Promise.resolve(false);
    return window.persistKey(key, value);
  }

  // A write whose failure this page tells the trader itself, without the
  // storage layer's toast: { ok, error }.
  function persistOutcome(key, value) {
    if (typeof window.persistKeyOutcome === 'function') return window.persistKeyOutcome(key, value);
    return Promise.resolve({ ok: false, error: new Error('storage unavailable') });
  }

  // A reason this page gives in the trader's language, told apart from the
  // system's own texts, which the trader reads beneath the reason.
  function traderError(en, fa) {
    var e = new Error(tr(en, fa));
    e.traderText = true;
    return e;
  }

  // Account-list writes of this page, one at a time.
  var accountWrites = Promise.resolve();
  function queueAccountWrite(task) {
    var run = accountWrites.then(task);
    accountWrites = run.catch(function () {});
    return run;
  }

  function announceAccounts(reason) {
    try {
      window.dispatchEvent(new window.CustomEvent('qiron-accounts-changed', { detail: { reason: reason } }));
    } catch (e) {
      console.warn('[QIRON] qiron-accounts-changed not raised', e);
    }
  }

  // A message made of text and left-to-right islands: parts are strings,
  // { ltr: text } for numbers, names and codes ({ ltr, whole: true } for a
  // run that never breaks across a line, such as "A–Z"), or { codes: list }
  // for codes listed left to right, each an island of its own, so that no
  // code's direction reaches the next.
  function rich(parts) {
    var Ltr = ui().Ltr;
    return parts.map(function (p, i) {
      if (typeof p === 'string') return p;
      if (Array.isArray(p.codes)) return h(Ltr, { key: i, className: 'qs-codes' }, codeIslands(p.codes));
      return h(Ltr, { key: i, className: p.whole ? 'qs-whole' : undefined }, String(p.ltr));
    });
  }

  function codeIslands(codes) {
    var Ltr = ui().Ltr;
    var out = [];
    codes.forEach(function (code, j) {
      if (j) out.push(', ');
      out.push(h(Ltr, { key: j }, String(code)));
    });
    return out;
  }

  // A ref that is true while the component is mounted: replies that arrive
  // after the page was left change nothing on it.
  function useLive() {
    var React = window.React;
    var live = React.useRef(true);
    React.useEffect(function () {
      live.current = true;
      return function () { live.current = false; };
    }, []);
    return live;
  }

  // ---- the alert -------------------------------------------------------------

  function SettingsAlert(props) {
    var a = props.alert;
    var ok = a.type === 'success';
    return h(ui().Modal, {
      title: a.title,
      role: 'alertdialog',
      className: 'qs-alert qs-alert--' + a.type,
      onClose: props.onClose,
      footer: h(ui().Button, { variant: 'primary', onClick: props.onClose, 'data-autofocus': true }, tr('OK', 'باشه')),
    },
    h('div', { className: 'qs-alert__content', 'data-type': a.type },
      h('span', { className: 'qs-alert__icon' }, icon(ok ? 'check' : 'error', 22)),
      h('div', { className: 'qs-alert__message' }, a.message)));
  }

  // ---- the accounts panel -----------------------------------------------------

  function accountTypeText(type) {
    if (type === 'demo') return tr('Demo', 'دمو');
    if (type === 'prop') return tr('Prop', 'پراپ');
    return tr('Real', 'واقعی');
  }

  function createdNames(created) {
    var out = [];
    created.forEach(function (c, i) {
      if (i) out.push(tr(', ', '، '));
      out.push({ ltr: c && c.name ? c.name : (c && c.id) || '' });
    });
    return out;
  }

  // One message per outcome of the account import, telling the trader what
  // to do next.
  function accountSyncMessage(res) {
    var r = res && typeof res === 'object' ? res : { error: 'no result' };
    var err = r.error;
    if (err === 'mt-not-running') {
      return { type: 'error', text: rich(tr(
        ['MetaTrader is not running. Start MetaTrader, attach the ', { ltr: 'QIRON_Bridge' },
          ' expert advisor to a chart of each account, then sync again.'],
        ['متاتریدر در حال اجرا نیست. متاتریدر را باز کنید، اکسپرت ', { ltr: 'QIRON_Bridge' },
          ' را روی یک چارت از هر حساب قرار دهید و دوباره همگام‌سازی کنید.'])) };
    }
    if (err === 'no-live' || err === 'no-inbox') {
      return { type: 'error', text: rich(tr(
        ['MetaTrader is running, but no ', { ltr: 'QIRON_Bridge' }, ' expert advisor is active. Attach ',
          { ltr: 'QIRON_Bridge' }, ' to a chart of each account (with Algo Trading on), wait a few seconds, then sync again.'],
        ['متاتریدر باز است ولی هیچ اکسپرت ', { ltr: 'QIRON_Bridge' }, ' فعالی پیدا نشد. ', { ltr: 'QIRON_Bridge' },
          ' را روی یک چارت از هر حساب قرار دهید (با ', { ltr: 'Algo Trading' },
          ' روشن)، چند ثانیه صبر کنید و دوباره همگام‌سازی کنید.'])) };
    }
    if (err === 'accounts-unavailable') {
      return { type: 'error', text: tr(
        'The account list is not loaded yet, so nothing was changed. Wait a moment, then sync again.',
        'فهرست حساب‌ها هنوز بارگذاری نشده است و چیزی تغییر نکرد. کمی صبر کنید و دوباره همگام‌سازی کنید.') };
    }
    if (err) {
      return { type: 'error', text: rich(tr(
        ['Account sync failed: ', { ltr: errorText(err) }, '\nNothing more was changed. Check that MetaTrader and ',
          { ltr: 'QIRON_Bridge' }, ' are running, then sync again.'],
        ['همگام‌سازی حساب‌ها ناموفق بود: ', { ltr: errorText(err) }, '\nتغییر دیگری انجام نشد. از باز بودن متاتریدر و فعال بودن ',
          { ltr: 'QIRON_Bridge' }, ' مطمئن شوید و دوباره همگام‌سازی کنید.'])) };
    }
    var created = Array.isArray(r.created) ? r.created : [];
    var existing = Array.isArray(r.existing) ? r.existing : [];
    var parts = tr(
      ['Accounts synced with MetaTrader. New: ', { ltr: created.length }, ' · Already present: ', { ltr: existing.length }, '.'],
      ['حساب‌ها با متاتریدر همگام شدند. جدید: ', { ltr: created.length }, ' · از قبل موجود: ', { ltr: existing.length }, '.']);
    if (created.length) {
      parts = parts.concat(tr(['\nNew accounts: '], ['\nحساب‌های جدید: ']), createdNames(created), tr(
        ['.\nBridge sync is off for new accounts: switch it on below so that their trades arrive.'],
        ['.\nهمگام‌سازی Bridge برای حساب‌های جدید خاموش است: آن را در فهرست زیر روشن کنید تا معاملاتشان برسد.']));
    }
    return { type: 'ok', text: rich(parts) };
  }

  // The trader's language first: the reason when it is this page's own,
  // else the plain fact, with the system's text on the line beneath.
  function switchFailureText(name, e) {
    var own = !!(e && e.traderText);
    var reason = own ? ': ' + errorText(e) : '';
    var text = tr('The Bridge sync switch of «' + name + '» could not be saved' + reason +
      '.\nThe switch shows the stored state; try again.',
    'وضعیت همگام‌سازی Bridge حساب «' + name + '» ذخیره نشد' + reason +
      '.\nکلید، وضعیت ذخیره‌شده را نشان می‌دهد؛ دوباره تلاش کنید.');
    return own ? text : text + '\n' + errorText(e);
  }

  // Busy while its save runs, and so disabled: the keyboard comes back to
  // it when the save is done.
  function BridgeSwitch(props) {
    var on = props.on;
    var label = tr('Bridge sync: ', 'همگام‌سازی Bridge: ') + props.name;
    var ref = ui().useFocusAcrossBusy(!!props.busy);
    return h('button', {
      ref: ref,
      type: 'button',
      role: 'switch',
      className: ui().className('qs-switch', on ? 'qs-switch--on' : 'qs-switch--off', props.busy && 'qs-switch--busy'),
      'aria-checked': on ? 'true' : 'false',
      'aria-label': label,
      'aria-busy': props.busy ? 'true' : undefined,
      title: label,
      disabled: props.busy,
      'data-testid': 'qs-bridge-switch-' + props.id,
      onClick: function () { props.onFlip(!on); },
    },
    h('span', { className: 'qs-switch__track', 'aria-hidden': 'true' }, h('span', { className: 'qs-switch__thumb' })),
    h('span', { className: 'qs-switch__text' }, on ? tr('On', 'روشن') : tr('Off', 'خاموش')));
  }

  function AccountsPanel(props) {
    var React = window.React;
    var kit = ui();
    var showAlert = props.showSettingsAlert;
    var [accounts, setAccounts] = React.useState(storeAccounts);
    var [ready, setReady] = React.useState(storeReady);
    var [pending, setPending] = React.useState({});
    var [syncing, setSyncing] = React.useState(false);
    var [message, setMessage] = React.useState(null);
    var live = useLive();

    function reread() {
      if (!live.current) return;
      setAccounts(storeAccounts());
      setReady(storeReady());
    }
    kit.useStoreChange(function (detail) {
      if (!detail || detail.type === 'accounts' || detail.reason === 'hydrate') reread();
    });
    kit.useWindowEvent('qiron-accounts-changed', reread);

    function flip(account, on) {
      var id = String(account.id);
      var name = account.name || id;
      setPending(function (p) { var n = Object.assign({}, p); n[id] = on; return n; });
      queueAccountWrite(async function () {
        var s = store();
        if (!s || typeof s.saveAccounts !== 'function' || !storeReady()) {
          throw traderError('the account list is not loaded yet', 'فهرست حساب‌ها هنوز بارگذاری نشده است');
        }
        var next = helpers().withBridgeSyncFlag(s.getAccounts(), id, on);
        if (!next) throw traderError('the account no longer exists', 'این حساب دیگر وجود ندارد');
        await s.saveAccounts(next);
      }).catch(function (e) {
        console.error('[QIRON] Bridge sync switch not saved', id, e);
        showAlert({
          type: 'error',
          title: tr('Bridge sync not saved', 'همگام‌سازی Bridge ذخیره نشد'),
          message: switchFailureText(name, e),
        });
      }).then(function () {
        if (!live.current) return;
        setPending(function (p) { var n = Object.assign({}, p); delete n[id]; return n; });
        reread();
      });
    }

    function syncAccounts() {
      if (syncing) return;
      var bridge = window.QironMtEaSync;
      if (!bridge || typeof bridge.importMtAccountsFromBridge !== 'function') {
        setMessage({ type: 'error', text: tr('The MetaTrader bridge module is not loaded; accounts cannot be synced.',
          'ماژول همگام‌سازی متاتریدر بارگذاری نشده است؛ همگام‌سازی حساب‌ها ممکن نیست.') });
        return;
      }
      setSyncing(true);
      setMessage(null);
      queueAccountWrite(function () { return bridge.importMtAccountsFromBridge(); }).then(function (res) {
        return accountSyncMessage(res);
      }, function (e) {
        return accountSyncMessage({ error: errorText(e) });
      }).then(function (msg) {
        announceAccounts('mt-account-import');
        if (!live.current) return;
        reread();
        setMessage(msg);
        setSyncing(false);
      });
    }

    var rows = accounts.filter(function (a) { return a && a.id !== undefined && a.id !== null; }).map(function (a) {
      var id = String(a.id);
      var busy = Object.prototype.hasOwnProperty.call(pending, id);
      return h('tr', { key: id, 'data-account-id': id },
        h('td', { className: 'qs-cell-name' }, h('bdi', null, a.name || id)),
        h('td', null, a.accountNumber ? h(kit.Ltr, null, String(a.accountNumber)) : '—'),
        h('td', null, a.broker ? h(kit.Ltr, null, String(a.broker)) : '—'),
        h('td', null, accountTypeText(a.accountType)),
        h('td', { className: 'qs-cell-switch' }, h(BridgeSwitch, {
          id: id, name: a.name || id, on: busy ? pending[id] : syncEnabled(a), busy: busy,
          onFlip: function (on) { flip(a, on); },
        })));
    });

    var body;
    if (!ready && !rows.length) {
      body = h('p', { className: 'qs-empty' }, tr('Loading accounts…', 'در حال بارگذاری حساب‌ها…'));
    } else if (!rows.length) {
      body = h('p', { className: 'qs-empty' }, tr('No accounts yet.', 'هنوز حسابی وجود ندارد.'));
    } else {
      body = h('div', { className: 'qs-table-wrap' }, h('table', { className: 'qs-table qs-accounts-table' },
        h('thead', null, h('tr', null,
          h('th', { scope: 'col' }, tr('Name', 'نام')),
          h('th', { scope: 'col' }, tr('Account number', 'شماره حساب')),
          h('th', { scope: 'col' }, tr('Broker', 'بروکر')),
          h('th', { scope: 'col' }, tr('Type', 'نوع')),
          h('th', { scope: 'col' }, tr('Bridge sync', 'همگام‌سازی Bridge')))),
        h('tbody', null, rows)));
    }

    return h('section', { className: 'qs-panel qs-accounts-panel', 'aria-labelledby': 'qs-accounts-title' },
      h('div', { className: 'qs-panel__header' },
        h('h2', { id: 'qs-accounts-title', className: 'qs-panel__title' }, icon('users', 20), tr('Accounts', 'حساب‌ها')),
        h(kit.Button, {
          variant: 'primary', onClick: syncAccounts, disabled: syncing, 'aria-busy': syncing ? 'true' : undefined,
          'data-testid': 'qs-sync-accounts',
        }, icon('sync', 18), syncing ? tr('Syncing accounts…', 'در حال همگام‌سازی حساب‌ها…')
          : tr('Sync accounts with MetaTrader', 'همگام‌سازی حساب‌ها با متاتریدر'))),
      h('p', { className: 'qs-panel__hint' }, rich(tr(
        ['Trades from the ', { ltr: 'QIRON_Bridge' }, ' expert advisor reach an account only while its Bridge sync is on. ',
          'The sync links each running MetaTrader login to its account, or adds an account for it.'],
        ['معاملات اکسپرت ', { ltr: 'QIRON_Bridge' }, ' فقط به حسابی می‌رسد که همگام‌سازی Bridge آن روشن باشد. ',
          'همگام‌سازی حساب‌ها هر حساب متاتریدرِ در حال اجرا را به حساب خودش در قیرون وصل می‌کند، یا برایش حساب تازه می‌سازد.']))),
      message ? h(kit.Banner, {
        type: message.type, text: message.text, className: 'qs-accounts-message',
        onClose: function () { setMessage(null); },
      }) : null,
      body);
  }

  // ---- the symbols panel ------------------------------------------------------

  function numberText(v) {
    if (v === undefined || v === null || v === '') return '—';
    var n = typeof v === 'number' ? v : Number(String(v).trim());
    if (!Number.isFinite(n)) return String(v);
    return n.toLocaleString('en-US', { maximumFractionDigits: 10 });
  }

  function textCell(v) {
    return v === undefined || v === null || String(v).trim() === '' ? '—' : String(v);
  }

  var SYMBOL_COLUMNS = [
    { key: 'symbol', en: 'Code', fa: 'نماد', ltr: true },
    { key: 'name', en: 'Name', fa: 'نام', bidi: true },
    { key: 'market', en: 'Market', fa: 'بازار', bidi: true },
    { key: 'contractSize', en: 'Contract size', fa: 'اندازه قرارداد', num: true },
    { key: 'tickSize', en: 'Tick size', fa: 'اندازه تیک', num: true },
    { key: 'tickValue', en: 'Tick value', fa: 'ارزش تیک', num: true },
    { key: 'digits', en: 'Digits', fa: 'رقم اعشار', num: true },
    { key: 'quoteCurrency', en: 'Quote currency', fa: 'ارز مظنه', ltr: true },
  ];

  function symbolCell(col, s) {
    var Ltr = ui().Ltr;
    var cls = 'qs-sym-cell qs-sym-cell--' + col.key + (col.num ? ' qs-num' : '');
    if (col.num) return h('div', { key: col.key, role: 'cell', className: cls }, h(Ltr, null, numberText(s[col.key])));
    var v = textCell(s[col.key]);
    var inner = col.ltr && v !== '—' ? h(Ltr, null, v) : col.bidi ? h('bdi', null, v) : v;
    return h('div', { key: col.key, role: 'cell', className: cls, title: v }, inner);
  }

  // A broker's configuration holds thousands of symbols: the table renders
  // the rows in view only, each at its place in a box as tall as the table.
  var SYMBOL_ROW_HEIGHT = 40;
  var SYMBOL_VIEW_ROWS = 11;

  function SymbolTable(props) {
    var symbols = props.symbols;
    var view = Math.min(symbols.length, SYMBOL_VIEW_ROWS) * SYMBOL_ROW_HEIGHT;
    var win = ui().useVisibleRows(symbols.length, SYMBOL_ROW_HEIGHT, { viewHeight: view });
    var rows = [];
    for (var i = win.first; i < win.last; i++) {
      var row = symbols[i] && typeof symbols[i] === 'object' ? symbols[i] : {};
      rows.push(h('div', {
        key: (row.id || '') + '#' + i, role: 'row', className: 'qs-sym-row', 'aria-rowindex': i + 2,
        'data-symbol': textCell(row.symbol), style: { top: i * SYMBOL_ROW_HEIGHT + 'px' },
      }, SYMBOL_COLUMNS.map(function (c) { return symbolCell(c, row); })));
    }
    // The header sits in the scrolled box too, so that its columns line up
    // with the rows' whatever width the scroll bar takes. No row takes
    // focus, so the box does, under the table's name: the engine scrolls a
    // focused box by the arrows, Page Up and Down, Home and End, and each
    // scroll renders the rows it brings into view.
    return h('div', { className: 'qs-table-wrap qs-symbols-wrap' },
      h('div', { className: 'qs-sym-scroll', ref: win.ref, onScroll: win.onScroll, tabIndex: 0, role: 'region',
        'aria-label': tr('Symbols', 'نمادها'), style: { height: view + SYMBOL_ROW_HEIGHT + 'px' } },
      h('div', { className: 'qs-symbols-table', role: 'table', 'aria-labelledby': 'qs-symbols-title',
        'aria-rowcount': symbols.length + 1 },
      h('div', { className: 'qs-sym-row qs-sym-row--head', role: 'row', 'aria-rowindex': 1 }, SYMBOL_COLUMNS.map(function (c) {
        return h('div', { key: c.key, role: 'columnheader', className: 'qs-sym-cell' + (c.num ? ' qs-num' : '') }, tr(c.en, c.fa));
      })),
      h('div', { className: 'qs-sym-rows', role: 'rowgroup', style: { height: win.height + 'px' } }, rows))));
  }

  var ACCEPT = '.json,.zip,application/json,application/zip';

  function SymbolsPanel(props) {
    var React = window.React;
    var kit = ui();
    var inputRef = React.useRef(null);
    var symbols = props.symbols;

    function choose() {
      var el = inputRef.current;
      if (el && !props.importing) el.click();
    }

    function chosen(e) {
      var el = e.target;
      var file = el.files && el.files[0];
      // Cleared, so that choosing the same file again is a change again.
      try { el.value = ''; } catch (x) { /* read-only in some engines */ }
      if (file) props.onImportFile(file);
    }

    var body;
    if (!props.symbolsLoaded) {
      body = h('p', { className: 'qs-empty', 'data-state': props.loadFailed ? 'failed' : 'loading' }, props.loadFailed
        ? tr('The symbol table could not be read from storage; it was left as it is.',
          'جدول نمادها از حافظه خوانده نشد و دست‌نخورده ماند.')
        : tr('Loading symbols…', 'در حال بارگذاری نمادها…'));
    } else if (!symbols.length) {
      body = h('p', { className: 'qs-empty' }, tr('No symbols yet.', 'هنوز نمادی وجود ندارد.'));
    } else {
      body = h(SymbolTable, { symbols: symbols });
    }

    return h('section', { className: 'qs-panel qs-symbols-panel', 'aria-labelledby': 'qs-symbols-title' },
      h('div', { className: 'qs-panel__header' },
        h('h2', { id: 'qs-symbols-title', className: 'qs-panel__title' }, icon('list', 20), tr('Symbols', 'نمادها'),
          props.symbolsLoaded ? h('span', { className: 'qs-count' }, h(kit.Ltr, null, String(symbols.length))) : null),
        h(kit.Button, {
          variant: 'primary', onClick: choose, disabled: props.importing,
          'aria-busy': props.importing ? 'true' : undefined, 'data-testid': 'qs-import-symbols',
        }, icon('upload', 18), tr('Import from MetaTrader', 'ایمپورت از متاتریدر')),
        h('input', {
          ref: inputRef, type: 'file', accept: ACCEPT, hidden: true, className: 'qs-file-input',
          'aria-label': tr('MetaTrader symbol configuration file', 'فایل کانفیگ نمادهای متاتریدر'),
          tabIndex: -1, onChange: chosen,
        })),
      h('p', { className: 'qs-panel__hint' }, rich(tr(
        ['Risk and R are computed from each symbol\'s contract size, tick size and tick value. ',
          'Import them from a MetaTrader symbol configuration (', { ltr: '.json' }, ' or ', { ltr: '.zip' }, ').'],
        ['ریسک و R از اندازه قرارداد، اندازه تیک و ارزش تیک هر نماد محاسبه می‌شوند. ',
          'آن‌ها را از فایل کانفیگ نمادهای متاتریدر (', { ltr: '.json' }, ' یا ', { ltr: '.zip' }, ') ایمپورت کنید.']))),
      body);
  }

  // ---- symbol import ----------------------------------------------------------

  // A broker's file may name thousands of symbols: the alert names the
  // first ones and counts the rest.
  var LISTED_CODES = 30;

  // Why symbols of the file were skipped, with how many each: the reasons
  // and the bound of a code's length are the import module's merge's.
  function skippedParts(skipped) {
    var s = skipped && typeof skipped === 'object' ? skipped : {};
    var noKey = Number(s.noKey) || 0;
    var tooLong = Number(s.tooLong) || 0;
    var control = Number(s.control) || 0;
    var all = noKey + tooLong + control;
    if (all === 0) return [];
    var why = [];
    if (noKey) {
      why.push(tr(['with no letter ', { ltr: 'A–Z', whole: true }, ' or digit ', { ltr: '0–9', whole: true }, ': ', { ltr: noKey }],
        ['بدون حرف ', { ltr: 'A–Z', whole: true }, ' یا رقم ', { ltr: '0–9', whole: true }, ': ', { ltr: noKey }]));
    }
    if (tooLong) {
      why.push(tr(['longer than ', { ltr: s.maxCodeLength }, ' characters: ', { ltr: tooLong }],
        ['بلندتر از ', { ltr: s.maxCodeLength }, ' کاراکتر: ', { ltr: tooLong }]));
    }
    if (control) {
      why.push(tr(['with a control or text-direction character: ', { ltr: control }],
        ['دارای کاراکتر کنترلی یا کاراکتر جهت متن: ', { ltr: control }]));
    }
    var parts = tr(['\nSkipped: ', { ltr: all }, ', codes that cannot be stored ('],
      ['\nنادیده‌گرفته‌شده: ', { ltr: all }, '، کدهایی که ذخیره نمی‌شوند (']);
    why.forEach(function (w, i) { parts = parts.concat(i ? [' · '] : [], w); });
    return parts.concat([')']);
  }

  // The success message of an import, from the merge's result: the codes
  // it added or updated, the ones it skipped and why, the file's name.
  function importTexts(merged, fileName) {
    var codes = Array.isArray(merged.codes) ? merged.codes : [];
    var parts = tr(['Import completed successfully.\nAdded: ', { ltr: merged.added }, ' · Updated: ', { ltr: merged.updated }],
      ['ایمپورت با موفقیت انجام شد.\nافزوده‌شده: ', { ltr: merged.added }, ' · به‌روزرسانی‌شده: ', { ltr: merged.updated }]);
    if (codes.length) {
      var more = codes.length - LISTED_CODES;
      parts = parts.concat(tr(['\nSymbols: '], ['\nنمادها: ']), [{ codes: codes.slice(0, LISTED_CODES) }],
        more > 0 ? tr([' and ', { ltr: more }, ' more'], [' و ', { ltr: more }, ' نماد دیگر']) : []);
    }
    parts = parts.concat(skippedParts(merged.skipped));
    if (fileName) parts = parts.concat(tr(['\nFile: '], ['\nفایل: ']), [{ ltr: fileName }]);
    return rich(parts);
  }

  // Why the merged table was not stored, in the trader's language, with the
  // store's own text beneath.
  function saveFailureText(error) {
    var system = errorText(error);
    var s = window.storage;
    var full = !!(s && typeof s.isValueTooLarge === 'function' && s.isValueTooLarge(error));
    var reason = full
      ? tr('The symbol table with the imported symbols is too large to store (the journal keeps at most ' +
        ui().sizeText(s.VALUE_LIMIT_BYTES, 'en') + ' per table). Nothing was imported; the stored table is unchanged.',
      'جدول نمادها با نمادهای ایمپورت‌شده برای ذخیره بیش از حد بزرگ است (ژورنال برای هر جدول حداکثر ' +
        ui().sizeText(s.VALUE_LIMIT_BYTES, 'fa') + ' نگه می‌دارد). چیزی ایمپورت نشد و جدول ذخیره‌شده تغییری نکرد.')
      : tr('The symbol table could not be saved, so nothing was imported; the table shows what is stored.',
        'جدول نمادها ذخیره نشد، پس چیزی ایمپورت نشد؛ جدول همان چیزی را نشان می‌دهد که ذخیره شده است.');
    return reason + '\n' + system;
  }

  function importErrorText(err) {
    if (typeof window.mtSymbolImportErrorText === 'function') {
      try { return withSystemText(String(window.mtSymbolImportErrorText(err))); } catch (e) { /* the plain text below */ }
    }
    return tr('Import failed: ', 'خطا در ایمپورت: ') + errorText(err);
  }

  // The import's message in the trader's words and, on the lines beneath
  // it, the web view's own text where the module gives it: an island that
  // takes its direction from itself, so that an English text keeps its
  // full stop at its end on a Persian screen.
  function withSystemText(text) {
    var at = text.indexOf('\n');
    if (at < 0) return isolateExtensions(text);
    return [].concat(isolateExtensions(text.slice(0, at)), '\n',
      h('bdi', { key: 'system', className: 'qs-system-text' }, text.slice(at + 1)));
  }

  // A file ending such as ".json" inside Persian text would show its dot
  // on the wrong side: each becomes a left-to-right island.
  function isolateExtensions(text) {
    var parts = text.split(/(\.[A-Za-z][A-Za-z0-9]*\b)/);
    if (parts.length === 1) return text;
    return rich(parts.map(function (p, i) { return i % 2 ? { ltr: p } : p; }));
  }

  // ---- the page ---------------------------------------------------------------

  // Without its helpers the page cannot tell a stored table from a seed, so
  // it says so instead of showing anything it could write.
  function SettingsPage() {
    if (!helpers()) {
      console.error('[QIRON] settings helpers are not loaded');
      return h('div', { className: 'qs-page', dir: ui().dir(), lang: ui().lang() },
        h('p', { className: 'qs-empty', 'data-state': 'failed' },
          tr('The settings page could not be loaded.', 'صفحه تنظیمات بارگذاری نشد.')));
    }
    return h(SettingsContent);
  }

  function SettingsContent() {
    var React = window.React;
    var kit = ui();
    var [symbols, setSymbolsState] = React.useState([]);
    var [symbolsLoaded, setSymbolsLoaded] = React.useState(false);
    var [loadFailed, setLoadFailed] = React.useState(false);
    var [importing, setImporting] = React.useState(false);
    var [alerts, setAlerts] = React.useState([]);
    // What the asynchronous steps read: the table and whether it was loaded,
    // as they are now rather than at the last render.
    var table = React.useRef({ symbols: [], loaded: false });
    var imports = React.useRef(Promise.resolve());
    var live = useLive();

    var showSettingsAlert = React.useCallback(function (rec) {
      var a = helpers().settingsAlertRecord(rec);
      if (live.current) setAlerts(function (q) { return q.concat([a]); });
    }, []);

    var setSymbols = React.useCallback(function (list) {
      var next = Array.isArray(list) ? list : [];
      table.current.symbols = next;
      if (live.current) setSymbolsState(next);
    }, []);

    function markLoaded() {
      table.current.loaded = true;
      if (live.current) { setSymbolsLoaded(true); setLoadFailed(false); }
    }

    React.useEffect(function () {
      var gone = false;
      readStrict(SYMBOL_KEY).then(function (stored) {
        // An import that finished first has loaded the table already.
        if (gone || table.current.loaded) return;
        var read = helpers().readSymbolTable(stored);
        if (read.table === null) throw new Error(tr('the stored symbol table is not a list', 'جدول نمادهای ذخیره‌شده فهرست نیست'));
        if (read.empty) {
          var seed = helpers().copyDefaultSymbols();
          setSymbols(seed);
          markLoaded();
          persist(SYMBOL_KEY, seed);
          return;
        }
        setSymbols(read.table);
        markLoaded();
      }).catch(function (e) {
        if (gone || table.current.loaded) return;
        console.error('[QIRON] symbol table not loaded', e);
        setLoadFailed(true);
        showSettingsAlert({
          type: 'error',
          title: tr('Symbols not loaded', 'نمادها بارگذاری نشدند'),
          message: tr('The symbol table could not be read from storage: ' + errorText(e) +
            '.\nNothing was changed; open the settings page again to retry.',
          'جدول نمادها از حافظه خوانده نشد: ' + errorText(e) +
            '.\nچیزی تغییر نکرد؛ برای تلاش دوباره صفحه تنظیمات را دوباره باز کنید.'),
        });
      });
      return function () { gone = true; };
    }, []);

    // The table an import merges into: the page's own once loaded, else the
    // stored one, so that an unloaded, empty table never replaces it.
    async function importBase() {
      if (table.current.loaded) return table.current.symbols;
      var stored = await readStrict(SYMBOL_KEY);
      if (table.current.loaded) return table.current.symbols;
      var read = helpers().readSymbolTable(stored);
      if (read.table === null) throw new Error(tr('the stored symbol table is not a list; nothing was changed',
        'جدول نمادهای ذخیره‌شده فهرست نیست؛ چیزی تغییر نکرد'));
      return read.table;
    }

    async function runImport(file) {
      var api = window.QironMtSymbolImport;
      if (!api || typeof api.importFromFile !== 'function' || typeof api.mergeIntoSymbolDefs !== 'function') {
        showSettingsAlert({ type: 'error', title: tr('Import failed', 'خطا در ایمپورت'),
          message: tr('MetaTrader import module is not available.', 'ماژول ایمپورت متاتریدر در دسترس نیست.') });
        return;
      }
      if (live.current) setImporting(true);
      try {
        var result = await api.importFromFile(file);
        var imported = result && Array.isArray(result.symbols) ? result.symbols : [];
        var base = await importBase();
        var merged = api.mergeIntoSymbolDefs(base, imported);
        var saved = await persistOutcome(SYMBOL_KEY, merged.symbols);
        if (!saved.ok) {
          console.error('[QIRON] imported symbol table not stored', saved.error);
          // The table shows what is stored: the one the import began from.
          if (!table.current.loaded) { setSymbols(base); markLoaded(); }
          showSettingsAlert({ type: 'error', title: tr('Import failed', 'خطا در ایمپورت'), message: saveFailureText(saved.error) });
          return;
        }
        setSymbols(merged.symbols);
        markLoaded();
        showSettingsAlert({ type: 'success', title: tr('Import successful', 'ایمپورت با موفقیت انجام شد'),
          message: importTexts(merged, (result && result.fileName) || '') });
      } catch (err) {
        console.error('[QIRON] symbol import failed', err);
        showSettingsAlert({ type: 'error', title: tr('Import failed', 'خطا در ایمپورت'), message: importErrorText(err) });
      } finally {
        if (live.current) setImporting(false);
      }
    }

    // Imports run one after another, each merging into the table the one
    // before it left.
    function importMtSymbolFile(file) {
      var run = imports.current.then(function () { return runImport(file); });
      imports.current = run.catch(function () {});
      return run;
    }

    var closeAlert = React.useCallback(function () { setAlerts(function (q) { return q.slice(1); }); }, []);
    var current = alerts.length ? alerts[0] : null;
    return h('div', { className: 'qs-page', dir: kit.dir(), lang: kit.lang() },
      h('h1', { className: 'qs-page__title' }, icon('settings', 24), tr('Settings', 'تنظیمات')),
      h(AccountsPanel, { showSettingsAlert: showSettingsAlert }),
      h(SymbolsPanel, {
        symbols: symbols, symbolsLoaded: symbolsLoaded, loadFailed: loadFailed, importing: importing,
        onImportFile: importMtSymbolFile,
      }),
      current ? h(SettingsAlert, { alert: current, onClose: closeAlert }) : null);
  }

  window.SettingsPage = SettingsPage;
})();
