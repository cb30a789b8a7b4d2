// The storage layer in headless Chromium, served from loopback: the real
// IndexedDB and localStorage of a real browser.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const { chromium } = require('playwright-core');

const { SRC, selectModules } = require('../js/support/load-page');
const { PLATFORM_END } = require('../js/support/page');

// The platform and storage modules, in index.html's order.
const MODULES = selectModules({ upTo: PLATFORM_END });
const HARNESS = '<!doctype html><html lang="fa" dir="rtl"><head><meta charset="utf-8"></head><body><div id="root"></div>' +
  MODULES.map((m) => '<script src="js/' + m + '.js"></script>').join('') + '</body></html>';

const TYPES = { '.js': 'text/javascript', '.html': 'text/html', '.css': 'text/css' };

function serve() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/storage-harness.html') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(HARNESS);
      return;
    }
    const file = path.join(SRC, path.normalize(url.pathname).replace(/^([/\\])+/, ''));
    if (!file.startsWith(SRC + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': (TYPES[path.extname(file)] || 'application/octet-stream') + '; charset=utf-8' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

let server;
let base;
let browser;
let profile;

test.before(async () => {
  server = await serve();
  base = 'http://127.0.0.1:' + server.address().port;
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'qiron-chromium-'));
  browser = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
});

test.after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
});

async function open(init) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  if (init) await page.addInitScript(init);
  await page.goto(base + '/storage-harness.html');
  const backend = await page.evaluate(() => window.storage.ready());
  return { page, backend, errors };
}

const SAMPLE = {
  trades: [
    { id: 't1', accountId: 'acc-1', symbol: 'EURUSD', type: 'Buy', entryTime: '2024-01-02T10:00', exitTime: '2024-01-02T11:00', profit: '20', commission: -1, swap: 0 },
    { id: 't1', accountId: 'acc-2', symbol: 'XAUUSD', type: 'Sell', entryTime: '2024-01-03T10:00', exitTime: '2024-01-03T12:00', profit: -5, commission: 0, swap: 0 },
  ],
  customFieldDefs: [{ id: 'f1' }], strategyDefs: [{ id: 's1' }], symbolDefs: [{ symbol: 'EURUSD' }],
  accounts: [{ id: 'acc-1' }, { id: 'acc-2' }], profitTargets: { 'acc-1': { monthly: 100 } },
  userProfile: { name: 'T' }, tradePlans: { a: 1 }, playbookData: { b: 2 }, riskGoals: { 'acc-1': {} },
  sessionDefs: [{ name: 'London', start: '07:00', end: '16:00' }], accountSessionConfigs: { 'acc-1': {} },
  appPrefs: { weekStart: 6 }, improvementPlans: [{ id: 'p' }], analyticalConfig: { v: 1 },
};

function roundTrip(sample) {
  return (async () => {
    for (const [k, v] of Object.entries(sample)) {
      if (!(await window.persistKey(k, v))) throw new Error('persist failed for ' + k);
    }
    const exported = await window.storage.exportAll();
    const text = JSON.stringify(exported);
    await window.storage.clearAll();
    const afterClear = Object.keys((await window.storage.exportAll()).keys);
    await window.storage.importAll(JSON.parse(text), { merge: false });
    const back = (await window.storage.exportAll()).keys;
    return { exportedKeys: Object.keys(exported.keys), afterClear, back, all: window.ALL_DATA_KEYS.slice() };
  })();
}

function checkRoundTrip(r) {
  assert.deepEqual(r.exportedKeys, r.all, 'the export holds every key of the backup set');
  assert.deepEqual(r.afterClear, [], 'clearing removes every key');
  assert.deepEqual(Object.keys(r.back), r.all, 'the import restores every key');
  for (const [k, v] of Object.entries(SAMPLE)) {
    if (k === 'trades') continue;
    assert.deepEqual(r.back[k], v, k);
  }
  assert.deepEqual(r.back.trades.map((t) => [t.accountId, t.id, t.netPnl, t.modelVersion]),
    [['acc-1', 't1', 19, 3], ['acc-2', 't1', -5, 3]]);
}

test('Chromium chooses IndexedDB and a backup export, clear and import keeps every key', async () => {
  const { page, backend, errors } = await open();
  assert.equal(backend, 'indexedDB');
  assert.equal(await page.evaluate(() => window.storage.health().labelEn), 'IndexedDB (browser preview)');
  const r = await page.evaluate(roundTrip, SAMPLE);
  checkRoundTrip(r);
  // The values live in IndexedDB itself, not in localStorage.
  assert.equal(await page.evaluate(() => window.localStorage.getItem('accounts')), null);
  const reopened = await open();
  assert.equal(reopened.backend, 'indexedDB');
  assert.deepEqual(await reopened.page.evaluate(() => window.loadKey('appPrefs')), { weekStart: 6 }, 'survives a reload');
  assert.deepEqual(errors, []);
  await page.close();
  await reopened.page.close();
});

test('Chromium without IndexedDB falls back to localStorage and keeps every key', async () => {
  const { page, backend, errors } = await open(() => {
    Object.defineProperty(window, 'indexedDB', { configurable: true, get: () => undefined });
  });
  assert.equal(backend, 'localStorage');
  const r = await page.evaluate(roundTrip, SAMPLE);
  checkRoundTrip(r);
  assert.equal(await page.evaluate(() => window.localStorage.getItem('appPrefs')), '{"weekStart":6}');
  assert.deepEqual(errors, []);
  await page.close();
});

test('Chromium: the save-failure toast has its style', async () => {
  const { page } = await open(() => {
    Object.defineProperty(window, 'indexedDB', { configurable: true, get: () => undefined });
  });
  const style = await page.evaluate(async () => {
    const ok = await window.persistKey('accounts', [{ blob: 'x'.repeat(6 * 1024 * 1024) }]);
    const el = document.getElementById('qiron-storage-error-toast');
    const cs = getComputedStyle(el);
    return { ok, text: el.textContent, position: cs.position, bottom: cs.bottom, zIndex: cs.zIndex, maxWidth: el.style.maxWidth,
      background: cs.backgroundColor, color: cs.color, border: cs.borderTop, radius: cs.borderTopLeftRadius,
      font: cs.fontSize + '/' + cs.lineHeight, direction: cs.direction, align: cs.textAlign, shadow: cs.boxShadow };
  });
  assert.equal(style.ok, false);
  assert.equal(style.text, 'ذخیره‌سازی ناموفق بود («حساب‌ها»). ظرفیت حافظه مرورگر پر است. ممکن است آخرین تغییر ذخیره نشده باشد.');
  assert.deepEqual([style.position, style.bottom, style.zIndex, style.maxWidth, style.background, style.color, style.border, style.radius, style.direction, style.align],
    ['fixed', '24px', '99999', 'min(520px, 92vw)', 'rgb(42, 21, 18)', 'rgb(245, 208, 200)', '1px solid rgb(193, 97, 74)', '12px', 'rtl', 'center']);
  assert.equal(style.font, '14px/21.7px');
  assert.equal(style.shadow, 'rgba(0, 0, 0, 0.5) 0px 12px 40px 0px');
  await page.close();
});
