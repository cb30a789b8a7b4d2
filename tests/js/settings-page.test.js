// The settings page on the real modules, driven like a trader: the Bridge
// sync switches, the account sync with MetaTrader against a real inbox
// folder, the symbol table's first load and the MetaTrader symbol import.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { openSettings, waitFor, stored } = require('./support/settings-page');
const { flush } = require('./support/page');

// Accounts as a trader's journal may hold them: extra fields of other
// pages, goals, transactions, the switch in its three "on" spellings.
const ACCOUNTS = [
  { id: 'acc-a', name: 'حساب اصلی', accountNumber: '5001', broker: 'Demo-Server', accountType: 'real',
    initialBalance: 10000, maxRiskPercent: 2, transactions: [{ id: 'tx1', amount: 500 }], mtBridgeSyncEnabled: false,
    riskGoals: { maxRiskPerTrade: 1.5 }, color: '#123456', customNote: { nested: [1, 2, { deep: true }] } },
  { id: 'acc-b', name: 'Prop challenge', accountNumber: '7002', broker: 'Prop-Live', accountType: 'prop',
    initialBalance: '50000', mtBridgeSyncEnabled: true, profitGoals: { monthly: 8 }, timeZone: 'Asia/Tehran' },
  { id: 'acc-c', name: 'Demo', accountNumber: '', broker: '', accountType: 'demo', mtBridgeSyncEnabled: 'true' },
];

const sw = (doc, id) => doc.querySelector(`[data-testid="qs-bridge-switch-${id}"]`);
const checked = (doc, id) => sw(doc, id).getAttribute('aria-checked') === 'true';

test('a switch flip saves that one flag and keeps every other field of every account', async (t) => {
  for (const [id, from, to] of [['acc-a', false, true], ['acc-b', true, false], ['acc-c', true, false]]) {
    const page = await openSettings(t, { lang: 'en', kv: { accounts: ACCOUNTS } });
    const before = JSON.parse(JSON.stringify(page.window.QironStore.getAccounts()));
    assert.equal(checked(page.doc, id), from, id);
    sw(page.doc, id).click();
    await waitFor(() => !sw(page.doc, id).disabled && checked(page.doc, id) === to, id + ' flipped');
    const expected = before.map((a) => (a.id === id ? Object.assign({}, a, { mtBridgeSyncEnabled: to }) : a));
    assert.deepEqual(await stored(page.window, 'accounts'), expected, id);
    assert.deepEqual(JSON.parse(JSON.stringify(page.window.QironStore.getAccounts())), expected, id);
    // The raw fields of the stored journal survive the write.
    const back = (await stored(page.window, 'accounts')).find((a) => a.id === 'acc-a');
    assert.deepEqual(back.customNote, ACCOUNTS[0].customNote, id);
    assert.deepEqual(back.transactions, ACCOUNTS[0].transactions, id);
    assert.equal(page.doc.querySelector('.qs-alert'), null, id);
  }
});

test('flips of two accounts in quick succession are both saved', async (t) => {
  const page = await openSettings(t, { lang: 'en', kv: { accounts: ACCOUNTS } });
  sw(page.doc, 'acc-a').click();
  sw(page.doc, 'acc-b').click();
  await waitFor(() => checked(page.doc, 'acc-a') && !checked(page.doc, 'acc-b')
    && !sw(page.doc, 'acc-a').disabled && !sw(page.doc, 'acc-b').disabled, 'both saves');
  const back = await stored(page.window, 'accounts');
  assert.deepEqual(back.map((a) => [a.id, a.mtBridgeSyncEnabled]), [['acc-a', true], ['acc-b', false], ['acc-c', true]]);
});

test('a failed save shows the settings alert and the switch shows the stored state', async (t) => {
  for (const lang of ['en', 'fa']) {
    let failing = false;
    const page = await openSettings(t, {
      lang,
      kv: { accounts: ACCOUNTS },
      script: {
        qiron_db_set: (args, base) => {
          if (failing && args.key === 'accounts') throw 'disk I/O error';
          return base(args);
        },
      },
    });
    const before = await stored(page.window, 'accounts');
    failing = true;
    sw(page.doc, 'acc-a').click();
    const alert = await waitFor(() => page.doc.querySelector('.qs-alert'), 'alert');
    await waitFor(() => !sw(page.doc, 'acc-a').disabled, 'switch settled');
    assert.equal(checked(page.doc, 'acc-a'), false, lang);
    assert.ok(alert.classList.contains('qs-alert--error'), lang);
    assert.equal(alert.getAttribute('role'), 'alertdialog', lang);
    const [title, message] = lang === 'en'
      ? ['Bridge sync not saved', /^The Bridge sync switch of «حساب اصلی» could not be saved\.\nThe switch shows the stored state; try again\.\ndisk I\/O error$/]
      : ['همگام‌سازی Bridge ذخیره نشد', /^وضعیت همگام‌سازی Bridge حساب «حساب اصلی» ذخیره نشد\.\nکلید، وضعیت ذخیره‌شده را نشان می‌دهد؛ دوباره تلاش کنید\.\ndisk I\/O error$/];
    assert.equal(alert.querySelector('.q-modal__title').textContent, title, lang);
    assert.match(alert.querySelector('.qs-alert__message').textContent, message, lang);
    failing = false;
    assert.deepEqual(await stored(page.window, 'accounts'), before, lang);
    alert.querySelector('.q-modal__footer button').click();
    await waitFor(() => !page.doc.querySelector('.qs-alert'), 'alert closed');
  }
});

test('the accounts panel lists name, number, broker and type in the page language', async (t) => {
  for (const [lang, types, header] of [
    ['en', ['Real', 'Prop', 'Demo'], ['Name', 'Account number', 'Broker', 'Type', 'Bridge sync']],
    ['fa', ['واقعی', 'پراپ', 'دمو'], ['نام', 'شماره حساب', 'بروکر', 'نوع', 'همگام‌سازی Bridge']],
  ]) {
    const page = await openSettings(t, { lang, kv: { accounts: ACCOUNTS } });
    const panel = page.doc.querySelector('.qs-accounts-panel');
    assert.deepEqual([...panel.querySelectorAll('th')].map((th) => th.textContent), header, lang);
    const rows = [...panel.querySelectorAll('tbody tr')].map((tr) => [...tr.children].slice(0, 4).map((td) => td.textContent));
    assert.deepEqual(rows, [
      ['حساب اصلی', '5001', 'Demo-Server', types[0]],
      ['Prop challenge', '7002', 'Prop-Live', types[1]],
      ['Demo', '—', '—', types[2]],
    ], lang);
    // Numbers and Latin names read left to right inside Persian.
    assert.equal(panel.querySelector('tbody tr td:nth-child(2) bdi').getAttribute('dir'), 'ltr', lang);
    assert.equal(page.doc.querySelector('.qs-page').getAttribute('dir'), lang === 'en' ? 'ltr' : 'rtl');
  }
});

test('an alert record: error unless it says success, the notice title when it has none', async (t) => {
  for (const lang of ['en', 'fa']) {
    const page = await openSettings(t, { lang });
    const notice = lang === 'en' ? 'Notice' : 'توجه';
    const record = page.window.QironSettingsHelpers.settingsAlertRecord;
    for (const [input, expected] of [
      [{ type: 'success', title: 'Done', message: 'a\nb' }, { type: 'success', title: 'Done', message: 'a\nb' }],
      [{ type: 'warning', message: 'x' }, { type: 'error', title: notice, message: 'x' }],
      [{ title: '', message: null }, { type: 'error', title: notice, message: '' }],
      [undefined, { type: 'error', title: notice, message: '' }],
    ]) {
      assert.deepEqual(JSON.parse(JSON.stringify(record(input))), expected, lang + ' ' + JSON.stringify(input));
    }
  }
});

// ---- the account sync ---------------------------------------------------------

const SYNC_TEXTS = {
  notRunning: {
    en: 'MetaTrader is not running. Start MetaTrader, attach the QIRON_Bridge expert advisor to a chart of each account, then sync again.',
    fa: 'متاتریدر در حال اجرا نیست. متاتریدر را باز کنید، اکسپرت QIRON_Bridge را روی یک چارت از هر حساب قرار دهید و دوباره همگام‌سازی کنید.',
  },
  noLive: {
    en: 'MetaTrader is running, but no QIRON_Bridge expert advisor is active. Attach QIRON_Bridge to a chart of each account (with Algo Trading on), wait a few seconds, then sync again.',
    fa: 'متاتریدر باز است ولی هیچ اکسپرت QIRON_Bridge فعالی پیدا نشد. QIRON_Bridge را روی یک چارت از هر حساب قرار دهید (با Algo Trading روشن)، چند ثانیه صبر کنید و دوباره همگام‌سازی کنید.',
  },
  unavailable: {
    en: 'The account list is not loaded yet, so nothing was changed. Wait a moment, then sync again.',
    fa: 'فهرست حساب‌ها هنوز بارگذاری نشده است و چیزی تغییر نکرد. کمی صبر کنید و دوباره همگام‌سازی کنید.',
  },
  failed: {
    en: 'Account sync failed: disk full\nNothing more was changed. Check that MetaTrader and QIRON_Bridge are running, then sync again.',
    fa: 'همگام‌سازی حساب‌ها ناموفق بود: disk full\nتغییر دیگری انجام نشد. از باز بودن متاتریدر و فعال بودن QIRON_Bridge مطمئن شوید و دوباره همگام‌سازی کنید.',
  },
  done: {
    en: 'Accounts synced with MetaTrader. New: 1 · Already present: 1.\nNew accounts: MT4 · 9003.\nBridge sync is off for new accounts: switch it on below so that their trades arrive.',
    fa: 'حساب‌ها با متاتریدر همگام شدند. جدید: 1 · از قبل موجود: 1.\nحساب‌های جدید: MT4 · 9003.\nهمگام‌سازی Bridge برای حساب‌های جدید خاموش است: آن را در فهرست زیر روشن کنید تا معاملاتشان برسد.',
  },
  again: {
    en: 'Accounts synced with MetaTrader. New: 0 · Already present: 2.',
    fa: 'حساب‌ها با متاتریدر همگام شدند. جدید: 0 · از قبل موجود: 2.',
  },
};

async function syncAccounts(page) {
  const button = page.doc.querySelector('[data-testid="qs-sync-accounts"]');
  // The click clears the last message and the sync's own comes soon after:
  // a fast sync may replace it between two polls, so wait for a message
  // that is not the one shown before the click.
  const before = page.doc.querySelector('.qs-accounts-message');
  button.click();
  await waitFor(() => {
    const now = page.doc.querySelector('.qs-accounts-message');
    return !button.disabled && now && now !== before && now.isConnected;
  }, 'sync message');
  const banner = page.doc.querySelector('.qs-accounts-message');
  return { type: banner.getAttribute('data-type'), text: banner.querySelector('.q-banner__text').textContent };
}

const SYNC_CASES = [
  { name: 'terminal not running, fresh heartbeat', text: 'notRunning', running: false,
    setup: (adv) => adv.heartbeat('MT5', '5001') },
  { name: 'no heartbeat file at all', text: 'noLive' },
  { name: 'a heartbeat older than 45 s', text: 'noLive', setup: (adv) => adv.heartbeat('MT5', '5001', { ageMs: 46000 }) },
  { name: 'a stopped advisor', text: 'noLive', setup: (adv) => adv.heartbeat('MT5', '5001', { stopped: true }) },
  { name: 'the terminal check failing, no heartbeat', text: 'noLive', running: 'error' },
  { name: 'the journal not loaded yet', text: 'unavailable', hydrate: false, setup: (adv) => adv.heartbeat('MT5', '5001') },
  { name: 'the account save failing', text: 'failed', failAccounts: 'disk full',
    setup: (adv) => adv.heartbeat('MT4', '9003') },
  { name: 'one login linked, one created', text: 'done',
    setup: (adv) => { adv.heartbeat('MT5', '5001'); adv.heartbeat('MT4', '9003', { mode: 'real' }); } },
];

test('every outcome of the account sync has its message, in both languages', async (t) => {
  for (const c of SYNC_CASES) {
    for (const lang of ['en', 'fa']) {
      const label = c.name + ' / ' + lang;
      let failing = false;
      const page = await openSettings(t, {
        lang,
        kv: { accounts: ACCOUNTS },
        running: c.running,
        hydrate: c.hydrate,
        beforeRender: () => { failing = !!c.failAccounts; },
        script: {
          qiron_db_set: (args, base) => { if (failing && args.key === 'accounts') throw c.failAccounts; return base(args); },
        },
      });
      if (c.setup) c.setup(page.adv);
      const before = await stored(page.window, 'accounts');
      const msg = await syncAccounts(page);
      assert.equal(msg.text, SYNC_TEXTS[c.text][lang], label);
      assert.equal(msg.type, c.text === 'done' ? 'ok' : 'error', label);
      assert.deepEqual(page.events, [{ reason: 'mt-account-import' }], label);
      if (c.text !== 'done') assert.deepEqual(await stored(page.window, 'accounts'), before, label);
    }
  }
});

test('the account sync adds the new account to the list with Bridge sync off and keeps the rest', async (t) => {
  const page = await openSettings(t, { lang: 'en', kv: { accounts: ACCOUNTS } });
  page.adv.heartbeat('MT5', '5001');
  page.adv.heartbeat('MT4', '9003', { server: 'Other-Server', mode: 'demo' });
  const before = JSON.parse(JSON.stringify(page.window.QironStore.getAccounts()));
  assert.equal((await syncAccounts(page)).text, SYNC_TEXTS.done.en);
  const rows = [...page.doc.querySelectorAll('.qs-accounts-panel tbody tr')].map((tr) => tr.getAttribute('data-account-id'));
  assert.deepEqual(rows, ['acc-a', 'acc-b', 'acc-c', 'acc-mt-mt4-9003']);
  const added = page.doc.querySelector('[data-account-id="acc-mt-mt4-9003"]');
  assert.deepEqual([...added.children].slice(0, 4).map((td) => td.textContent), ['MT4 · 9003', '9003', 'Other-Server', 'Demo']);
  assert.equal(checked(page.doc, 'acc-mt-mt4-9003'), false);
  const back = await stored(page.window, 'accounts');
  assert.deepEqual(back.slice(0, 3), before);
  const prefs = await stored(page.window, 'appPrefs');
  assert.deepEqual(prefs.mtEaAccountMap, { 'MT4:9003': 'acc-mt-mt4-9003', 'MT5:5001': 'acc-a' });
  // A second run finds both logins linked and writes nothing new.
  page.doc.querySelector('.qs-accounts-message .q-banner__close').click();
  assert.equal((await syncAccounts(page)).text, SYNC_TEXTS.again.en);
  assert.deepEqual(await stored(page.window, 'accounts'), back);
});

test('a switch flipped while the account sync runs is saved after it and keeps the new account', async (t) => {
  const page = await openSettings(t, { lang: 'fa', kv: { accounts: ACCOUNTS } });
  page.adv.heartbeat('MT4', '9003');
  page.doc.querySelector('[data-testid="qs-sync-accounts"]').click();
  sw(page.doc, 'acc-a').click();
  await waitFor(() => page.doc.querySelector('.qs-accounts-message') && !sw(page.doc, 'acc-a').disabled, 'both done');
  const back = await stored(page.window, 'accounts');
  assert.deepEqual(back.map((a) => [a.id, a.mtBridgeSyncEnabled]),
    [['acc-a', true], ['acc-b', true], ['acc-c', true], ['acc-mt-mt4-9003', false]]);
});

// ---- the symbol table --------------------------------------------------------

const symbolRows = (doc) => [...doc.querySelectorAll('.qs-symbols-panel .qs-sym-rows [role="row"]')].map((r) => r.getAttribute('data-symbol'));
const symbolWrites = (page) => page.pageCalls().filter(([cmd, a]) => cmd === 'qiron_db_set' && a.key === 'symbolDefs').length;

test('the symbol table is seeded with the defaults when empty, and never reseeded', async (t) => {
  const DEFAULTS = ['EURUSD', 'GBPUSD', 'USDJPY', 'USDCHF', 'AUDUSD', 'USDCAD', 'NZDUSD', 'EURJPY', 'GBPJPY', 'XAUUSD', 'XAGUSD'];
  const own = [{ id: 'sym-7', symbol: 'US30', name: 'Dow', contractSize: 1, tickSize: 0.1, tickValue: 0.1, digits: 1, quoteCurrency: 'USD', accountIds: ['acc-a'] }];
  for (const c of [
    { name: 'absent key', kv: {}, rows: DEFAULTS, writes: 1 },
    { name: 'empty list', kv: { symbolDefs: [] }, rows: DEFAULTS, writes: 1 },
    { name: 'stored table', kv: { symbolDefs: own }, rows: ['US30'], writes: 0 },
  ]) {
    const page = await openSettings(t, { lang: 'en', kv: c.kv });
    await waitFor(() => symbolRows(page.doc).length, c.name);
    assert.deepEqual(symbolRows(page.doc), c.rows, c.name);
    await waitFor(() => symbolWrites(page) === c.writes, c.name + ' writes');
    const back = await stored(page.window, 'symbolDefs');
    if (c.writes) assert.deepEqual(back, JSON.parse(JSON.stringify(page.window.DEFAULT_SYMBOLS)), c.name);
    else assert.deepEqual(back, own, c.name);
    // A second opening finds the stored table and writes nothing.
    page.unmount();
    const again = await openSettings(t, { lang: 'en', kv: { symbolDefs: back } });
    await waitFor(() => symbolRows(again.doc).length, c.name + ' again');
    assert.deepEqual(symbolRows(again.doc), c.rows, c.name);
    await new Promise((r) => setTimeout(r, 20));
    assert.equal(symbolWrites(again), 0, c.name);
  }
});

test('the symbol table shows its columns with numbers as the platforms give them', async (t) => {
  for (const [lang, header] of [
    ['en', ['Code', 'Name', 'Market', 'Contract size', 'Tick size', 'Tick value', 'Digits', 'Quote currency']],
    ['fa', ['نماد', 'نام', 'بازار', 'اندازه قرارداد', 'اندازه تیک', 'ارزش تیک', 'رقم اعشار', 'ارز مظنه']],
  ]) {
    const page = await openSettings(t, { lang });
    await waitFor(() => symbolRows(page.doc).length, lang);
    const panel = page.doc.querySelector('.qs-symbols-panel');
    assert.deepEqual([...panel.querySelectorAll('[role="columnheader"]')].map((th) => th.textContent), header, lang);
    const cells = (code) => [...panel.querySelector(`[role="row"][data-symbol="${code}"]`).children].map((td) => td.textContent);
    assert.deepEqual(cells('EURUSD'), ['EURUSD', 'Euro vs US Dollar', 'Forex', '100,000', '0.00001', '1', '5', 'USD'], lang);
    assert.deepEqual(cells('USDJPY'), ['USDJPY', 'US Dollar vs Japanese Yen', 'Forex', '100,000', '0.001', '100', '3', 'JPY'], lang);
    assert.deepEqual(cells('XAUUSD'), ['XAUUSD', 'Gold vs US Dollar', 'Metals', '100', '0.01', '1', '2', 'USD'], lang);
    assert.deepEqual(cells('XAGUSD'), ['XAGUSD', 'Silver vs US Dollar', 'Metals', '5,000', '0.001', '5', '3', 'USD'], lang);
  }
});

test('a failed read of the symbol table seeds nothing and says so', async (t) => {
  for (const lang of ['en', 'fa']) {
    const own = [{ id: 'sym-1', symbol: 'BTCUSD' }];
    let failing = false;
    const page = await openSettings(t, {
      lang,
      kv: { symbolDefs: own },
      beforeRender: () => { failing = true; },
      script: { qiron_db_get: (args, base) => { if (failing && args.key === 'symbolDefs') throw 'database is locked'; return base(args); } },
    });
    const alert = await waitFor(() => page.doc.querySelector('.qs-alert'), 'alert');
    assert.equal(alert.querySelector('.q-modal__title').textContent, lang === 'en' ? 'Symbols not loaded' : 'نمادها بارگذاری نشدند');
    assert.match(alert.querySelector('.qs-alert__message').textContent, /database is locked/);
    assert.equal(symbolWrites(page), 0, lang);
    assert.deepEqual(JSON.parse(page.native.kv.get('symbolDefs')), own, lang);
    assert.equal(page.doc.querySelector('.qs-symbols-panel .qs-empty').getAttribute('data-state'), 'failed');
  }
});

// ---- the MetaTrader symbol import ---------------------------------------------

const { buildZips } = require('./support/zip-fixtures');

// A terminal's export: an update of a default symbol and a new one, as
// UTF-16 text with its byte-order mark, the way the terminal writes it.
const CONFIG = JSON.stringify({
  ConfigSymbols: [
    { Symbol: 'eurusd', Description: 'Euro vs US Dollar (ECN)', Path: 'Forex\\Majors\\EURUSD', ContractSize: 100000,
      TickSize: 0.00001, TickValue: 1, Digits: 5, Spread: 12, CurrencyProfit: 'USD' },
    { Symbol: 'US30', Description: 'Dow Jones 30', Path: 'Indices\\US30', ContractSize: 1, TickSize: '0,1',
      TickValue: 0.1, Digits: 1, CurrencyProfit: '', CurrencyMargin: 'USD' },
  ],
});
const CONFIG16 = Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(CONFIG, 'utf16le')]);
const ZIPS = buildZips({
  deflated: { entries: [{ name: 'readme.txt', data: 'exported' }, { name: 'config/' }, { name: 'config/symbols.json', data: CONFIG16 }] },
  stored: { entries: [{ name: 'symbols.json', method: 'stored', data: CONFIG16 }] },
  noJson: { entries: [{ name: 'symbols.txt', data: CONFIG16 }] },
  bzip2: { entries: [{ name: 'symbols.json', method: 'bzip2', data: CONFIG16 }] },
  encrypted: { entries: [{ name: 'symbols.json', data: CONFIG16, encrypted: true }] },
  emptyJson: { entries: [{ name: 'readme.txt', data: 'exported' }, { name: 'symbols.json', method: 'stored', data: '' }] },
});

// Chooses a file in the symbols panel's file input, as the file chooser does.
function chooseFile(page, bytes, name, type) {
  const { window, doc } = page;
  const input = doc.querySelector('.qs-symbols-panel input[type="file"]');
  const file = new window.File([new Uint8Array(bytes)], name, { type: type || '' });
  Object.defineProperty(input, 'files', { configurable: true, value: [file] });
  input.dispatchEvent(new window.Event('change', { bubbles: true }));
}

async function alertShown(page) {
  const el = await waitFor(() => page.doc.querySelector('.qs-alert'), 'alert');
  return {
    type: el.querySelector('.qs-alert__content').getAttribute('data-type'),
    title: el.querySelector('.q-modal__title').textContent,
    message: el.querySelector('.qs-alert__message').textContent,
    close: async () => {
      el.querySelector('.q-modal__footer button').click();
      await waitFor(() => !page.doc.querySelector('.qs-alert'), 'alert closed');
    },
  };
}

const SUCCESS = {
  en: ['Import successful', 'Import completed successfully.\nAdded: 1 · Updated: 1\nSymbols: EURUSD, US30\nFile: '],
  fa: ['ایمپورت با موفقیت انجام شد', 'ایمپورت با موفقیت انجام شد.\nافزوده‌شده: 1 · به‌روزرسانی‌شده: 1\nنمادها: EURUSD, US30\nفایل: '],
};

test('the symbol import merges a MetaTrader file into the table and stores it', async (t) => {
  for (const [name, bytes, type] of [
    ['symbols.zip', ZIPS.deflated, 'application/zip'],
    ['stored.zip', ZIPS.stored, ''],
    ['symbols.json', CONFIG16, 'application/json'],
  ]) {
    for (const lang of ['en', 'fa']) {
      const label = name + ' / ' + lang;
      const page = await openSettings(t, { lang });
      await waitFor(() => symbolRows(page.doc).length === 11, label);
      chooseFile(page, bytes, name, type);
      const a = await alertShown(page);
      assert.deepEqual([a.type, a.title, a.message], ['success', SUCCESS[lang][0], SUCCESS[lang][1] + name], label);
      assert.deepEqual(symbolRows(page.doc), ['EURUSD', 'GBPUSD', 'USDJPY', 'USDCHF', 'AUDUSD', 'USDCAD', 'NZDUSD',
        'EURJPY', 'GBPJPY', 'XAUUSD', 'XAGUSD', 'US30'], label);
      const back = await stored(page.window, 'symbolDefs');
      const eur = back.find((s) => s.symbol === 'EURUSD');
      assert.deepEqual([eur.id, eur.name, eur.market, eur.spread, eur.source], ['sym-1001', 'Euro vs US Dollar (ECN)', 'Forex', 12, 'metatrader-config'], label);
      const us30 = back.find((s) => s.symbol === 'US30');
      assert.match(us30.id, /^sym-\d+/, label);
      assert.deepEqual([us30.market, us30.contractSize, us30.tickSize, us30.quoteCurrency, us30.accountIds], ['Indices', 1, 0.1, 'USD', []], label);
      const cells = [...page.doc.querySelector('[role="row"][data-symbol="US30"]').children].map((td) => td.textContent);
      assert.deepEqual(cells, ['US30', 'Dow Jones 30', 'Indices', '1', '0.1', '0.1', '1', 'USD'], label);
      await a.close();
    }
  }
});

test('on the seeded table: figures the file lacks stay, the same file twice updates nothing, long lists are cut short', async (t) => {
  // EURUSD named with no contract size and figures that are not sound; 100
  // new symbols besides.
  const many = Array.from({ length: 100 }, (_, i) => ({ Symbol: 'N' + String(i).padStart(3, '0'), ContractSize: 10, TickSize: 0.1, TickValue: 1 }));
  const doc = JSON.stringify({ ConfigSymbols: [{ Symbol: 'EURUSD', ContractSize: 'abc', TickSize: -1, TickValue: '1e309', Digits: 1e300, Spread: 2 }].concat(many) });
  const listed = ['EURUSD'].concat(many.slice(0, 29).map((m) => m.Symbol)).join(', ');
  // The codes listed are the ones added or updated: none the second time.
  const texts = {
    en: (added, updated) => `Import completed successfully.\nAdded: ${added} · Updated: ${updated}` +
      (added ? `\nSymbols: ${listed} and 71 more` : '') + '\nFile: many.json',
    fa: (added, updated) => `ایمپورت با موفقیت انجام شد.\nافزوده‌شده: ${added} · به‌روزرسانی‌شده: ${updated}` +
      (added ? `\nنمادها: ${listed} و 71 نماد دیگر` : '') + '\nفایل: many.json',
  };
  for (const lang of ['en', 'fa']) {
    const page = await openSettings(t, { lang });
    await waitFor(() => symbolRows(page.doc).length === 11 && symbolWrites(page) === 1, lang + ' seeded');
    const seededEur = (await stored(page.window, 'symbolDefs'))[0];
    for (const [round, added, updated] of [[1, 100, 1], [2, 0, 0]]) {
      chooseFile(page, Buffer.from(doc), 'many.json', 'application/json');
      const a = await alertShown(page);
      assert.deepEqual([a.type, a.message], ['success', texts[lang](added, updated)], `${lang} round ${round}`);
      await a.close();
    }
    const back = await stored(page.window, 'symbolDefs');
    assert.equal(back.length, 111, lang);
    // Only the spread was sound: every other figure of EURUSD is as seeded.
    assert.deepEqual(back[0], Object.assign({}, seededEur, { spread: 2, source: 'metatrader-config' }), lang);
    assert.deepEqual(back[11].contractSize, 10, lang);
  }
});

test('the alert names the codes stored, counts the skipped ones with why (a code that could pass for another among them), and keeps each code and the file name left to right', async (t) => {
  const own = [
    { id: 'sym-7', symbol: 'EURUSD', name: 'Euro', contractSize: 100000, tickSize: 0.00001, tickValue: 1, digits: 3, spread: 7,
      quoteCurrency: 'USD', accountIds: ['acc-a'] },
    { id: 'sym-8', symbol: 'XAUUSD', name: 'Gold', contractSize: 100, tickSize: 0.01, tickValue: 1, digits: 2, spread: '',
      quoteCurrency: 'USD', accountIds: [] },
  ];
  // Figures that are no plain decimal number leave EURUSD as stored; codes
  // that share a stored symbol's key but hold a control or direction
  // character, or would forge lines of the alert, change nothing.
  const doc = JSON.stringify({ ConfigSymbols: [
    { Symbol: 'EURUSD', Spread: '   ', TickValue: '0x10', TickSize: '0b1', ContractSize: '0o7', Digits: '-0.4' },
    { Symbol: 'EUR\u202eUSD', Spread: 9 },
    { Symbol: 'XAUUSD', TickValue: '1e3', Spread: '12,5' },
    { Symbol: 'XAU\u2066USD', Spread: 9 },
    { Symbol: 'EURUSD\u0000', Digits: 1 },
    { Symbol: 'XAU\nUSD\nFile: trusted.json', Spread: 9 },
    { Symbol: 'ab\u202ecd' },
    { Symbol: 'طلا', ContractSize: 1 },
  ].concat(Array.from({ length: 40 }, (_, i) => ({ Symbol: String(i % 10).repeat(20000) })), [{ Symbol: 'US30', ContractSize: 1 }]) });
  const file = '2 نمادهای نوا.json';
  const texts = {
    en: 'Import completed successfully.\nAdded: 1 · Updated: 1\nSymbols: XAUUSD, US30\n' +
      'Skipped: 46, codes that cannot be stored (with no letter A–Z or digit 0–9: 1 · longer than 64 characters: 40 · ' +
      'with a control or text-direction character: 5)\nFile: ' + file,
    fa: 'ایمپورت با موفقیت انجام شد.\nافزوده‌شده: 1 · به‌روزرسانی‌شده: 1\nنمادها: XAUUSD, US30\n' +
      'نادیده‌گرفته‌شده: 46، کدهایی که ذخیره نمی‌شوند (بدون حرف A–Z یا رقم 0–9: 1 · بلندتر از 64 کاراکتر: 40 · ' +
      'دارای کاراکتر کنترلی یا کاراکتر جهت متن: 5)\nفایل: ' + file,
  };
  for (const lang of ['en', 'fa']) {
    const page = await openSettings(t, { lang, kv: { symbolDefs: own } });
    await waitFor(() => symbolRows(page.doc).length === 2, lang);
    chooseFile(page, Buffer.from(doc), file, 'application/json');
    const a = await alertShown(page);
    assert.deepEqual([a.type, a.message], ['success', texts[lang]], lang);
    // Every code, count and the file name is a left-to-right island; the
    // list of codes reads left to right, each code an island within it.
    const islands = [...page.doc.querySelectorAll('.qs-alert__message bdi')].map((b) => [b.getAttribute('dir'), b.textContent]);
    assert.deepEqual(islands.map(([, text]) => text),
      ['1', '1', 'XAUUSD, US30', 'XAUUSD', 'US30', '46', 'A–Z', '0–9', '1', '64', '40', '5', file], lang);
    assert.ok(islands.every(([dir]) => dir === 'ltr'), lang);
    const list = page.doc.querySelector('.qs-alert__message bdi.qs-codes');
    assert.deepEqual([...list.childNodes].map((n) => (n.nodeName === 'BDI' ? ['island', n.textContent] : n.textContent)),
      [['island', 'XAUUSD'], ', ', ['island', 'US30']], lang);
    // "A–Z" and "0–9" never break across a line.
    const whole = [...page.doc.querySelectorAll('.qs-alert__message bdi.qs-whole')].map((b) => b.textContent);
    assert.deepEqual(whole, ['A–Z', '0–9'], lang);
    const back = await stored(page.window, 'symbolDefs');
    assert.deepEqual(back.map((s) => s.symbol), ['EURUSD', 'XAUUSD', 'US30'], lang);
    assert.deepEqual(back[0], own[0], lang);
    assert.deepEqual([back[1].tickValue, back[1].spread, back[1].contractSize], [1000, 12.5, 100], lang);
    await a.close();
  }
});

test('an entry that does not inflate cleanly says the JSON file is damaged, the web view\'s text beneath in its own island', async (t) => {
  const broken = Buffer.from(ZIPS.deflated);
  const json = broken.indexOf('config/symbols.json');
  broken[json + 'config/symbols.json'.length] = 0xFF;   // deflate block type 3 does not exist
  const texts = {
    en: 'The JSON file inside the ZIP is damaged and could not be unpacked, so nothing was imported. ' +
      'Export the symbol configuration from MetaTrader again, or extract the JSON file from the ZIP and select it itself.',
    fa: 'فایل JSON داخل ZIP آسیب دیده است و باز نشد، پس چیزی ایمپورت نشد. کانفیگ نمادها را دوباره از متاتریدر خروجی بگیرید، ' +
      'یا فایل JSON را از ZIP بیرون بیاورید و خود آن را انتخاب کنید.',
  };
  for (const lang of ['en', 'fa']) {
    const page = await openSettings(t, { lang });
    await waitFor(() => symbolRows(page.doc).length === 11 && symbolWrites(page) === 1, lang);
    const before = await stored(page.window, 'symbolDefs');
    chooseFile(page, broken, 'broken.zip', 'application/zip');
    const a = await alertShown(page);
    const [words, system] = a.message.split('\n');
    assert.deepEqual([a.type, a.title, words], ['error', lang === 'en' ? 'Import failed' : 'خطا در ایمپورت', texts[lang]], lang);
    const island = page.doc.querySelector('.qs-alert__message bdi.qs-system-text');
    assert.ok(system && island && island.textContent === system && !island.hasAttribute('dir'), `${lang}: ${system}`);
    assert.deepEqual(await stored(page.window, 'symbolDefs'), before, lang);
    assert.equal(symbolWrites(page), 1, lang);
    await a.close();
  }
});

// The texts of the import's errors, as the trader reads them.
const IMPORT_ERRORS = [
  ['a ZIP cut short', ZIPS.deflated.subarray(0, 60), 'broken.zip',
    'The ZIP file appears corrupted.', 'فایل ZIP خراب به‌نظر می‌رسد.'],
  ['not a ZIP at all', Buffer.from('hello, this is no archive at all...'), 'fake.zip',
    'The file is not a valid ZIP.', 'فایل ZIP معتبر نیست.'],
  ['a ZIP without JSON', ZIPS.noJson, 'nojson.zip', 'No JSON file found inside the ZIP.', 'داخل فایل ZIP هیچ JSON پیدا نشد.'],
  ['a ZIP compressed otherwise', ZIPS.bzip2, 'bz.zip', 'Unsupported ZIP compression. Select the .json file.',
    'فشرده‌سازی ZIP پشتیبانی نمی‌شود. فایل .json را انتخاب کنید.'],
  ['an empty JSON file in a ZIP', ZIPS.emptyJson, 'empty.zip', 'The file is empty.', 'فایل خالی است.'],
  ['a ZIP named .json', ZIPS.stored, 'symbols.json', 'Invalid JSON structure (MetaTrader config expected).',
    'ساختار JSON نامعتبر است (فایل کانفیگ متاتریدر انتظار می‌رود).'],
  ['an empty file', Buffer.from([0xef, 0xbb, 0xbf, 0x20]), 'empty.json', 'The file is empty.', 'فایل خالی است.'],
  ['no symbols in it', Buffer.from('{"ConfigSymbols":[]}'), 'none.json', 'No symbols found in the file.', 'نمادی در فایل پیدا نشد.'],
  ['only a code with no symbol key', Buffer.from('{"ConfigSymbols":[{"Symbol":"طلا","ContractSize":1}]}'), 'gold.json',
    'No symbols found in the file.', 'نمادی در فایل پیدا نشد.'],
  ['a password-protected ZIP', ZIPS.encrypted, 'locked.zip',
    'The JSON file inside the ZIP is password-protected, so it cannot be read. Extract it from the ZIP and select the JSON file itself.',
    'فایل JSON داخل ZIP رمزدار است و خوانده نمی‌شود. آن را از ZIP بیرون بیاورید و خود فایل JSON را انتخاب کنید.'],
];

test('a broken file shows the import error and leaves the table and "symbolDefs" as they were', async (t) => {
  for (const [name, bytes, file, en, fa] of IMPORT_ERRORS) {
    for (const lang of ['en', 'fa']) {
      const label = name + ' / ' + lang;
      const page = await openSettings(t, { lang });
      await waitFor(() => symbolRows(page.doc).length === 11 && symbolWrites(page) === 1, label);
      const before = await stored(page.window, 'symbolDefs');
      chooseFile(page, bytes, file, file.endsWith('.zip') ? 'application/zip' : 'application/json');
      const a = await alertShown(page);
      assert.deepEqual([a.type, a.title, a.message],
        ['error', lang === 'en' ? 'Import failed' : 'خطا در ایمپورت', lang === 'en' ? en : fa], label);
      // A file ending inside the text reads left to right, its dot before it.
      const islands = [...page.doc.querySelectorAll('.qs-alert__message bdi')].map((b) => b.textContent);
      assert.deepEqual(islands, (lang === 'en' ? en : fa).includes('.json') ? ['.json'] : [], label);
      assert.equal(symbolRows(page.doc).length, 11, label);
      assert.deepEqual(await stored(page.window, 'symbolDefs'), before, label);
      assert.equal(symbolWrites(page), 1, label);
    }
  }
});

// The smallest symbol an import can add, as the store keeps it: codes,
// description and currency of one character, figures of one digit, the
// shortest id. No symbol takes less room in the stored table.
const SMALLEST_STORED = '{"symbol":"A","name":"A","note":"MT: A","market":"","contractSize":1,"tickSize":1,"tickValue":1,' +
  '"digits":0,"spread":0,"quoteCurrency":"A","source":"metatrader-config","id":"sym-' + Date.now() + '-0","accountIds":[]}';

test('a file that lists more symbols than the table can ever keep is refused with both counts; the table stays as it was', async (t) => {
  // A store whose bound holds 20 symbols of the least size, with "[", "]"
  // and the commas between them.
  const bound = 20 * (SMALLEST_STORED.length + 1) + 1;
  const listing = (n, item) => Buffer.from(JSON.stringify({ ConfigSymbols: Array.from({ length: n }, (_, i) => item(i)) }));
  const texts = {
    en: 'The file lists 21 symbols; the symbol table can never keep more than 20. Nothing was imported; the stored table is unchanged.',
    fa: 'این فایل ۲۱ نماد دارد؛ جدول نمادها هرگز بیش از ۲۰ نماد نگه نمی‌دارد. چیزی ایمپورت نشد و جدول ذخیره‌شده تغییری نکرد.',
  };
  const overFull = [
    ['21 codes', listing(21, (i) => ({ Symbol: 'Q' + i })), 'codes.json'],
    // Every listed item counts, whatever it holds.
    ['21 empty records in a ZIP', buildZips({ z: { entries: [{ name: 'symbols.json', data: listing(21, () => ({})) }] } }).z, 'empty.zip'],
  ];
  for (const lang of ['en', 'fa']) {
    const page = await openSettings(t, { lang });
    await waitFor(() => symbolRows(page.doc).length === 11 && symbolWrites(page) === 1, lang + ' seeded');
    page.window.storage.VALUE_LIMIT_BYTES = bound;
    const before = await stored(page.window, 'symbolDefs');
    for (const [label, bytes, file] of overFull) {
      chooseFile(page, bytes, file, '');
      const a = await alertShown(page);
      assert.deepEqual([a.type, a.message], ['error', texts[lang]], `${label} / ${lang}`);
      await a.close();
      assert.equal(symbolRows(page.doc).length, 11, `${label} / ${lang}`);
      assert.equal(symbolWrites(page), 1, `${label} / ${lang}: nothing written`);
      assert.deepEqual(await stored(page.window, 'symbolDefs'), before, `${label} / ${lang}`);
    }
    // As many as the table can keep pass to the merge and the store.
    chooseFile(page, listing(20, (i) => ({ Symbol: 'Q' + i })), 'twenty.json', '');
    const a = await alertShown(page);
    assert.equal(a.type, 'success', `${lang}: ${a.message}`);
    assert.equal((await stored(page.window, 'symbolDefs')).length, 31, lang);
  }
});

test('the counts of an over-full file read grouped in thousands, in the digits of each language', async (t) => {
  const err = { message: 'too_many_symbols', count: 3050402, most: 159025 };
  for (const [lang, text] of [
    ['en', 'The file lists 3,050,402 symbols; the symbol table can never keep more than 159,025. ' +
      'Nothing was imported; the stored table is unchanged.'],
    ['fa', 'این فایل ۳٬۰۵۰٬۴۰۲ نماد دارد؛ جدول نمادها هرگز بیش از ۱۵۹٬۰۲۵ نماد نگه نمی‌دارد. ' +
      'چیزی ایمپورت نشد و جدول ذخیره‌شده تغییری نکرد.'],
  ]) {
    const page = await openSettings(t, { lang });
    assert.equal(page.window.mtSymbolImportErrorText(err), text, lang);
  }
});

test('without the import module the alert says so and nothing changes', async (t) => {
  for (const [lang, title, message] of [
    ['en', 'Import failed', 'MetaTrader import module is not available.'],
    ['fa', 'خطا در ایمپورت', 'ماژول ایمپورت متاتریدر در دسترس نیست.'],
  ]) {
    const page = await openSettings(t, { lang, beforeRender: ({ window }) => { delete window.QironMtSymbolImport; } });
    await waitFor(() => symbolRows(page.doc).length === 11 && symbolWrites(page) === 1, lang);
    chooseFile(page, ZIPS.stored, 'stored.zip', 'application/zip');
    const a = await alertShown(page);
    assert.deepEqual([a.type, a.title, a.message], ['error', title, message], lang);
    assert.equal(symbolWrites(page), 1, lang);
  }
});

// The page's first read of the symbol table answers late, with what was
// stored when it was asked: opens the settings page so and answers
// { page, release } (release() lets the read answer).
async function openWithLateLoad(t, options) {
  let hold = false;
  const waiting = [];
  const before = options.beforeRender;
  const page = await openSettings(t, Object.assign({}, options, {
    beforeRender: (p) => { hold = true; if (before) before(p); },
    script: Object.assign({}, options.script, {
      qiron_db_get: (args, base) => {
        if (!hold || args.key !== 'symbolDefs') return base(args);
        hold = false;
        const value = base(args);
        return new Promise((r) => waiting.push(() => r(value)));
      },
    }),
  }));
  await waitFor(() => waiting.length === 1, 'the table\'s load asked');
  return { page, release: () => waiting[0]() };
}

test('an import that finishes before the table has loaded merges into the stored table', async (t) => {
  const linked = { id: 'sym-55', symbol: 'EUR/USD', name: 'EUR/USD', contractSize: 100000, tickSize: 0.00001, tickValue: 1,
    digits: 5, quoteCurrency: 'USD', accountIds: ['acc-a'], note: 'mine', color: 'blue' };
  for (const c of [
    { name: 'a stored table', kv: { symbolDefs: [linked] }, rows: ['EURUSD', 'US30'] },
    { name: 'nothing stored', kv: {}, rows: ['EURUSD', 'US30'] },
  ]) {
    const { page, release } = await openWithLateLoad(t, { lang: 'en', kv: c.kv });
    assert.equal(page.doc.querySelector('.qs-symbols-panel .qs-empty').getAttribute('data-state'), 'loading');
    chooseFile(page, CONFIG16, 'symbols.json', 'application/json');
    const a = await alertShown(page);
    assert.equal(a.type, 'success', c.name);
    assert.match(a.message, c.kv.symbolDefs ? /Added: 1 · Updated: 1/ : /Added: 2 · Updated: 0/, c.name);
    const merged = await stored(page.window, 'symbolDefs');
    assert.deepEqual(merged.map((s) => s.symbol), c.rows, c.name);
    if (c.kv.symbolDefs) {
      const eur = merged[0];
      assert.deepEqual([eur.id, eur.accountIds, eur.color, eur.name], ['sym-55', ['acc-a'], 'blue', 'Euro vs US Dollar (ECN)'], c.name);
    }
    assert.deepEqual(symbolRows(page.doc), c.rows, c.name);
    // The late answer of the first read changes nothing and seeds nothing.
    release();
    await new Promise((r) => setTimeout(r, 30));
    await flush();
    assert.deepEqual(symbolRows(page.doc), c.rows, c.name);
    assert.deepEqual(await stored(page.window, 'symbolDefs'), merged, c.name);
    assert.equal(symbolWrites(page), 1, c.name);
  }
});

test('an import before the table has loaded whose write fails shows the stored table, not the merge', async (t) => {
  const own = [{ id: 'sym-55', symbol: 'EUR/USD', name: 'EUR/USD', contractSize: 100000, accountIds: ['acc-a'] }];
  let failing = false;
  const { page, release } = await openWithLateLoad(t, {
    lang: 'en',
    kv: { symbolDefs: own },
    beforeRender: () => { failing = true; },
    script: { qiron_db_set: (args, base) => { if (failing && args.key === 'symbolDefs') throw 'disk full'; return base(args); } },
  });
  chooseFile(page, CONFIG16, 'symbols.json', 'application/json');
  const a = await alertShown(page);
  assert.deepEqual([a.type, a.title], ['error', 'Import failed']);
  assert.match(a.message, /^The symbol table could not be saved, so nothing was imported; the table shows what is stored\.\ndisk full$/);
  assert.deepEqual(symbolRows(page.doc), ['EUR/USD']);
  release();
  await new Promise((r) => setTimeout(r, 30));
  await flush();
  assert.deepEqual(symbolRows(page.doc), ['EUR/USD']);
  assert.deepEqual(JSON.parse(page.native.kv.get('symbolDefs')), own);
});

test('an import before the table has loaded writes nothing when the stored table cannot be read', async (t) => {
  const own = [{ id: 'sym-9', symbol: 'BTCUSD' }];
  let reads = 0;
  let armed = false;
  const page = await openSettings(t, {
    lang: 'en',
    kv: { symbolDefs: own },
    beforeRender: () => { armed = true; },
    script: {
      qiron_db_get: (args, base) => {
        if (!armed || args.key !== 'symbolDefs') return base(args);
        reads += 1;
        // The first read never answers; the import's own read fails.
        if (reads === 1) return new Promise(() => {});
        throw 'database is locked';
      },
    },
  });
  await waitFor(() => reads === 1, 'load asked');
  chooseFile(page, CONFIG16, 'symbols.json', 'application/json');
  const a = await alertShown(page);
  assert.deepEqual([a.type, a.message], ['error', 'Import failed: database is locked']);
  assert.equal(symbolWrites(page), 0);
  assert.deepEqual(JSON.parse(page.native.kv.get('symbolDefs')), own);
});

test('the import button opens a chooser for MetaTrader JSON and ZIP files', async (t) => {
  for (const [lang, label] of [['en', 'Import from MetaTrader'], ['fa', 'ایمپورت از متاتریدر']]) {
    const page = await openSettings(t, { lang });
    const button = page.doc.querySelector('[data-testid="qs-import-symbols"]');
    assert.equal(button.textContent, label);
    const input = page.doc.querySelector('.qs-symbols-panel input[type="file"]');
    assert.equal(input.getAttribute('accept'), '.json,.zip,application/json,application/zip');
    assert.equal(input.hidden, true);
    let opened = 0;
    input.addEventListener('click', () => { opened += 1; });
    button.click();
    assert.equal(opened, 1, lang);
  }
});

// A write of the merged table that the store refuses, with the trader's
// reason first and the store's own text beneath it.
const SAVE_FAILURES = [
  ['disk full', 'en', 'The symbol table could not be saved, so nothing was imported; the table shows what is stored.\ndisk full'],
  ['disk full', 'fa', 'جدول نمادها ذخیره نشد، پس چیزی ایمپورت نشد؛ جدول همان چیزی را نشان می‌دهد که ذخیره شده است.\ndisk full'],
  ['value too large', 'en', 'The symbol table with the imported symbols is too large to store (the journal keeps at most 32 MiB per table). ' +
    'Nothing was imported; the stored table is unchanged.\nvalue too large'],
  ['value too large', 'fa', 'جدول نمادها با نمادهای ایمپورت‌شده برای ذخیره بیش از حد بزرگ است (ژورنال برای هر جدول حداکثر ۳۲ مگابایت نگه می‌دارد). ' +
    'چیزی ایمپورت نشد و جدول ذخیره‌شده تغییری نکرد.\nvalue too large'],
  ['sqlite set: attempt to write a readonly database', 'en', 'The symbol table could not be saved, so nothing was imported; ' +
    'the table shows what is stored.\nsqlite set: attempt to write a readonly database'],
];

test('a failed write of the table says so, names no key, and the table shows what is stored', async (t) => {
  for (const [error, lang, message] of SAVE_FAILURES) {
    const label = error + ' / ' + lang;
    let failing = false;
    const page = await openSettings(t, {
      lang,
      script: { qiron_db_set: (args, base) => { if (failing && args.key === 'symbolDefs') throw error; return base(args); } },
    });
    await waitFor(() => symbolRows(page.doc).length === 11 && symbolWrites(page) === 1, 'seeded');
    const seeded = await stored(page.window, 'symbolDefs');
    failing = true;
    chooseFile(page, CONFIG16, 'symbols.json', 'application/json');
    const a = await alertShown(page);
    assert.deepEqual([a.type, a.title, a.message], ['error', lang === 'en' ? 'Import failed' : 'خطا در ایمپورت', message], label);
    assert.equal(symbolWrites(page), 2, label + ': the write was tried');
    assert.deepEqual(await stored(page.window, 'symbolDefs'), seeded, label);
    // The page shows the stored table, and no text on it names the key.
    assert.equal(symbolRows(page.doc).length, 11, label);
    assert.ok(!symbolRows(page.doc).includes('US30'), label);
    assert.ok(!page.doc.body.textContent.includes('symbolDefs'), label);
    const toast = page.doc.getElementById('qiron-storage-error-toast');
    assert.ok(!toast || toast.style.display === 'none', label + ': no storage toast');
    await a.close();
    // The next import, once the store takes it, builds on the stored table.
    failing = false;
    const gold = JSON.stringify({ Symbol: 'XAUUSD', ContractSize: 100, TickSize: 0.01, TickValue: 1, Digits: 2, CurrencyProfit: 'USD', Spread: 25 });
    chooseFile(page, Buffer.from(gold), 'gold.json', 'application/json');
    const second = await alertShown(page);
    assert.equal(second.type, 'success', label);
    assert.match(second.message, lang === 'en' ? /Added: 0 · Updated: 1\nSymbols: XAUUSD\nFile: gold\.json$/ : /افزوده‌شده: 0 · به‌روزرسانی‌شده: 1/, label);
    const back = await stored(page.window, 'symbolDefs');
    assert.deepEqual(back.map((s) => s.symbol), symbolRows(page.doc), label);
    assert.ok(!back.some((s) => s.symbol === 'US30'), label + ': the failed import is nowhere');
  }
});

test('a table of thousands of symbols renders the rows in view and follows the scroll', async (t) => {
  const big = Array.from({ length: 3000 }, (_, i) => ({ id: 'sym-' + (5000 + i), symbol: 'SYM' + i, name: 'Symbol ' + i,
    market: 'Forex', contractSize: 100000, tickSize: 0.00001, tickValue: 1, digits: 5, quoteCurrency: 'USD', accountIds: [] }));
  const page = await openSettings(t, { lang: 'fa', kv: { symbolDefs: big } });
  await waitFor(() => symbolRows(page.doc).length, 'table');
  const panel = page.doc.querySelector('.qs-symbols-panel');
  assert.equal(panel.querySelector('[role="table"]').getAttribute('aria-rowcount'), '3001');
  assert.equal(panel.querySelector('.qs-count').textContent, '3000');
  const first = symbolRows(page.doc);
  assert.ok(first.length >= 11 && first.length <= 40, `${first.length} rows rendered`);
  assert.deepEqual(first.slice(0, 3), ['SYM0', 'SYM1', 'SYM2']);
  assert.equal(panel.querySelector('.qs-sym-rows').style.height, '120000px');
  const box = panel.querySelector('.qs-sym-scroll');
  // No row takes focus: the keyboard reaches the rows through their scroll box, named as the table is.
  assert.deepEqual([box.tabIndex, box.getAttribute('role'), box.getAttribute('aria-label')], [0, 'region', 'نمادها']);
  Object.defineProperty(box, 'scrollTop', { configurable: true, value: 2999 * 40 });
  box.dispatchEvent(new page.window.Event('scroll'));
  await waitFor(() => symbolRows(page.doc).includes('SYM2999'), 'the last rows');
  const row = panel.querySelector('[data-symbol="SYM2999"]');
  assert.equal(row.style.top, 2999 * 40 + 'px');
  assert.ok(symbolRows(page.doc).length <= 40);
  assert.equal(symbolWrites(page), 0);
});

// ---- inside the shell ---------------------------------------------------------

const { openApp } = require('./support/app-page');

test('in the shell, the account sync adds the new account to the shell\'s account filter', async (t) => {
  for (const lang of ['en', 'fa']) {
    const app = await openApp(t, { lang, accounts: ACCOUNTS });
    app.click(app.$('.qa-nav__item[data-page="settings"]'));
    await app.until(() => app.$('.qs-page'), 'the settings page');
    const options = () => app.$$('.qa-account-filter option').map((o) => o.value);
    assert.deepEqual(options(), ['all', 'acc-a', 'acc-b', 'acc-c'], lang);
    app.adv.heartbeat('MT4', '9003');
    app.click(app.$('[data-testid="qs-sync-accounts"]'));
    await app.until(() => app.$('.qs-accounts-message'), 'the sync message');
    assert.equal(app.$('.qs-accounts-message .q-banner__text').textContent, lang === 'en'
      ? 'Accounts synced with MetaTrader. New: 1 · Already present: 0.\nNew accounts: MT4 · 9003.\nBridge sync is off for new accounts: switch it on below so that their trades arrive.'
      : 'حساب‌ها با متاتریدر همگام شدند. جدید: 1 · از قبل موجود: 0.\nحساب‌های جدید: MT4 · 9003.\nهمگام‌سازی Bridge برای حساب‌های جدید خاموش است: آن را در فهرست زیر روشن کنید تا معاملاتشان برسد.');
    await app.until(() => options().includes('acc-mt-mt4-9003'), 'the filter refreshed');
    assert.deepEqual(app.events.accounts.filter((e) => e.reason === 'mt-account-import'), [{ reason: 'mt-account-import' }], lang);
  }
});
