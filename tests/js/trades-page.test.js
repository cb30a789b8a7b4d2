// The trades page in the whole page, driven like a trader drives it: the
// import menu's manual synchronisation over a real inbox folder that the test
// advisor writes, the auto-sync dialog, the import account dialog, the banner,
// the common import finish and the trade list. The native store is scripted;
// every page module is the real one.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { openApp } = require('./support/app-page');
const { deal } = require('../advisor/advisor');
const { plain } = require('./support/page');
const { picturedJournal } = require('./support/pictured-journal');

const LOGIN = '5001';
const L = { account: LOGIN, platform: 'MT5', server: 'Demo-Server', mode: 'demo' };

const account = (id, name, accountNumber, extra = {}) =>
  Object.assign({ id, name, accountNumber, broker: 'Demo-Server', initialBalance: 10000, maxRiskPercent: 1 }, extra);

// One closing deal of a position of the live login (or, with login null, a
// row without a login, which goes to the chosen account).
function closedDeal(position, o = {}, login = LOGIN) {
  const who = login ? Object.assign({}, L, { account: login }) : {};
  return deal(Object.assign(who, {
    ticket: position, position, entryTime: '2024.03.04 10:00:00', exitTime: '2024.03.04 11:00:00',
    entryPrice: 1.1, exitPrice: 1.101, sl: 1.095, tp: 1.11, volume: 1, profit: 100,
  }, o));
}

const bridgeId = (position) => `mt-ea-MT5-${LOGIN}-p-${position}`;

// The journal row the bridge made of an open position earlier.
function openJournalRow(position, accountId) {
  return {
    id: bridgeId(position), accountId, source: 'mt-ea', status: 'open', position: String(position), ticket: String(position),
    mtLogin: LOGIN, mtPlatform: 'MT5', symbol: 'EURUSD', type: 'Buy', entryTime: '2024-03-04T10:00:00',
    exitTime: '', entryPrice: '1.1', sl: '1.095', tp: '1.11', volume: '1', profit: '3.5', modelVersion: 3,
  };
}

const EN = 'en';
const FA = 'fa';

async function syncNow(app) {
  await app.openMenu();
  const label = app.window.getAppLang() === 'en' ? 'Sync from MetaTrader (Bridge EA)' : 'همگام‌سازی از متاتریدر (Bridge EA)';
  app.click(app.byText(label));
  return app.settledBanner('the synchronisation banner');
}

async function openAutoSync(app) {
  await app.openMenu();
  const label = app.window.getAppLang() === 'en' ? 'Auto-sync settings (account + interval)' : 'تنظیمات همگام‌سازی خودکار (حساب + بازه)';
  app.click(app.byText(label));
  return app.until(() => app.$('.qt-autosync-dialog'), 'the auto-sync dialog');
}

function prefs(app) {
  return JSON.parse(app.native.kv.get('appPrefs') || '{}');
}

function storedTrades(app) {
  return app.native.trades;
}

// An openApp `before` that records the page's live intervals by their delay
// in the map `intervals`; they run as before.
function recordIntervals(intervals) {
  return (w) => {
    const set = w.setInterval.bind(w);
    const clear = w.clearInterval.bind(w);
    w.setInterval = (fn, ms, ...a) => { const id = set(fn, ms, ...a); intervals.set(id, ms); return id; };
    w.clearInterval = (id) => { intervals.delete(id); clear(id); };
  };
}

test('with no import account chosen, the manual synchronisation uses the first account of the reloaded list and selects it', async (t) => {
  const cases = [
    // [accounts, account chosen in the import account dialog first, the account that receives the row]
    [null, 'acc-a'],
    ['acc-b', 'acc-b'],
  ];
  // Rows reach only accounts whose Bridge sync is on.
  const accounts = [account('acc-a', 'First', '9001', { mtBridgeSyncEnabled: true }),
    account('acc-b', 'Second', '9002', { mtBridgeSyncEnabled: true })];
  for (const [chosen, target] of cases) {
    const app = await openApp(t, { lang: EN, accounts });
    app.adv.writeRaw('closed-trades.jsonl', JSON.stringify(closedDeal(77001, {}, null)) + '\n');
    if (chosen) {
      app.click(app.$('[data-testid="qt-import-account-change"]'));
      await app.until(() => app.$('.qt-import-dialog'));
      app.type(app.$('[data-testid="qt-import-account"]'), chosen);
      app.click(app.$('[data-testid="qt-import-account-ok"]'));
      await app.until(() => !app.$('.qt-import-dialog'));
    }
    const banner = await syncNow(app);
    assert.equal(banner.type, 'ok', banner.text);
    assert.deepEqual(storedTrades(app).map((x) => [x.position, x.accountId]), [['77001', target]], String(chosen));
    const name = accounts.find((a) => a.id === target).name;
    assert.equal(app.$('.qt-import-account strong').textContent, name, String(chosen));
    assert.equal(app.mounted().cur.importAccountId, target);
    if (!chosen) assert.ok(app.events.accounts.some((e) => e.reason === 'reloadAccountsList'), 'the shell filter was asked to refresh');
  }
});

test('a result with changed and new trades keeps both; only changed trades give "No new trades. Updated open: N. Skipped: M."', async (t) => {
  const acc = account('acc-1', 'Live', LOGIN, { mtBridgeSyncEnabled: true });
  const cases = [
    // [language, positions in the deal file, expected banner, positions expected closed, positions expected new]
    [EN, [61001, 61002], 'MT Bridge: added 1 trade(s). Skipped 1 duplicate(s).', ['61001'], ['61002']],
    [FA, [61001, 61002], 'Bridge متاتریدر: 1 معامله اضافه شد. تکراری: 1.', ['61001'], ['61002']],
    [EN, [61001], 'No new trades. Updated open: 1. Skipped: 1.', ['61001'], []],
    [FA, [61001], 'معامله جدید نبود. به‌روزرسانی باز: 1. تکراری: 1.', ['61001'], []],
  ];
  for (const [lang, positions, message, closed, added] of cases) {
    const app = await openApp(t, { lang, accounts: [acc], trades: [openJournalRow(61001, 'acc-1')] });
    app.adv.heartbeat('MT5', LOGIN);
    app.adv.writeDeals('MT5', LOGIN, positions.map((p) => closedDeal(p)));
    const banner = await syncNow(app);
    assert.deepEqual([banner.type, banner.text], ['ok', message], lang + ' ' + positions);
    const rows = storedTrades(app);
    assert.deepEqual(rows.filter((r) => r.status === 'closed').map((r) => r.position).sort(), closed.concat(added).sort());
    const changed = rows.find((r) => r.id === bridgeId(61001));
    assert.equal(changed.status, 'closed');
    assert.equal(changed.exitTime.slice(0, 16), '2024-03-04T11:00');
    assert.deepEqual(rows.filter((r) => r.id !== bridgeId(61001)).map((r) => r.position), added);
    // The page shows what the journal holds.
    assert.equal(app.$('[data-testid="qt-count"]').getAttribute('data-count'), String(rows.length));
  }
});

test('an empty inbox names the inbox folder, or "Common\\Files\\QIRON" when the path is unknown', async (t) => {
  const cases = [
    [EN, ['qiron_mt_ea_inbox_path'], 'No EA file found. Install QIRON_Bridge on MetaTrader. Expected folder:\nCommon\\Files\\QIRON'],
    [FA, ['qiron_mt_ea_inbox_path'], 'فایل EA پیدا نشد. اکسپرت QIRON_Bridge را روی متاتریدر نصب کنید.\nپوشه‌ی مورد انتظار:\nCommon\\Files\\QIRON'],
    [EN, [], 'No EA file found. Install QIRON_Bridge on MetaTrader. Expected folder:\n{inbox}'],
  ];
  for (const [lang, unavailable, message] of cases) {
    const app = await openApp(t, { lang, unavailable, accounts: [account('acc-1', 'Live', LOGIN)] });
    const banner = await syncNow(app);
    assert.deepEqual([banner.type, banner.text], ['error', message.replace('{inbox}', app.inbox.inbox)], lang + ' ' + unavailable);
    assert.equal(storedTrades(app).length, 0);
  }
});

test('inbox files that are all blank say the advisor runs but has no closed trades yet', async (t) => {
  for (const [lang, message] of [
    [EN, 'The Bridge EA is running but no closed trades are in its history window yet (see InpHistoryDays in the EA).'],
    [FA, 'اکسپرت Bridge فعال است ولی هنوز معامله بسته‌شده‌ای در بازه‌ی تاریخچه‌ی آن نیست (ورودی InpHistoryDays در EA).'],
  ]) {
    const app = await openApp(t, { lang, accounts: [account('acc-1', 'Live', LOGIN, { mtBridgeSyncEnabled: true })] });
    app.adv.heartbeat('MT5', LOGIN);
    app.adv.writeRaw(`MT5_${LOGIN}.jsonl`, '  \r\n\r\n');
    const banner = await syncNow(app);
    assert.deepEqual([banner.type, banner.text], ['ok', message], lang);
  }
});

test('after a manual import of new trades the automatic synchronisation takes the target account, its switch and minutes unchanged', async (t) => {
  const cases = [
    [{ mtEaAutoSync: false, mtEaAutoSyncMinutes: 12, mtEaAutoSyncAccountId: 'acc-old', weekStartsOn: 6 }, false, 12],
    [{ mtEaAutoSync: true, mtEaAutoSyncMinutes: 1.5, mtEaAutoSyncAccountId: '' }, true, 1.5],
    [{}, false, 5],
  ];
  for (const [stored, enabled, minutes] of cases) {
    const app = await openApp(t, {
      lang: EN, prefs: stored,
      accounts: [account('acc-1', 'Live', LOGIN, { mtBridgeSyncEnabled: true }), account('acc-old', 'Old', '1')],
    });
    app.adv.heartbeat('MT5', LOGIN);
    app.adv.writeDeals('MT5', LOGIN, [closedDeal(62001)]);
    const banner = await syncNow(app);
    assert.equal(banner.type, 'ok', banner.text);
    const p = prefs(app);
    assert.deepEqual([p.mtEaAutoSync, p.mtEaAutoSyncMinutes, p.mtEaAutoSyncAccountId], [enabled, minutes, 'acc-1'], JSON.stringify(stored));
    if (stored.weekStartsOn !== undefined) assert.equal(p.weekStartsOn, stored.weekStartsOn, 'other owners\' fields stay');
  }
});

test('a failed save of the import restores the list and says "Import could not be saved to storage."', async (t) => {
  for (const [lang, message] of [[EN, 'Import could not be saved to storage.'], [FA, 'ذخیره‌سازی ایمپورت در حافظه ناموفق بود.']]) {
    const before = [openJournalRow(63001, 'acc-1')];
    const app = await openApp(t, {
      lang, trades: before, accounts: [account('acc-1', 'Live', LOGIN, { mtBridgeSyncEnabled: true })],
    });
    app.adv.heartbeat('MT5', LOGIN);
    app.adv.writeDeals('MT5', LOGIN, [closedDeal(63002)]);
    app.native.script.qiron_trades_replace_all = () => { throw 'sqlite write: disk I/O error'; };
    const banner = await syncNow(app);
    assert.deepEqual([banner.type, banner.text], ['error', message], lang);
    assert.deepEqual(storedTrades(app).map((r) => r.id), [bridgeId(63001)]);
    assert.deepEqual(plain(app.mounted().cur.trades.map((r) => r.id)), [bridgeId(63001)], 'the page list is restored');
    assert.equal(app.$('[data-testid="qt-count"]').getAttribute('data-count'), '1');
    assert.ok(!app.events.trades.some((e) => e.reason === 'import-complete'), 'no completion is announced');
  }
});

test('the other outcomes of the manual synchronisation, each in both languages', async (t) => {
  const cases = [
    {
      what: 'no account can be chosen',
      accounts: [{ name: 'Broken record without id' }],
      setup() {},
      en: 'Select an account first, then run MT Bridge sync again.',
      fa: 'ابتدا حساب معاملاتی را انتخاب کنید، سپس دوباره همگام‌سازی Bridge را بزنید.',
      type: 'error',
      after(app) { assert.ok(app.$('.qt-import-dialog'), 'the import account dialog opens'); },
    },
    {
      what: 'the bridge module is missing',
      setup(app) { delete app.window.QironMtEaSync; },
      en: 'MT Bridge module not loaded.',
      fa: 'ماژول همگام‌سازی متاتریدر بارگذاری نشده است.',
      type: 'error',
    },
    {
      what: 'the synchronisation throws',
      // Nothing in the inbox makes the cycle throw; this stands in for a
      // failure of the bridge module itself.
      setup(app) { app.window.QironMtEaSync.syncFromInbox = () => Promise.reject(new Error('inbox locked')); },
      en: 'MT Bridge sync failed: inbox locked',
      fa: 'همگام‌سازی Bridge ناموفق: inbox locked',
      type: 'error',
    },
  ];
  for (const c of cases) {
    for (const lang of [EN, FA]) {
      const app = await openApp(t, { lang, accounts: c.accounts || [account('acc-1', 'Live', LOGIN)] });
      c.setup(app);
      const banner = await syncNow(app);
      assert.deepEqual([banner.type, banner.text], [c.type, c[lang]], c.what + ' ' + lang);
      assert.equal(app.$('.qt-import-button').disabled, false, 'the busy mark is cleared');
      if (c.after) c.after(app);
    }
  }
});

test('the auto-sync dialog: typed minutes, the Save rule, and what Save stores and starts or stops', async (t) => {
  const cases = [
    // [typed minutes, switch, account chosen, stored minutes, stored account, banner (en), banner (fa)]
    ['0', false, 'acc-1', 5, 'acc-1', 'Auto-sync OFF.', 'همگام‌سازی خودکار خاموش شد.'],
    ['-4', false, '', 1, 'acc-default', 'Auto-sync OFF.', 'همگام‌سازی خودکار خاموش شد.'],
    ['300', false, 'acc-1', 300, 'acc-1', 'Auto-sync OFF.', 'همگام‌سازی خودکار خاموش شد.'],
    ['', true, 'acc-1', 5, 'acc-1', 'Auto-sync ON → account «Live» every 5 min.', 'همگام‌سازی خودکار روشن ← حساب «Live» هر 5 دقیقه.'],
    ['2', true, 'acc-2', 2, 'acc-2', 'Auto-sync ON → account «حساب دمو» every 2 min.', 'همگام‌سازی خودکار روشن ← حساب «حساب دمو» هر 2 دقیقه.'],
    ['abc', false, 'acc-2', 5, 'acc-2', 'Auto-sync OFF.', 'همگام‌سازی خودکار خاموش شد.'],
  ];
  for (const [typed, on, chosen, minutes, stored, en, fa] of cases) {
    for (const lang of [EN, FA]) {
      const intervals = new Map();
      const app = await openApp(t, {
        lang, prefs: { mtEaAutoSync: !on, mtEaAutoSyncMinutes: 7, weekStartsOn: 1 },
        accounts: [account('acc-1', 'Live', LOGIN), account('acc-2', 'حساب دمو', '2')],
        before: recordIntervals(intervals),
      });
      await openAutoSync(app);
      app.type(app.$('[data-testid="qt-autosync-account"]'), chosen);
      const box = app.$('[data-testid="qt-autosync-enabled"]');
      if (box.checked !== on) app.click(box);
      app.type(app.$('[data-testid="qt-autosync-minutes"]'), typed);
      await app.until(() => app.$('[data-testid="qt-autosync-enabled"]').checked === on);
      app.click(app.$('[data-testid="qt-autosync-save"]'));
      await app.until(() => !app.$('.qt-autosync-dialog') && app.banner(), 'the dialog to close');
      const p = prefs(app);
      const label = `${typed} ${on} ${chosen} ${lang}`;
      assert.deepEqual([p.mtEaAutoSync, p.mtEaAutoSyncMinutes, p.mtEaAutoSyncAccountId], [on, minutes, stored], label);
      assert.equal(p.weekStartsOn, 1, label);
      assert.deepEqual([app.banner().type, app.banner().text], ['ok', lang === EN ? en : fa], label);
      // The name stands in an island of its own, so that «…» keep their places in either language.
      const names = [...app.banner().el.querySelectorAll('.q-banner__text bdi')].map((e) => e.textContent);
      assert.deepEqual(names, on ? [chosen === 'acc-1' ? 'Live' : 'حساب دمو'] : [], label + ' isolated name');
      // The automatic interval (5 minutes give 8 s, 2 give 120 s); the
      // bridge watch's 15 s interval may run beside it whatever the switch.
      const auto = [...intervals.values()].filter((ms) => ms !== 15000);
      assert.deepEqual(auto, on ? [minutes === 2 ? 120000 : 8000] : [], label + ' interval');
      if (on) assert.equal(app.mounted().cur.importAccountId, chosen, 'the chosen account becomes the import account');
    }
  }
});

test('Save is not possible with the switch on and no account; Cancel, × and the backdrop save nothing', async (t) => {
  const app = await openApp(t, { lang: EN, accounts: [account('acc-1', 'Live', LOGIN)], prefs: { mtEaAutoSyncMinutes: 9 } });
  await openAutoSync(app);
  const save = () => app.$('[data-testid="qt-autosync-save"]');
  assert.equal(app.$('[data-testid="qt-autosync-minutes"]').value, '9');
  assert.equal(app.$('[data-testid="qt-autosync-account"]').value, 'acc-1', 'the first account when nothing is chosen');
  for (const [account, on, disabled] of [['', true, true], ['acc-1', true, false], ['', false, false]]) {
    app.type(app.$('[data-testid="qt-autosync-account"]'), account);
    const box = app.$('[data-testid="qt-autosync-enabled"]');
    if (box.checked !== on) app.click(box);
    await app.until(() => save().disabled === disabled, `Save ${disabled ? 'disabled' : 'enabled'} for ${account || 'none'} ${on}`);
  }
  const written = app.native.calls.filter(([c, a]) => c === 'qiron_db_set' && a.key === 'appPrefs').length;
  for (const close of [
    () => app.click(app.byText('Cancel')),
    () => app.click(app.$('.qt-autosync-dialog .q-modal__close')),
    () => app.$('.q-modal-backdrop').dispatchEvent(new app.window.MouseEvent('mousedown', { bubbles: true })),
  ]) {
    close();
    await app.until(() => !app.$('.qt-autosync-dialog'), 'the dialog to close');
    await openAutoSync(app);
  }
  assert.equal(app.native.calls.filter(([c, a]) => c === 'qiron_db_set' && a.key === 'appPrefs').length, written);
});

test('the auto-sync dialog says why Save is off, in both languages; Enter in a field saves only while Save is on', async (t) => {
  for (const [lang, why] of [[EN, 'Choose a target account to switch on automatic sync.'],
    [FA, 'برای روشن کردن همگام\u200cسازی خودکار، یک حساب مقصد انتخاب کنید.']]) {
    const app = await openApp(t, { lang, accounts: [account('acc-1', 'Live', LOGIN)], prefs: { mtEaAutoSync: true, mtEaAutoSyncMinutes: 3 } });
    await openAutoSync(app);
    const written = () => app.native.calls.filter(([c, a]) => c === 'qiron_db_set' && a.key === 'appPrefs').length;
    const before = written();
    const enter = (el) => el.dispatchEvent(new app.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    app.type(app.$('[data-testid="qt-autosync-account"]'), '');
    const hint = await app.until(() => app.$('[data-testid="qt-autosync-blocked"]'), 'the reason Save is off');
    assert.equal(hint.textContent, why, lang);
    const save = app.$('[data-testid="qt-autosync-save"]');
    assert.equal(save.disabled, true);
    assert.equal(save.getAttribute('aria-describedby'), hint.id, 'Save names its reason');
    for (const field of ['qt-autosync-minutes', 'qt-autosync-account', 'qt-autosync-enabled']) enter(app.$(`[data-testid="${field}"]`));
    await new Promise((r) => setTimeout(r, 30));
    assert.ok(app.$('.qt-autosync-dialog'), 'Enter with Save off keeps the dialog open');
    assert.equal(written(), before, 'and saves nothing');
    app.type(app.$('[data-testid="qt-autosync-account"]'), 'acc-1');
    await app.until(() => !app.$('[data-testid="qt-autosync-blocked"]'), 'the reason gone with an account');
    enter(app.$('[data-testid="qt-autosync-minutes"]'));
    await app.until(() => !app.$('.qt-autosync-dialog') && app.banner(), 'Enter to save');
    assert.deepEqual([prefs(app).mtEaAutoSync, prefs(app).mtEaAutoSyncMinutes, prefs(app).mtEaAutoSyncAccountId], [true, 3, 'acc-1'], lang);
    assert.equal(app.window.document.activeElement, app.$('.qt-import-button'), 'focus back on the Import button');
  }
});

test('an auto-sync Save the store refuses says so in the trader\'s language, with the system\'s text beneath, and changes nothing', async (t) => {
  const READ_ONLY = 'attempt to write a readonly database';
  const cases = [
    // [lang, stored switch, Save with the switch, the banner's first line]
    [EN, false, true, 'The auto-sync settings could not be saved, so nothing was changed. Auto-sync stays off, as before.'],
    [EN, true, false, 'The auto-sync settings could not be saved, so nothing was changed. Auto-sync stays on, as before.'],
    [FA, false, true, 'تنظیمات همگام‌سازی خودکار ذخیره نشد و چیزی تغییر نکرد. همگام‌سازی خودکار مثل قبل خاموش می‌ماند.'],
    [FA, true, false, 'تنظیمات همگام‌سازی خودکار ذخیره نشد و چیزی تغییر نکرد. همگام‌سازی خودکار مثل قبل روشن می‌ماند.'],
  ];
  for (const [lang, was, on, first] of cases) {
    const label = `${lang} ${was} -> ${on}`;
    const intervals = new Map();
    const app = await openApp(t, {
      lang, prefs: { mtEaAutoSync: was, mtEaAutoSyncMinutes: 2, mtEaAutoSyncAccountId: 'acc-1' },
      accounts: [account('acc-1', 'Live', LOGIN), account('acc-2', 'Demo', '2')],
      before: recordIntervals(intervals),
    });
    const auto = () => [...intervals.values()].filter((ms) => ms !== 15000);
    await app.until(() => auto().length === (was ? 1 : 0), 'the boot step to follow the stored switch');
    const stored = app.native.kv.get('appPrefs');
    const toasts = [];
    app.window.addEventListener('qiron-storage-error', (e) => toasts.push(e.detail.key));
    app.native.script.qiron_db_set = (args, base) => { if (args.key === 'appPrefs') throw READ_ONLY; return base(args); };
    await openAutoSync(app);
    app.type(app.$('[data-testid="qt-autosync-account"]'), 'acc-2');
    const box = app.$('[data-testid="qt-autosync-enabled"]');
    if (box.checked !== on) app.click(box);
    await app.until(() => app.$('[data-testid="qt-autosync-enabled"]').checked === on);
    app.click(app.$('[data-testid="qt-autosync-save"]'));
    await app.until(() => !app.$('.qt-autosync-dialog') && app.banner(), 'the dialog to close with its banner');
    assert.deepEqual([app.banner().type, app.banner().text.split('\n')], ['error', [first, READ_ONLY]], label);
    assert.equal(app.native.kv.get('appPrefs'), stored, label + ': nothing stored');
    assert.deepEqual(auto(), was ? [120000] : [], label + ': the interval as it was');
    assert.equal(app.window.QironMtEaSync.isAutoSyncRunning(), was, label);
    assert.notEqual(app.mounted().cur.importAccountId, 'acc-2', label + ': the import account unchanged');
    assert.deepEqual(toasts, [], label + ': the banner is the one report');
  }
});

test('Enter in the import account dialog\'s list chooses the account while "Use this account" is on', async (t) => {
  const app = await openApp(t, { lang: EN, accounts: [account('acc-1', 'One', '1'), account('acc-2', 'Two', '2')] });
  app.click(app.$('[data-testid="qt-import-account-change"]'));
  const list = await app.until(() => app.$('[data-testid="qt-import-account"]'), 'the import account dialog');
  assert.equal(app.window.document.activeElement, list, 'focus in the list');
  app.type(list, 'acc-2');
  list.dispatchEvent(new app.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  await app.until(() => !app.$('.qt-import-dialog'), 'Enter to choose');
  assert.equal(app.mounted().cur.importAccountId, 'acc-2');
  assert.equal(app.window.document.activeElement, app.$('[data-testid="qt-import-account-change"]'), 'focus back on Change');
});

test('the import menu answers a menu\'s keys; a choice and Escape hand focus back to its button', async (t) => {
  const app = await openApp(t, { lang: FA, accounts: [account('acc-1', 'One', '1')] });
  const doc = app.window.document;
  const key = (k) => doc.activeElement.dispatchEvent(new app.window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
  const at = () => app.$$('.qt-import-menu [role="menuitem"]').indexOf(doc.activeElement);
  await app.openMenu();
  await app.until(() => at() === 0, 'focus on the first item');
  assert.deepEqual(app.$$('.qt-import-menu [role="menuitem"]').map((b) => b.tabIndex), [-1, -1], 'the items stay out of the Tab order');
  for (const [k, want] of [['ArrowDown', 1], ['ArrowDown', 0], ['ArrowUp', 1], ['Home', 0], ['End', 1], ['ArrowUp', 0]]) {
    key(k);
    assert.equal(at(), want, k);
  }
  key('Escape');
  await app.until(() => !app.$('.qt-import-menu'), 'Escape to close the menu');
  assert.equal(doc.activeElement, app.$('.qt-import-button'), 'focus back on Import after Escape');
  // A choice: the item goes with the menu, focus goes to the button, and
  // from there the dialog it opened takes it and gives it back.
  await app.openMenu();
  app.click(app.byText('تنظیمات همگام‌سازی خودکار (حساب + بازه)'));
  await app.until(() => app.$('.qt-autosync-dialog'), 'the auto-sync dialog');
  app.click(app.$('.qt-autosync-dialog .q-modal__close'));
  await app.until(() => !app.$('.qt-autosync-dialog'), 'the dialog to close');
  assert.equal(doc.activeElement, app.$('.qt-import-button'), 'focus back on Import after the dialog');
  await app.openMenu();
  app.click(app.byText('همگام‌سازی از متاتریدر (Bridge EA)'));
  await app.settledBanner('the synchronisation banner');
  assert.equal(doc.activeElement, app.$('.qt-import-button'), 'focus on Import after the synchronisation');
});

test('the banner: success and failure looks with their icons, counts, and a close button that hides it', async (t) => {
  const cases = [
    [{ type: 'ok', text: 'fine', stats: { added: 2, skipped: 1 } }, 'q-banner--ok', 'q-icon--check', /Added: 2.*Skipped: 1/],
    [{ type: 'error', text: 'broken' }, 'q-banner--error', 'q-icon--error', null],
    [{ type: 'warning', text: 'other' }, 'q-banner--error', 'q-icon--error', null],
  ];
  const app = await openApp(t, { lang: EN });
  for (const [msg, look, icon, stats] of cases) {
    app.mounted().setImportMsg(msg);
    const b = await app.until(() => app.banner() && app.banner().text === msg.text && app.banner());
    assert.ok(b.el.classList.contains(look), msg.type);
    assert.ok(b.el.querySelector('.' + icon), msg.type);
    const shown = b.el.querySelector('.q-banner__stats');
    if (stats) assert.match(shown.textContent, stats); else assert.equal(shown, null);
    app.click(b.el.querySelector('.q-banner__close'));
    await app.until(() => !app.banner(), 'the banner to close');
    assert.equal(app.mounted().cur.importMsg, null);
  }
});

test('while the page is busy the import button is disabled and shows its busy label', async (t) => {
  for (const [lang, idle, busy] of [[EN, 'Import', 'Importing…'], [FA, 'ایمپورت', 'در حال ایمپورت…']]) {
    const app = await openApp(t, { lang });
    const button = () => app.$('.qt-import-button');
    assert.deepEqual([button().disabled, button().textContent], [false, idle]);
    app.mounted().setImporting(true);
    await app.until(() => button().disabled);
    assert.equal(button().textContent, busy);
    app.mounted().setImporting(false);
    await app.until(() => !button().disabled);
    await app.openMenu();
    app.mounted().setImportMenuOpen(false);
    await app.until(() => !app.$('.qt-import-menu'), 'the menu to close');
  }
});

// Trades spread over two accounts and several years, in a shuffled order;
// some open (no exit time), some with older time texts.
function journal(n) {
  const out = [];
  for (let i = 0; i < n; i++) {
    const at = Date.UTC(2020, 0, 1) + ((i * 7919) % n) * 3600e3;
    const iso = new Date(at).toISOString().slice(0, 19);
    const open = i % 11 === 0;
    out.push({
      id: 't' + i, accountId: i % 3 ? 'acc-1' : 'acc-2', symbol: ['EURUSD', 'XAUUSD', 'GBPJPY'][i % 3],
      type: i % 2 ? 'Buy' : 'Sell', entryTime: iso, exitTime: open ? '' : new Date(at + 1800e3).toISOString().slice(0, 19),
      status: open ? 'open' : 'closed', volume: '0.5', profit: (i % 5) * 10 - 20, commission: -1, swap: 0, modelVersion: 3,
      source: i % 4 ? 'mt-ea' : 'manual',
    });
  }
  return out;
}

// The order the list must show: by exit time, else entry time, newest first.
function expectedOrder(list) {
  const key = (x) => (x.exitTime || x.entryTime);
  return list.slice().sort((a, b) => (key(a) < key(b) ? 1 : key(a) > key(b) ? -1 : 0)).map((x) => x.id);
}

test('the trade list shows the filter\'s trades newest first and renders only the rows around the scroll position', async (t) => {
  const trades = journal(50000);
  const app = await openApp(t, { lang: EN, trades, accounts: [account('acc-1', 'One', '1'), account('acc-2', 'Two', '2')], timeout: 20000 });
  await app.until(() => app.$('[data-testid="qt-count"]').getAttribute('data-count') === '50000', 'the whole journal', 20000);
  const ids = () => app.$$('.qt-rows .qt-row').map((r) => r.getAttribute('data-id'));
  const rendered = ids();
  assert.ok(rendered.length > 10 && rendered.length < 60, 'rows rendered: ' + rendered.length);
  const order = expectedOrder(trades);
  assert.deepEqual(rendered, order.slice(0, rendered.length));
  assert.equal(app.$('.qt-rows').style.height, 50000 * 40 + 'px');

  const scroller = app.$('.qt-scroll');
  for (const row of [1000, 25000, 49990]) {
    scroller.scrollTop = row * 40;
    scroller.dispatchEvent(new app.window.Event('scroll'));
    await app.until(() => ids().includes(order[row]), 'row ' + row);
    const now = ids();
    assert.ok(now.length < 60, 'rows rendered at ' + row + ': ' + now.length);
    const first = order.indexOf(now[0]);
    assert.deepEqual(now, order.slice(first, first + now.length), 'consecutive rows at ' + row);
    const top = parseFloat(app.$(`.qt-row[data-id="${now[0]}"]`).style.top);
    assert.equal(top, first * 40, 'row position at ' + row);
  }

  // The shell's account filter narrows the list.
  app.type(app.$('.qa-account-filter'), 'acc-2');
  const two = trades.filter((x) => x.accountId === 'acc-2');
  await app.until(() => app.$('[data-testid="qt-count"]').getAttribute('data-count') === String(two.length), 'the filtered list');
  assert.equal(app.window.QironStore.getState().selectedAccountId, 'acc-2');
  scroller.scrollTop = 0;
  app.$('.qt-scroll').dispatchEvent(new app.window.Event('scroll'));
  await app.until(() => ids()[0] === expectedOrder(two)[0], 'the filtered list from the top');
});

test('each row shows time, symbol, direction, volume, net result with its sign, status and source in the page language; their box takes the keyboard under the list\'s name', async (t) => {
  const trades = [
    { id: 'w', accountId: 'acc-1', symbol: 'XAUUSD', type: 'Buy', entryTime: '2024-05-02T09:15:00', exitTime: '2024-05-02T10:45:30', status: 'closed', volume: '0.25', profit: 120.456, commission: -4, swap: -0.5, source: 'mt-ea', modelVersion: 3 },
    { id: 'l', accountId: 'acc-1', symbol: 'EURUSD', type: 'Sell', entryTime: '2024-05-01 08:00', exitTime: '', status: 'open', volume: '1', profit: -30, commission: 0, swap: 0, source: 'manual', modelVersion: 3 },
  ];
  const cases = [
    [EN, [['2024-05-02 10:45', 'XAUUSD', 'Buy', '0.25', '115.96', 'Closed', 'MetaTrader bridge', 'qt-pos'],
      ['2024-05-01 08:00', 'EURUSD', 'Sell', '1', '-30.00', 'Open', 'Manual', 'qt-neg']]],
    [FA, [['2024-05-02 10:45', 'XAUUSD', 'خرید', '0.25', '115.96', 'بسته', 'Bridge متاتریدر', 'qt-pos'],
      ['2024-05-01 08:00', 'EURUSD', 'فروش', '1', '-30.00', 'باز', 'دستی', 'qt-neg']]],
  ];
  for (const [lang, expected] of cases) {
    const app = await openApp(t, { lang, trades, accounts: [account('acc-1', 'One', '1')] });
    await app.until(() => app.$$('.qt-rows .qt-row').length === 2);
    const rows = app.$$('.qt-rows .qt-row').map((r) => {
      const cells = [...r.querySelectorAll('.qt-cell')];
      return cells.map((c) => c.textContent).concat([cells[4].classList.contains('qt-pos') ? 'qt-pos' : 'qt-neg']);
    });
    assert.deepEqual(rows, expected, lang);
    // Numbers, times and symbols stand in left-to-right islands.
    const row = app.$('.qt-rows .qt-row');
    for (const cls of ['time', 'symbol', 'volume', 'net']) {
      assert.ok(row.querySelector(`.qt-cell--${cls} bdi[dir="ltr"]`), cls + ' ' + lang);
    }
    assert.match(app.$('[data-testid="qt-count"]').textContent, lang === EN ? /^Trades: 2$/ : /^تعداد معاملات: 2$/);
    // No row takes focus: the keyboard reaches the rows through their scroll box, named as the list is.
    const box = app.$('.qt-scroll');
    assert.deepEqual([box.tabIndex, box.getAttribute('role'), box.getAttribute('aria-label')],
      [0, 'rowgroup', lang === EN ? 'Trades' : 'معاملات'], lang);
  }
});

// A journal opened read-only keeps the net results an earlier rule stored
// (a credited swap taken as a charge): the list shows them by the rule, from
// each trade's own figures, and writes nothing.
test('on a journal opened read-only the list shows the net result by the rule, not the stale stored one', async (t) => {
  const stale = (id, profit, commission, swap, netPnl, exitTime) => ({ id, accountId: 'acc-1', symbol: 'EURUSD', type: 'Buy',
    entryTime: '2024-05-01T08:00:00', exitTime, status: 'closed', volume: '0.1', profit, commission, swap, netPnl, modelVersion: 3 });
  const trades = [stale('mt5', 45.40, -0.70, 0.15, 44.55, '2024-05-02T10:00:00'), stale('mt4', 0.15, -0.30, 0.15, -0.30, '2024-05-01T10:00:00'),
    stale('cents', 0.01, -0.07, 0.06, -0.12, '2024-04-30T10:00:00')];
  const app = await openApp(t, { lang: EN, trades, accounts: [account('acc-1', 'One', '1')],
    script: { qiron_db_status: () => ({ mode: 'readOnly', path: '/tmp/qiron-test/qiron-data.sqlite3', reason: 'read-only file system' }) } });
  await app.until(() => app.$$('.qt-rows .qt-row').length === 3);
  const nets = app.$$('.qt-rows .qt-row .qt-cell--net').map((c) => [c.textContent, c.className.split(' ').pop()]);
  assert.deepEqual(nets, [['44.85', 'qt-pos'], ['0.00', 'qt-zero'], ['0.00', 'qt-zero']]);
  assert.equal(app.native.tradeTexts(0).length, 0, 'a read-only journal is not written');
});

test('the page follows the store: a write elsewhere shows up, and one write is read once', async (t) => {
  const app = await openApp(t, { lang: EN, trades: journal(30), accounts: [account('acc-1', 'One', '1'), account('acc-2', 'Two', '2')] });
  const S = app.window.QironStore;
  await S.replaceAllTrades(S.getTrades('all').slice(0, 12));
  await app.until(() => app.$('[data-testid="qt-count"]').getAttribute('data-count') === '12', 'the saved list');
  S.setTrades(S.getTrades('all').slice(0, 5));
  await app.until(() => app.$('[data-testid="qt-count"]').getAttribute('data-count') === '5', 'the set list');
  // A window event without a store change reads nothing new.
  const before = app.mounted().cur.trades;
  app.window.dispatchEvent(new app.window.CustomEvent('qiron-trades-changed', { detail: { reason: 'elsewhere' } }));
  assert.equal(app.mounted().cur.trades, before);
});

// The list as the last whole-list write handed it to the native store.
function lastSaved(app) {
  const writes = app.native.calls.filter(([c]) => c === 'qiron_trades_replace_all');
  return writes.length ? JSON.parse(writes[writes.length - 1][1].json) : null;
}

test('the import finish tags rows with their account: bridge rows with a login and an account keep it, every other row takes the import account', async (t) => {
  const app = await openApp(t, { lang: EN, accounts: [account('acc-1', 'One', '1'), account('acc-2', 'Two', '2'), account('acc-3', 'Three', '3')] });
  const page = app.mounted();
  page.setImportAccountId('acc-2');
  const rows = [
    // [row, account expected]
    [{ id: 'b1', source: 'mt-ea', mtLogin: '5001', accountId: 'acc-3', symbol: 'EURUSD', entryTime: '2024-02-01T10:00' }, 'acc-3'],
    [{ id: 'b2', source: 'mt-ea', mtLogin: '', accountId: 'acc-3', symbol: 'EURUSD', entryTime: '2024-02-01T11:00' }, 'acc-2'],
    [{ id: 'b3', source: 'mt-ea', mtLogin: '5001', symbol: 'EURUSD', entryTime: '2024-02-01T12:00' }, 'acc-2'],
    [{ id: 'm1', source: 'manual', mtLogin: '5001', accountId: 'acc-3', symbol: 'EURUSD', entryTime: '2024-02-01T13:00' }, 'acc-2'],
    [{ id: 'm2', symbol: 'EURUSD', entryTime: '2024-02-01T14:00' }, 'acc-2'],
  ];
  await page.finalizeImport(rows.map((r) => r[0]), [], 'statement.csv');
  await app.until(() => app.banner(), 'the banner');
  const saved = lastSaved(app);
  for (const [row, acc] of rows) {
    assert.equal(saved.find((x) => x.id === row.id).accountId, acc, row.id);
  }
  assert.deepEqual([app.banner().type, app.banner().text], ['ok', 'Imported 5 trade(s) from statement.csv.']);
  assert.match(app.banner().el.querySelector('.q-banner__stats').textContent, /Added: 5.*Skipped: 0/);
  const done = app.events.trades.filter((e) => e.reason === 'import-complete');
  assert.deepEqual(done.map((e) => e.added), [5]);
});

test('the import finish drops rows the journal knows by their identity keys, and repeats within one import', async (t) => {
  const known = { id: 'k1', accountId: 'acc-1', symbol: 'EURUSD', type: 'Buy', entryTime: '2024-01-10T10:00', exitTime: '2024-01-10T12:00', volume: '1', profit: 50, source: 'manual', modelVersion: 3 };
  const cases = [
    // [what, rows, ids added]
    ['the same id', [{ id: 'k1', symbol: 'GBPUSD', entryTime: '2024-03-01T10:00' }], []],
    ['the same content under another id', [{ id: 'x1', symbol: 'eurusd', type: 'buy', entryTime: '2024-01-10 10:00:30', exitTime: '2024-01-10T12:00', volume: '1', profit: 50.001 }], []],
    ['the same ticket as an older bridge id', [{ id: 'mt-ea-777', accountId: 'acc-1', symbol: 'EURUSD', entryTime: '2024-03-01T10:00' }, { id: 'y', ticket: '777', symbol: 'EURUSD', entryTime: '2024-03-01T10:00' }], ['mt-ea-777']],
    ['a row twice in one import', [{ id: 'n1', symbol: 'XAUUSD', entryTime: '2024-03-02T10:00' }, { id: 'n1', symbol: 'XAUUSD', entryTime: '2024-03-02T10:00' }], ['n1']],
    ['new rows', [{ id: 'n2', symbol: 'XAUUSD', entryTime: '2024-03-03T10:00' }, { symbol: 'USDJPY', entryTime: '2024-03-04T10:00' }], ['n2', '(new id)']],
  ];
  for (const [what, rows, added] of cases) {
    const app = await openApp(t, { lang: EN, trades: [known], accounts: [account('acc-1', 'One', '1')] });
    const page = app.mounted();
    page.setImportAccountId('acc-1');
    const writes = () => app.native.calls.filter(([c]) => c === 'qiron_trades_replace_all').length;
    const writesBefore = writes();
    await page.finalizeImport(rows, [{ line: 9 }], 'file.csv');
    await app.until(() => app.banner(), 'the banner');
    const ids = plain(app.mounted().cur.trades.map((x) => x.id)).filter((id) => id !== 'k1');
    assert.deepEqual(ids.map((id) => (/^tr-\d+-/.test(id) ? '(new id)' : id)).sort(), added.slice().sort(), what);
    const b = app.banner();
    assert.equal(b.type, 'ok', what);
    assert.equal(b.text, added.length ? `Imported ${added.length} trade(s) from file.csv.` : 'No new trades in file.csv.', what);
    assert.match(b.el.querySelector('.q-banner__stats').textContent,
      new RegExp(`Added: ${added.length}.*Skipped: ${rows.length - added.length}.*Rejected: 1`), what);
    assert.equal(writes() - writesBefore, added.length ? 1 : 0, what + ': writes');
  }
});

test('the import finish saves the new rows with the journal, newest entry first', async (t) => {
  const trades = journal(40);
  const app = await openApp(t, { lang: FA, trades, accounts: [account('acc-1', 'One', '1'), account('acc-2', 'Two', '2')] });
  const page = app.mounted();
  page.setImportAccountId('acc-2');
  const rows = [
    { id: 'new-old', symbol: 'EURUSD', entryTime: '2019-06-01T08:00', exitTime: '2019-06-01T09:00', profit: 1 },
    { id: 'new-late', symbol: 'EURUSD', entryTime: '2031-06-01T08:00', exitTime: '2031-06-01T09:00', profit: 2 },
    { id: 'new-none', symbol: 'EURUSD', profit: 3 },
  ];
  await page.finalizeImport(rows, [], 'x.json');
  await app.until(() => app.banner(), 'the banner');
  const saved = lastSaved(app);
  assert.equal(saved.length, 43);
  const keys = saved.map((x) => x.entryTime || '');
  const expected = keys.slice().filter(Boolean).sort().reverse().concat(['']);
  assert.deepEqual(keys, expected);
  assert.deepEqual([saved[0].id, saved[41].id, saved[42].id], ['new-late', 'new-old', 'new-none']);
  assert.deepEqual([app.banner().type, app.banner().text], ['ok', '3 معامله از x.json ایمپورت شد.']);
  await app.until(() => app.$('[data-testid="qt-count"]').getAttribute('data-count') === '43');
});

test('without the application services the finish saves through persistTradesList, which falls back to the data key', async (t) => {
  const app = await openApp(t, { lang: EN, trades: journal(3), accounts: [account('acc-1', 'One', '1'), account('acc-2', 'Two', '2')] });
  delete app.window.QironServices;
  const page = app.mounted();
  page.setImportAccountId('acc-1');
  await page.finalizeImport([{ id: 'p1', symbol: 'EURUSD', entryTime: '2024-09-09T09:09', profit: 4 }], [], 'f.csv');
  await app.until(() => app.banner(), 'the banner');
  assert.equal(app.banner().type, 'ok', app.banner().text);
  assert.deepEqual(plain(app.native.trades.map((x) => x.id)).sort(), ['p1', 't0', 't1', 't2']);
  assert.ok(app.events.trades.some((e) => e.reason === 'persistTradesList'));
  assert.deepEqual(plain(app.window.QironStore.getTrades('all').map((x) => x.id)).sort(), ['p1', 't0', 't1', 't2']);

  // Every way refused: false, each failure logged, nothing reported as saved.
  app.native.script.qiron_trades_replace_all = () => { throw 'sqlite write: disk I/O error'; };
  const ok = await page.persistTradesList([{ id: 'z', accountId: 'acc-1' }]);
  assert.equal(ok, false);
  assert.ok(app.logs.filter((l) => l.text.startsWith('[QIRON] trade list not saved')).length >= 2, app.logs.map((l) => l.text).join('\n'));
  assert.deepEqual(plain(app.native.trades.map((x) => x.id)).sort(), ['p1', 't0', 't1', 't2']);
});

test('reloadAccountsList: the store\'s accounts, else the stored ones, else the default; keeps a selection still listed', async (t) => {
  const app = await openApp(t, { lang: EN, accounts: [account('acc-1', 'One', '1'), account('acc-2', 'Two', '2')] });
  const page = app.mounted();
  const S = app.window.QironStore;
  page.setImportAccountId('acc-2');
  let list = await page.reloadAccountsList();
  assert.deepEqual(plain(list.map((a) => a.id)), ['acc-1', 'acc-2']);
  assert.equal(page.cur.importAccountId, 'acc-2', 'a listed selection stays');

  S.setAccounts([]);
  app.native.kv.set('accounts', JSON.stringify([account('acc-9', 'Nine', '9')]));
  list = await page.reloadAccountsList();
  assert.deepEqual(plain(list.map((a) => a.id)), ['acc-9'], 'the stored list when the store has none');
  assert.deepEqual(plain(S.getAccounts().map((a) => a.id)), ['acc-9'], 'handed back to the store');
  assert.equal(page.cur.importAccountId, 'acc-9', 'the first account when the selection left');
  assert.equal(list[0].mtBridgeSyncEnabled, false, 'normalised');

  S.setAccounts([]);
  app.native.kv.delete('accounts');
  list = await page.reloadAccountsList();
  assert.deepEqual(plain(list.map((a) => a.id)), ['acc-default'], 'the default list');
  assert.ok(app.events.accounts.filter((e) => e.reason === 'reloadAccountsList').length >= 3);
});

test('the auto-sync dialog\'s texts in both languages; without the bridge module it does not open', async (t) => {
  const cases = [
    [EN, ['MetaTrader auto-sync', 'Choose which QIRON account receives closed trades from the Bridge EA file.',
      'Target account', 'Interval (minutes)', 'Enable automatic sync', '— select —', 'Cancel', 'Save']],
    [FA, ['همگام‌سازی خودکار متاتریدر', 'مشخص کنید معاملات بسته‌شده از فایل Bridge در کدام حساب قیرون ثبت شوند.',
      'حساب مقصد', 'بازه (دقیقه)', 'فعال‌سازی همگام‌سازی خودکار', '— انتخاب حساب —', 'انصراف', 'ذخیره']],
  ];
  for (const [lang, [title, text, target, minutes, enable, none, cancel, save]] of cases) {
    const app = await openApp(t, { lang, accounts: [account('acc-1', 'Live', LOGIN), account('acc-2', 'Demo', '2')] });
    const dialog = await openAutoSync(app);
    assert.equal(app.$('.qt-import-menu'), null, 'choosing an entry closes the menu');
    assert.equal(dialog.querySelector('.q-modal__title').textContent, title);
    assert.equal(dialog.querySelector('.qt-dialog-text').textContent, text);
    assert.deepEqual([...dialog.querySelectorAll('.qt-field__label')].map((e) => e.textContent), [target, minutes]);
    assert.equal(dialog.querySelector('.qt-check').textContent, enable);
    assert.deepEqual([...dialog.querySelectorAll('select option')].map((o) => o.textContent), [none, 'Live', 'Demo']);
    assert.deepEqual([...dialog.querySelectorAll('.q-modal__footer button')].map((b) => b.textContent), [cancel, save]);
    assert.equal(dialog.querySelector('.q-modal__close').textContent, '×');
  }
  const app = await openApp(t, { lang: EN });
  delete app.window.QironMtEaSync;
  await app.openMenu();
  app.click(app.byText('Auto-sync settings (account + interval)'));
  await app.until(() => !app.$('.qt-import-menu'), 'the menu to close');
  await new Promise((r) => setTimeout(r, 30));
  assert.equal(app.$('.qt-autosync-dialog'), null);
});

test('the dialog opens with the import account, else the configured one, else the first account', async (t) => {
  const accounts = [account('acc-1', 'One', '1'), account('acc-2', 'Two', '2'), account('acc-3', 'Three', '3')];
  for (const [chosen, stored, shown] of [['acc-3', 'acc-2', 'acc-3'], [null, 'acc-2', 'acc-2'], [null, '', 'acc-1']]) {
    const app = await openApp(t, { lang: EN, accounts, prefs: { mtEaAutoSyncAccountId: stored, mtEaAutoSync: true, mtEaAutoSyncMinutes: 0 } });
    if (chosen) app.mounted().setImportAccountId(chosen);
    await openAutoSync(app);
    assert.equal(app.$('[data-testid="qt-autosync-account"]').value, shown, `${chosen} ${stored}`);
    assert.equal(app.$('[data-testid="qt-autosync-enabled"]').checked, true);
    assert.equal(app.$('[data-testid="qt-autosync-minutes"]').value, '5', 'a stored 0 shows 5');
  }
});

test('the import menu closes on a click outside it and on Escape', async (t) => {
  const app = await openApp(t, { lang: FA });
  for (const close of [
    () => app.$('.qt-title').dispatchEvent(new app.window.MouseEvent('mousedown', { bubbles: true })),
    () => app.doc.dispatchEvent(new app.window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true })),
    () => app.click(app.$('.qt-import-button')),
  ]) {
    await app.openMenu();
    assert.deepEqual(app.$$('.qt-import-menu [role="menuitem"]').map((b) => b.textContent),
      ['همگام‌سازی از متاتریدر (Bridge EA)', 'تنظیمات همگام‌سازی خودکار (حساب + بازه)']);
    close();
    await app.until(() => !app.$('.qt-import-menu'), 'the menu to close');
  }
});

test('the import account dialog sets the import account; cancel keeps it', async (t) => {
  const accounts = [account('acc-1', 'One', '1'), account('acc-2', 'دوم', '2')];
  for (const [lang, title, ok] of [[EN, 'Import account', 'Use this account'], [FA, 'حساب ایمپورت', 'انتخاب این حساب']]) {
    const app = await openApp(t, { lang, accounts });
    const open = async () => {
      app.click(app.$('[data-testid="qt-import-account-change"]'));
      return app.until(() => app.$('.qt-import-dialog'));
    };
    let dialog = await open();
    assert.equal(dialog.querySelector('.q-modal__title').textContent, title);
    app.type(app.$('[data-testid="qt-import-account"]'), 'acc-2');
    app.click(app.byText(ok));
    await app.until(() => !app.$('.qt-import-dialog'));
    assert.equal(app.mounted().cur.importAccountId, 'acc-2');
    await app.until(() => app.$('.qt-import-account strong') && app.$('.qt-import-account strong').textContent === 'دوم');
    dialog = await open();
    assert.equal(app.$('[data-testid="qt-import-account"]').value, 'acc-2');
    app.type(app.$('[data-testid="qt-import-account"]'), 'acc-1');
    app.click(dialog.querySelector('.q-modal__close'));
    await app.until(() => !app.$('.qt-import-dialog'));
    assert.equal(app.mounted().cur.importAccountId, 'acc-2');
  }
});

test('the import finish adds risk snapshots and raises the page\'s own alerts for the account limit and the risk goals', async (t) => {
  const symbols = [{ id: 'sym-1', symbol: 'EURUSD', tickSize: 0.00001, tickValue: 1 }];
  // Risk of a 1.10 entry with this stop and volume 1: (1.10 - stop) / 0.00001 money on 10,000.
  const row = (id, stop, extra = {}) => Object.assign({
    id, symbol: 'EURUSD', type: 'Buy', entryPrice: '1.10000', sl: stop, volume: '1', entryTime: '2024-06-0' + id.length + 'T10:00', profit: 100,
  }, extra);
  const rows = [
    row('a', '1.09500'), // 500, 5 %
    row('bb', '1.09910'), // 90, 0.9 %
    row('ccc', '1.09950'), // 50, 0.5 %
    row('dddd', ''), // no stop: no snapshot
    row('eeeee', '1.09000', { slInitialKnown: false }), // stop not known as the initial one
  ];
  const cases = [
    // [risk goals, alert titles (en), rows named in each alert]
    [{ maxRiskPerTradePercent: 0.8 }, ['Risk limit exceeded', 'Risk goal broken'], [['a'], ['a', 'bb']]],
    [{ maxRiskPerTradeAmount: 60 }, ['Risk limit exceeded', 'Risk goal broken'], [['a'], ['a', 'bb']]],
    [{}, ['Risk limit exceeded'], [['a']]],
  ];
  for (const [goals, titles, named] of cases) {
    const calls = [];
    const app = await openApp(t, {
      lang: EN, symbols,
      accounts: [account('acc-1', 'One', '1', { initialBalance: 10000, maxRiskPercent: 1, riskGoals: goals })],
      before(w) { w.alert = (m) => calls.push(m); },
    });
    const page = app.mounted();
    page.setImportAccountId('acc-1');
    await page.finalizeImport(rows, [], 'risk.csv');
    await app.until(() => app.banner(), 'the banner');
    const seen = [];
    for (let i = 0; i < titles.length; i++) {
      const box = await app.until(() => app.$('.qt-alert'), 'alert ' + i);
      assert.equal(box.getAttribute('role'), 'alertdialog');
      const lines = [...box.querySelectorAll('.qt-alert__rows li')].map((li) => li.textContent);
      assert.ok(box.querySelectorAll('.qt-alert__rows li bdi[dir="ltr"]').length === lines.length, 'rows read left to right');
      seen.push([box.querySelector('.q-modal__title').textContent,
        rows.filter((r) => lines.some((l) => l.startsWith('EURUSD · ' + r.entryTime.replace('T', ' ')))).map((r) => r.id)]);
      app.click(app.byText('OK'));
      await app.until(() => !app.$('.qt-alert') || app.$('.qt-alert .q-modal__title').textContent !== seen[i][0], 'the next alert');
    }
    assert.deepEqual(seen, titles.map((title, i) => [title, named[i]]), JSON.stringify(goals));
    assert.equal(app.$('.qt-alert'), null);
    assert.deepEqual(calls, [], 'window.alert is never used');
    const saved = new Map(lastSaved(app).map((x) => [x.id, x]));
    assert.deepEqual(['a', 'bb', 'ccc', 'dddd', 'eeeee'].map((id) => [saved.get(id).riskAmount, saved.get(id).riskPercent]),
      [[500, 5], [90, 0.9], [50, 0.5], [undefined, undefined], [undefined, undefined]]);
    assert.equal(saved.get('a').netR, 100 / 500);
  }
});

test('a long alert names its first rows and counts the rest, in both languages', async (t) => {
  const symbols = [{ id: 'sym-1', symbol: 'XAUUSD', tickSize: 0.01, tickValue: 1 }];
  const rows = Array.from({ length: 27 }, (_, i) => ({
    id: 'g' + i, symbol: 'XAUUSD', type: 'Sell', entryPrice: 2300, sl: 2310 + i, volume: 1,
    entryTime: `2024-07-${String(1 + i).padStart(2, '0')}T10:00`, profit: 10,
  }));
  for (const [lang, title, more] of [[EN, 'Risk limit exceeded', '… and 7 more.'], [FA, 'عبور از حد ریسک حساب', '… و 7 مورد دیگر.']]) {
    const app = await openApp(t, { lang, symbols, accounts: [account('acc-1', 'One', '1', { initialBalance: 10000, maxRiskPercent: 2 })] });
    app.mounted().setImportAccountId('acc-1');
    await app.mounted().finalizeImport(rows, [], 'gold.csv');
    const box = await app.until(() => app.$('.qt-alert'), 'the alert');
    assert.equal(box.querySelector('.q-modal__title').textContent, title);
    assert.match(box.querySelector('.qt-alert__intro').textContent, /^27 /);
    assert.equal(box.querySelectorAll('.qt-alert__rows li').length, 20);
    assert.equal(box.querySelector('.qt-alert__rows li').textContent, 'XAUUSD · 2024-07-01 10:00 · 1,000.00 (10.00%) · > 2.00%');
    assert.equal(box.querySelector('.qt-alert__more').textContent, more);
  }
});

test('an import refused for its size and saved without its pictures raises its alerts and its banner once', async (t) => {
  const symbols = [{ id: 'sym-1', symbol: 'EURUSD', tickSize: 0.00001, tickValue: 1 }];
  const app = await openApp(t, {
    lang: EN, symbols, accounts: [account('acc-1', 'Live', LOGIN, { mtBridgeSyncEnabled: true, maxRiskPercent: 1, riskGoals: { maxRiskPerTradeAmount: 100 } })],
  });
  app.adv.heartbeat('MT5', LOGIN);
  app.adv.screenshot(68001, 1, Buffer.alloc(30000, 1));
  app.adv.writeDeals('MT5', LOGIN, [closedDeal(68001)]);
  app.native.tradesLimit = 30000;
  const from = app.native.calls.length;
  // Every banner and every alert the page shows, in order.
  const shown = [];
  const seen = new app.window.MutationObserver(() => {
    const b = app.banner();
    const text = b ? b.type + ': ' + b.text.split('\n')[0] : null;
    if (text && shown[shown.length - 1] !== text) shown.push(text);
  });
  seen.observe(app.doc.body, { childList: true, subtree: true, characterData: true });
  t.after(() => seen.disconnect());
  const alerts = [];
  const banner = await syncNow(app);
  // The next alert of the queue takes the closed one's place in the same
  // box; the click's render is done by the next turn.
  for (let box = app.$('.qt-alert'); box && alerts.length < 5; box = app.$('.qt-alert')) {
    alerts.push(box.querySelector('.q-modal__title').textContent);
    app.click(app.byText('OK'));
    await new Promise((r) => setImmediate(r));
  }
  const sent = app.native.tradeTexts(from).map((json) => json.includes('data:image'));
  assert.deepEqual(sent, [true, false], 'refused with the pictures, saved without them');
  assert.deepEqual(alerts, ['Risk limit exceeded', 'Risk goal broken'], 'each alert once');
  assert.equal(banner.type, 'ok', banner.text);
  assert.ok(!shown.some((b) => b.startsWith('error')), 'no failure banner on the way: ' + shown.join(' | '));
  assert.deepEqual(storedTrades(app).map((r) => [r.id, r.entryImage]), [[bridgeId(68001), undefined]]);
});

// ---- what a synchronisation leaves out ------------------------------------------

const path = require('node:path');

const UNREADABLE_HEAD = {
  en: 'Some Bridge files could not be read, so new deals in them cannot reach the journal:',
  fa: 'برخی از فایل‌های Bridge خوانده نشدند، پس معاملات تازه‌ی درون آن‌ها به ژورنال نمی‌رسند:',
};
const TOO_BIG = {
  en: 'larger than 32 MiB, the most QIRON reads from one file\nLower InpHistoryDays in the EA so that it writes a smaller file.',
  fa: 'بزرگ‌تر از ۳۲ مگابایت، یعنی بیشترین حجمی که قیرون از یک فایل می‌خواند\nورودی InpHistoryDays را در EA کمتر کنید تا فایل کوچک‌تری بنویسد.',
};
const REFUSED = 'read EA inbox: Permission denied (os error 13)';

// The native read of `name` refused as the system refuses it.
function refuseRead(app, name) {
  const route = app.native.script.qiron_mt_ea_inbox_read_file;
  app.native.script.qiron_mt_ea_inbox_read_file = (args) => { if (args.name === name) throw REFUSED; return route(args); };
}

test('files the manual synchronisation could not read are named with the reason, never as a missing advisor', async (t) => {
  const cases = [
    // [what, lang, journal, write(app), banner type, banner text, trades stored]
    ['only a deal file over the read limit', EN, [], (app) => app.adv.oversized(`MT5_${LOGIN}.jsonl`), 'error',
      `${UNREADABLE_HEAD.en}\n\u2022 MT5_${LOGIN}.jsonl: ${TOO_BIG.en}`, []],
    ['only a deal file over the read limit', FA, [], (app) => app.adv.oversized(`MT5_${LOGIN}.jsonl`), 'error',
      `${UNREADABLE_HEAD.fa}\n\u2022 MT5_${LOGIN}.jsonl: ${TOO_BIG.fa}`, []],
    ['a file over the limit beside a readable one', EN, [], (app) => {
      app.adv.oversized('MT5_5002.jsonl');
      app.adv.writeDeals('MT5', LOGIN, [closedDeal(64001)]);
    }, 'error', `MT Bridge: added 1 trade(s). Skipped 0 duplicate(s).\n\n${UNREADABLE_HEAD.en}\n\u2022 MT5_5002.jsonl: ${TOO_BIG.en}`,
    [bridgeId(64001)]],
    ['a file the system refuses, nothing new in the other', FA, [openJournalRow(64002, 'acc-1')], (app) => {
      app.adv.writeDeals('MT5', LOGIN, [closedDeal(64002)]);
      app.adv.writeOpen('MT5', LOGIN, [Object.assign({}, L, { ticket: 64002, position: 64002, status: 'open', symbol: 'EURUSD',
        type: 'buy', volume: 1, entryTime: '2024.03.04 10:00:00', entryPrice: 1.1, sl: 1.095, tp: 1.11 })]);
      refuseRead(app, `MT5_${LOGIN}.jsonl`);
    }, 'error',
    `معامله جدید نبود. به‌روزرسانی باز: 0. تکراری: 1.\n\n${UNREADABLE_HEAD.fa}\n\u2022 MT5_${LOGIN}.jsonl: فایل خوانده نشد\n${REFUSED}`,
    [bridgeId(64002)]],
  ];
  for (const [what, lang, journal, write, type, text, stored] of cases) {
    const app = await openApp(t, { lang, trades: journal,
      accounts: [account('acc-1', 'Live', LOGIN, { mtBridgeSyncEnabled: true })] });
    app.adv.heartbeat('MT5', LOGIN);
    write(app);
    const banner = await syncNow(app);
    assert.deepEqual([banner.type, banner.text], [type, text], `${what} (${lang})`);
    assert.deepEqual(storedTrades(app).map((r) => r.id), stored, `${what} (${lang})`);
  }
});

// A journal whose JSON text passes three quarters of the store's bound: old
// bridge trades of another login, each with a large picture.
const fullJournal = () => picturedJournal(52000000);

// One automatic cycle, as the interval or the watch starts it.
async function autoCycle(app) {
  const r = await app.window.QironMtEaSync.runAutoCycle();
  await new Promise((res) => setTimeout(res, 20));
  return r;
}

test('the automatic cycle\'s unreadable files and the notice about pictures reach the banner, each told once', async (t) => {
  const picturesHead = {
    en: 'New chart pictures are no longer attached to trades: the journal is above 75% of the 64 MiB it can hold, ' +
      'and pictures take most of that room. Trades keep arriving without them; their pictures stay in the EA\'s folder:',
    fa: 'تصویرهای چارت تازه دیگر به معاملات پیوست نمی‌شوند: ژورنال از ۷۵٪ ظرفیت ۶۴ مگابایتی خود گذشته است ' +
      'و بیشتر این فضا را تصویرها گرفته‌اند. معاملات بدون تصویر همچنان می‌رسند و تصویرهایشان در پوشه‌ی اکسپرت می‌مانند:',
  };
  for (const lang of [EN, FA]) {
    const app = await openApp(t, { lang, trades: fullJournal(), accounts: [account('acc-1', 'Live', LOGIN, { mtBridgeSyncEnabled: true })] });
    const folder = path.join(app.adv.inbox, 'screenshots');
    app.adv.heartbeat('MT5', LOGIN);
    app.adv.oversized('MT5_5002.jsonl');
    app.adv.screenshot(65001, 1);
    app.adv.writeDeals('MT5', LOGIN, [closedDeal(65001)]);
    assert.equal((await autoCycle(app)).added, 1, lang);
    const first = await app.until(() => app.banner(), 'the banner');
    assert.equal(first.type, 'error', lang);
    assert.equal(first.text, `${UNREADABLE_HEAD[lang]}\n\u2022 MT5_5002.jsonl: ${TOO_BIG[lang]}\n\n${picturesHead[lang]}\n${folder}`, lang);
    const arrived = storedTrades(app).find((r) => r.id === bridgeId(65001));
    assert.ok(arrived && !arrived.entryImage, `${lang}: the trade arrives without its picture`);
    app.click(first.el.querySelector('.q-banner__close'));
    await app.until(() => !app.banner(), 'the banner to close');
    // The same file is named by every later cycle; the trader was told.
    app.adv.screenshot(65002, 1);
    app.adv.writeDeals('MT5', LOGIN, [closedDeal(65001), closedDeal(65002)]);
    assert.equal((await autoCycle(app)).added, 1);
    assert.equal((await autoCycle(app)).unchanged, true);
    assert.equal(app.banner(), null, `${lang}: told once`);
    // Another file that cannot be read is news: named, and the pictures not again.
    app.adv.oversized('MT5_5003.jsonl');
    await autoCycle(app);
    const next = await app.until(() => app.banner(), 'the banner for the new file');
    assert.equal(next.text, `${UNREADABLE_HEAD[lang]}\n\u2022 MT5_5002.jsonl: ${TOO_BIG[lang].split('\n')[0]}\n` +
      `\u2022 MT5_5003.jsonl: ${TOO_BIG[lang]}`, lang);
  }
});

test('the notice about pictures due while another page is open is told when the trades page opens, with the info icon', async (t) => {
  const app = await openApp(t, { lang: EN, trades: fullJournal(), accounts: [account('acc-1', 'Live', LOGIN, { mtBridgeSyncEnabled: true })] });
  app.click(app.byText('Settings'));
  await app.until(() => !app.mounted(), 'the trades page to close');
  app.adv.heartbeat('MT5', LOGIN);
  app.adv.screenshot(66001, 1);
  app.adv.writeDeals('MT5', LOGIN, [closedDeal(66001)]);
  assert.equal((await autoCycle(app)).added, 1);
  app.click(app.byText('Trades'));
  const b = await app.until(() => app.mounted() && app.banner(), 'the notice');
  assert.match(b.text, /^New chart pictures are no longer attached to trades/);
  assert.ok(b.el.querySelector('.q-icon--info'), 'the info icon, not a failure\'s cross');
  assert.equal(app.window.QironMtEaSync.takePicturesNotice(), null, 'told');
});

test('a manual synchronisation refused for its size with its pictures saves the trades without them and says why', async (t) => {
  for (const lang of [EN, FA]) {
    const app = await openApp(t, { lang, accounts: [account('acc-1', 'Live', LOGIN, { mtBridgeSyncEnabled: true })] });
    app.adv.heartbeat('MT5', LOGIN);
    app.adv.screenshot(67001, 1, Buffer.alloc(30000, 1));
    app.adv.screenshot(67001, 2, Buffer.alloc(30000, 2));
    app.adv.writeDeals('MT5', LOGIN, [closedDeal(67001)]);
    app.native.tradesLimit = 50000;
    const from = app.native.calls.length;
    const banner = await syncNow(app);
    const sent = app.native.tradeTexts(from).map((json) => json.includes('data:image'));
    assert.equal(banner.type, 'ok', banner.text);
    const [main, pictures] = banner.text.split('\n\n');
    assert.equal(main, lang === EN ? 'MT Bridge: added 1 trade(s). Skipped 0 duplicate(s).' : 'Bridge متاتریدر: 1 معامله اضافه شد. تکراری: 0.');
    assert.match(pictures, lang === EN ? /^New chart pictures are no longer attached/ : /^تصویرهای چارت تازه دیگر به معاملات پیوست نمی‌شوند/);
    assert.deepEqual(sent, [true, false], 'refused with the pictures, saved without them');
    const [tr] = storedTrades(app);
    assert.deepEqual([tr.id, tr.entryImage, tr.exitImage], [bridgeId(67001), undefined, undefined]);
    assert.equal(app.window.QironMtEaSync.takePicturesNotice(), null, 'the banner was the notice');
  }
});
