// The shell's frame over the whole page: what shows while storage or the
// journal is not there, the navigation, the account filter and the language
// switch. Every page module is the real one; the native store is scripted.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { openApp } = require('./support/app-page');
const { plain } = require('./support/page');

const accounts = [
  { id: 'acc-1', name: 'Live', accountNumber: '5001' },
  { id: 'acc-2', name: 'Prop', accountNumber: '7002' },
];

test('the frame: product name, navigation, account filter, language switch and the storage line', async (t) => {
  const cases = [
    ['en', 'QIRON', ['Trades', 'Settings'], 'All accounts', 'Storage: SQLite (local file)', 'ltr'],
    ['fa', 'قیرون', ['معاملات', 'تنظیمات'], 'همه‌ی حساب‌ها', 'ذخیره‌سازی: SQLite (فایل محلی)', 'rtl'],
  ];
  for (const [lang, product, nav, all, storage, dir] of cases) {
    const app = await openApp(t, { lang, accounts });
    assert.equal(app.$('.qa-shell').getAttribute('dir'), dir);
    assert.equal(app.$('h1').textContent, product);
    assert.deepEqual(app.$$('.qa-nav__item').map((b) => b.textContent), nav);
    assert.equal(app.$('.qa-nav__item[aria-current="page"]').getAttribute('data-page'), 'trades');
    assert.deepEqual(app.$$('.qa-account-filter option').map((o) => o.textContent), [all, 'Live', 'Prop']);
    assert.deepEqual(app.$$('.qa-lang__item').map((b) => [b.textContent, b.getAttribute('aria-pressed')]),
      [['FA', String(lang === 'fa')], ['EN', String(lang === 'en')]]);
    const line = app.$('.qa-footer .qiron-storage');
    assert.deepEqual([line.getAttribute('data-state'), line.textContent], ['ready', storage]);
  }
});

test('the language switch stores the choice; the current language stores nothing', async (t) => {
  for (const [lang, click, stored] of [['fa', 'EN', 'en'], ['en', 'FA', 'fa'], ['fa', 'FA', null], ['en', 'EN', null]]) {
    const app = await openApp(t, { lang });
    app.click(app.byText(click, '.qa-lang__item'));
    assert.equal(app.window.localStorage.getItem('qiron-lang'), stored, `${lang} → ${click}`);
  }
});

test('navigation shows the settings page when it is loaded, else says it is not available', async (t) => {
  const cases = [
    ['en', null, 'This page is not available in this build.'],
    ['fa', null, 'این صفحه در این نسخه در دسترس نیست.'],
    // A page of another module stands in for the settings page.
    ['en', (w) => function Other() { return w.React.createElement('p', { className: 'other-page' }, 'settings here'); }, 'settings here'],
  ];
  for (const [lang, page, text] of cases) {
    const app = await openApp(t, { lang });
    if (page) app.window.SettingsPage = page(app.window); else delete app.window.SettingsPage;
    app.click(app.$('.qa-nav__item[data-page="settings"]'));
    await app.until(() => !app.$('.qt-page'), 'the trades page to leave');
    assert.equal(app.$('.qa-main').textContent.includes(text), true, app.$('.qa-main').textContent);
    assert.equal(app.$('.qa-nav__item[aria-current="page"]').getAttribute('data-page'), 'settings');
    app.click(app.$('.qa-nav__item[data-page="trades"]'));
    await app.until(() => app.$('.qt-page'), 'the trades page to come back');
  }
});

test('a page that fails to render leaves the frame and says so', async (t) => {
  const app = await openApp(t, { lang: 'en' });
  app.window.SettingsPage = function Broken() { throw new Error('settings exploded'); };
  app.click(app.$('.qa-nav__item[data-page="settings"]'));
  const card = await app.until(() => app.$('.qa-card--error'), 'the error card');
  assert.match(card.textContent, /This page failed to show.*settings exploded/);
  assert.ok(app.$('.qa-header'), 'the frame stays');
  app.click(app.$('.qa-nav__item[data-page="trades"]'));
  await app.until(() => app.$('.qt-page'), 'the trades page');
});

test('the account filter follows the store and "qiron-accounts-changed", and sets the selected account', async (t) => {
  const app = await openApp(t, { lang: 'en', accounts });
  const S = app.window.QironStore;
  const options = () => app.$$('.qa-account-filter option').map((o) => o.value);
  app.type(app.$('.qa-account-filter'), 'acc-2');
  await app.until(() => S.getState().selectedAccountId === 'acc-2');
  assert.equal(app.$('.qa-account-filter').value, 'acc-2');

  // The store's own change.
  S.setAccounts(S.getAccounts().concat([{ id: 'acc-3', name: 'New' }]));
  await app.until(() => options().includes('acc-3'), 'the new account');
  assert.deepEqual(options(), ['all', 'acc-1', 'acc-2', 'acc-3']);

  // A list without the selected account shows every account.
  S.setAccounts(S.getAccounts().filter((a) => a.id !== 'acc-2'));
  app.window.dispatchEvent(new app.window.CustomEvent('qiron-accounts-changed', { detail: { reason: 'test' } }));
  await app.until(() => !options().includes('acc-2'));
  assert.equal(app.$('.qa-account-filter').value, 'all');
  assert.equal(app.$('[data-testid="qt-count"]') !== null, true);

  app.type(app.$('.qa-account-filter'), 'all');
  await app.until(() => S.getState().selectedAccountId === 'all');
});

test('when storage fails the first card stays, saying why, and no frame or page mounts', async (t) => {
  for (const [lang, start] of [['en', 'Storage initialization failed: '], ['fa', 'راه‌اندازی ذخیره‌سازی ناموفق بود: ']]) {
    // The start-up's schema step writes the trade list; its refusal blocks start-up.
    const app = await openApp(t, {
      lang, wait: false,
      script: { qiron_trades_replace_all: () => { throw 'sqlite write: disk is full'; } },
    });
    const line = await app.until(() => {
      const el = app.$('.qiron-storage');
      return el && el.getAttribute('data-state') === 'failed' && el;
    }, 'the failed storage line');
    const label = line.querySelector('.qiron-storage-label').textContent;
    assert.ok(label.startsWith(start) && label.includes('disk is full'), label);
    assert.ok(app.$('.qiron-first-screen h1'));
    await new Promise((r) => setTimeout(r, 50));
    assert.equal(app.$('.qa-shell'), null);
    assert.equal(app.$('.qt-page'), null);
  }
});

// The storage layer's start-up ends with its informational trade count;
// reads of the whole list after it are the shell's load of the journal.
function afterStartUp(fn) {
  let started = false;
  return {
    qiron_trades_count: (args, base) => { started = true; return base(args); },
    qiron_trades_get_all: (args, base) => (started ? fn(args, base) : base(args)),
  };
}

test('a journal that cannot be read shows no page that could write over it', async (t) => {
  for (const [lang, title] of [['en', 'The journal could not be read'], ['fa', 'ژورنال خوانده نشد']]) {
    const app = await openApp(t, {
      lang, wait: false, accounts,
      trades: [{ id: 't1', accountId: 'acc-1', symbol: 'EURUSD', entryTime: '2024-01-01T10:00', profit: 5 }],
      script: afterStartUp(() => { throw 'sqlite get: disk I/O error'; }),
    });
    const card = await app.until(() => app.$('.qa-card--error'), 'the journal error');
    assert.equal(card.querySelector('h2').textContent, title);
    assert.match(card.textContent, /disk I\/O error/);
    assert.equal(app.$('.qt-page'), null);
    assert.equal(app.window.QironStore.getState().ready, false);
    assert.deepEqual(plain(app.native.trades.map((x) => x.id)), ['t1']);
  }
});

test('while the journal loads the frame says so', async (t) => {
  let release;
  const gate = new Promise((r) => { release = r; });
  const app = await openApp(t, {
    lang: 'en', wait: false,
    script: afterStartUp(async (args, base) => { await gate; return base(args); }),
  });
  const card = await app.until(() => app.$('.qa-card--loading'), 'the loading card');
  assert.equal(card.textContent, 'Loading the journal…');
  release();
  await app.until(() => app.$('.qt-page'), 'the trades page');
});

test('the native core\'s conditions: an unguarded data folder stays said, a restarted view is news the trader closes', async (t) => {
  const PATH = '/tmp/qiron-test/qiron-data.sqlite3';
  const LOCK = 'instance lock /tmp/qiron-test/qiron.lock: No locks available (os error 37)';
  const TEXT = {
    lock: {
      en: ['The data folder could not be locked', 'cannot stop a second copy of QIRON', 'Why: ' + LOCK],
      fa: ['قفل پوشه‌ی داده گرفته نشد', 'نمی‌تواند جلوی باز شدن نسخه‌ی دوم قیرون', 'علت: ' + LOCK],
    },
    readOnly: { en: ['The journal is open read-only'], fa: ['ژورنال فقط‌خواندنی باز شده است'] },
    view: {
      en: ['The view was restarted', 'Your journal was read again from its file'],
      fa: ['صفحه از نو راه‌اندازی شد', 'ژورنال شما دوباره از فایل آن خوانده شد'],
    },
  };
  const CAUSE = {
    crashed: { en: 'Why: it stopped with a fault or was ended from outside', fa: 'علت: با خطا متوقف شد یا از بیرون بسته شد' },
    memory: { en: 'Why: it used more memory than it may', fa: 'علت: بیش از حافظه‌ی مجاز مصرف کرد' },
  };
  // [what, status beyond the file in full use, the session's closed count, banners shown]
  const cases = [
    ['lock', { lock: LOCK }, null, ['lock']],
    ['lock on a read-only journal', { mode: 'readOnly', reason: 'why', lock: LOCK }, null, ['readOnly', 'lock']],
    ['first restart', { view: { cause: 'crashed', restarts: 1 } }, null, ['view']],
    ['second restart, out of memory', { view: { cause: 'memory', restarts: 2 } }, '1', ['view']],
    ['restart already closed', { view: { cause: 'crashed', restarts: 1 } }, '1', []],
    ['nothing to tell', {}, null, []],
  ];
  for (const [what, extra, seen, kinds] of cases) {
    for (const lang of ['en', 'fa']) {
      const status = Object.assign({ mode: 'file', path: PATH, reason: null }, extra);
      const app = await openApp(t, {
        lang, script: { qiron_db_status: () => status },
        before: (w) => { if (seen !== null) w.sessionStorage.setItem('qiron-view-restart-seen', seen); },
      });
      const label = `${what} (${lang})`;
      const banners = app.$$('.qa-shell .qa-store-warning');
      assert.deepEqual(banners.map((b) => b.className.match(/qa-store-warning--(\w+)/)[1]), kinds, label);
      for (const b of banners) {
        const kind = b.className.match(/qa-store-warning--(\w+)/)[1];
        const text = b.textContent;
        for (const part of TEXT[kind][lang]) assert.ok(text.includes(part), `${label}: ${part} in ${text}`);
        assert.equal(b.getAttribute('role'), 'alert', label);
        assert.equal(Boolean(b.querySelector('button')), kind === 'view', `${label}: only the restart can be closed`);
        if (kind !== 'view') continue;
        assert.ok(text.includes(CAUSE[extra.view.cause][lang]), `${label}: the cause in ${text}`);
        assert.equal(text.includes(String(extra.view.restarts)), extra.view.restarts > 1, `${label}: the count`);
        app.click(b.querySelector('button'));
        await app.until(() => !app.$('.qa-store-warning--view'), label + ': the news to close');
        assert.equal(app.window.sessionStorage.getItem('qiron-view-restart-seen'), String(extra.view.restarts), label);
      }
    }
  }
});
