// The page side of the close handshake, in jsdom: the real shell and the
// real command path of the storage layer, with a scripted host object
// standing in for the native replies.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./support/load-page');

const MODULES = ['01b-i18n-loader', '03-storage', '11-app'];
const HANDSHAKE = new Set(['qiron_close_ack', 'qiron_force_close']);

// A host whose command replies and window operations the test scripts.
function installHost(window, opts = {}) {
  const host = { calls: [], listeners: {}, dialogAtAck: [] };
  window.__QIRON__ = {
    core: {
      invoke(cmd, args) {
        // The storage layer's start-up probe also calls; only the
        // handshake's own commands are this test's business.
        if (!HANDSHAKE.has(cmd)) return Promise.resolve(null);
        host.calls.push(cmd);
        if (cmd === 'qiron_close_ack') {
          host.dialogAtAck.push(!!window.document.querySelector('[role="alertdialog"]'));
        }
        const reply = (opts.replies || {})[cmd];
        if (reply && reply.reject !== undefined) return Promise.reject(reply.reject);
        return Promise.resolve(null);
      },
    },
    event: {
      listen(name, handler) {
        host.calls.push('listen:' + name);
        host.listeners[name] = handler;
        return Promise.resolve(() => {});
      },
    },
    window: {
      getCurrentWindow() {
        const w = { label: 'main' };
        if (!opts.noDestroy) {
          w.destroy = () => {
            host.calls.push('destroy');
            return Promise.reject('Command plugin:window|destroy not allowed by ACL');
          };
        }
        w.close = () => {
          host.calls.push('close');
          return Promise.reject('Command plugin:window|close not allowed by ACL');
        };
        return w;
      },
    },
  };
  return host;
}

// The first screen below the handshake block reports a missing React on
// the console; these tests are about the handshake only.
function quiet(w) {
  w.console.error = () => {};
}

function start(opts = {}) {
  let host;
  const { window } = loadPage({
    only: MODULES,
    before(w) {
      quiet(w);
      if (opts.lang) w.localStorage.setItem('qiron-lang', opts.lang);
      if (opts.globalLang) w.__qironLang = opts.globalLang;
      host = installHost(w, opts);
    },
  });
  // A language service that answers otherwise than the stored choice shows
  // that the shell asks the service rather than reading the choice itself.
  if (opts.getAppLang) window.getAppLang = opts.getAppLang;
  const warnings = [];
  window.console.warn = (...a) => warnings.push(a.join(' '));
  return { window, host, warnings };
}

function requestClose(host) {
  host.listeners['qiron-app-close-requested']({ event: 'qiron-app-close-requested', payload: null, id: 1 });
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const dialogOf = (window) => window.document.querySelector('[role="alertdialog"]');
const click = (window, action) => {
  const b = dialogOf(window).querySelector(`button[data-action="${action}"]`);
  b.dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
};

test('listens for close requests from the start', () => {
  const { host, window } = start();
  assert.deepEqual(host.calls, ['listen:qiron-app-close-requested']);
  assert.equal(dialogOf(window), null);
});

test('the dialog speaks the current language', () => {
  const cases = [
    { name: 'default', opts: {}, lang: 'fa', dir: 'rtl', title: 'بستن قیرون', confirm: 'بستن', cancel: 'انصراف' },
    { name: 'stored en', opts: { lang: 'en' }, lang: 'en', dir: 'ltr', title: 'Close QIRON', confirm: 'Close', cancel: 'Cancel' },
    { name: 'stored fa', opts: { lang: 'fa' }, lang: 'fa', dir: 'rtl', title: 'بستن قیرون', confirm: 'بستن', cancel: 'انصراف' },
    { name: 'window global en', opts: { globalLang: 'en' }, lang: 'en', dir: 'ltr', title: 'Close QIRON', confirm: 'Close', cancel: 'Cancel' },
    { name: 'global wins over stored', opts: { globalLang: 'fa', lang: 'en' }, lang: 'fa', dir: 'rtl', title: 'بستن قیرون', confirm: 'بستن', cancel: 'انصراف' },
    { name: 'getAppLang en', opts: { getAppLang: () => 'en' }, lang: 'en', dir: 'ltr', title: 'Close QIRON', confirm: 'Close', cancel: 'Cancel' },
    { name: 'getAppLang fa over stored en', opts: { lang: 'en', getAppLang: () => 'fa' }, lang: 'fa', dir: 'rtl', title: 'بستن قیرون', confirm: 'بستن', cancel: 'انصراف' },
  ];
  for (const c of cases) {
    const { window, host } = start(c.opts);
    requestClose(host);
    const d = dialogOf(window);
    assert.ok(d, c.name);
    assert.equal(d.getAttribute('lang'), c.lang, c.name);
    assert.equal(d.getAttribute('dir'), c.dir, c.name);
    assert.equal(d.querySelector('h2').textContent, c.title, c.name);
    assert.equal(d.querySelector('p').textContent.length > 0, true, c.name);
    assert.equal(d.querySelector('[data-action="confirm"]').textContent, c.confirm, c.name);
    assert.equal(d.querySelector('[data-action="cancel"]').textContent, c.cancel, c.name);
  }
});

test('acknowledges at once, before showing anything', () => {
  const { window, host } = start();
  requestClose(host);
  assert.deepEqual(host.calls.slice(1), ['qiron_close_ack'], 'ack is sent synchronously in the handler');
  assert.deepEqual(host.dialogAtAck, [false]);
  assert.ok(dialogOf(window));
});

test('confirm calls qiron_force_close and nothing else', async () => {
  const { window, host } = start({ lang: 'en' });
  requestClose(host);
  click(window, 'confirm');
  await settle();
  assert.deepEqual(host.calls.slice(1), ['qiron_close_ack', 'qiron_force_close']);
  assert.equal(dialogOf(window), null);
});

test('cancel calls nothing; the next request runs the whole handshake again', async () => {
  const { window, host } = start();
  requestClose(host);
  click(window, 'cancel');
  await settle();
  assert.deepEqual(host.calls.slice(1), ['qiron_close_ack']);
  assert.equal(dialogOf(window), null);

  requestClose(host);
  assert.deepEqual(host.calls.slice(1), ['qiron_close_ack', 'qiron_close_ack']);
  assert.ok(dialogOf(window), 'asked again');
  // Escape cancels too.
  window.document.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  await settle();
  assert.equal(dialogOf(window), null);
  assert.deepEqual(host.calls.slice(1), ['qiron_close_ack', 'qiron_close_ack']);
});

test('a request while asking is acknowledged and shows no second dialog', () => {
  const { window, host } = start();
  requestClose(host);
  requestClose(host);
  assert.deepEqual(host.calls.slice(1), ['qiron_close_ack', 'qiron_close_ack']);
  assert.equal(window.document.querySelectorAll('[role="alertdialog"]').length, 1);
});

test('a failed force close falls back to the window destroy, whose refusal is ignored', async () => {
  const cases = [
    { name: 'destroy present', opts: {}, fallback: 'destroy' },
    { name: 'destroy missing', opts: { noDestroy: true }, fallback: 'close' },
  ];
  for (const c of cases) {
    const failure = 'close failed: loop ended; destroy failed: loop ended';
    const { window, host, warnings } = start({ ...c.opts, replies: { qiron_force_close: { reject: failure } } });
    requestClose(host);
    click(window, 'confirm');
    await settle();
    await settle();
    assert.deepEqual(host.calls.slice(1), ['qiron_close_ack', 'qiron_force_close', c.fallback], c.name);
    assert.ok(warnings.some((w) => w.includes('[QIRON]') && w.includes(failure)), c.name);
    assert.ok(warnings.some((w) => w.includes('not allowed by ACL')), c.name + ': refusal only logged');
    // The window stays open and the user can ask again.
    requestClose(host);
    assert.ok(dialogOf(window), c.name);
  }
});

test('a successful force close tries no fallback', async () => {
  const { window, host } = start();
  requestClose(host);
  click(window, 'confirm');
  await settle();
  await settle();
  assert.ok(!host.calls.includes('destroy') && !host.calls.includes('close'));
});

test('without the host object nothing listens and nothing breaks', () => {
  const { window } = loadPage({ only: MODULES, before: quiet });
  assert.equal(dialogOf(window), null);
});

test('without the storage layer\'s command path the dialog still shows and confirm falls back to destroy', async () => {
  let host;
  const { window } = loadPage({ only: ['11-app'], before(w) { quiet(w); host = installHost(w); } });
  const warnings = [];
  window.console.warn = (...a) => warnings.push(a.join(' '));
  requestClose(host);
  assert.ok(dialogOf(window), 'asked');
  click(window, 'confirm');
  await settle();
  await settle();
  // No command reached the host: the only road left is the window's own.
  assert.deepEqual(host.calls.slice(1), ['destroy']);
  assert.ok(warnings.some((w) => w.includes('qiron_close_ack failed') && w.includes('invoke is unavailable')), warnings.join('\n'));
  assert.ok(warnings.some((w) => w.includes('qiron_force_close failed')), warnings.join('\n'));
});
