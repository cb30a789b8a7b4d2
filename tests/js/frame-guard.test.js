// The host page refuses to run inside a frame: its first inline script, run
// from the real src/index.html, stops the document before any later script
// (the language set-up reads localStorage; the modules open the stores).
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { JSDOM } = require('jsdom');
const { SRC } = require('./support/load-page');

const HTML = fs.readFileSync(path.join(SRC, 'index.html'), 'utf8');
const FIRST = [...HTML.matchAll(/<script>([\s\S]*?)<\/script>/g)][0][1];

// A window as the first script meets it: the top one, or one inside a
// frame of another document.
function windowOf(kind) {
  const dom = new JSDOM('<!doctype html><html><head></head><body><iframe></iframe></body></html>', {
    url: 'http://localhost/index.html', runScripts: 'outside-only',
  });
  return kind === 'top' ? dom.window : dom.window.document.querySelector('iframe').contentWindow;
}

function runFirst(kind) {
  const window = windowOf(kind);
  const seen = { stopped: 0, logs: [] };
  window.stop = () => { seen.stopped += 1; };
  window.console.error = (...a) => seen.logs.push(a.join(' '));
  window.__QIRON_IPC__ = { invoke() {} };  // would make it the desktop host
  window.eval(FIRST);
  seen.desktop = window.document.documentElement.classList.contains('qiron-desktop-host');
  return seen;
}

test('the first inline script stops the page inside a frame and only there', () => {
  const cases = [
    { kind: 'top', want: { stopped: 0, logs: [], desktop: true } },
    { kind: 'framed', want: { stopped: 1, logs: ['[QIRON] the page does not run inside a frame'], desktop: false } },
  ];
  for (const c of cases) {
    assert.deepEqual(runFirst(c.kind), c.want, c.kind);
  }
});

test('the frame check is the first thing the page runs', () => {
  // Nothing before it: no script element, style sheet or link that runs code.
  const head = HTML.slice(0, HTML.indexOf('<script>'));
  assert.ok(!/<script\b/.test(head), 'no script before the first inline one');
  const body = FIRST.trim();
  assert.ok(body.indexOf('w.stop()') < body.indexOf('classList'), 'stops before anything else');
  assert.ok(!/localStorage|indexedDB/.test(body.slice(0, body.indexOf('w.stop()'))));
});
