// Loads the real page modules, in page order, into a fresh jsdom window.
//
// Each module is a plain script run in the window's global scope, exactly as
// the host page runs it. Options:
//   modules:   module file names under src/js (without ".js"), in page order
//   url:       the page's address (default http://localhost/index.html)
//   indexedDB: true to give the window fake-indexeddb's factory
//   before:    function(window) run before the first module (stubs, globals)
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { JSDOM } = require('jsdom');

const SRC = path.resolve(__dirname, '..', '..', '..', 'src');

function moduleSource(name) {
  return fs.readFileSync(path.join(SRC, 'js', name + '.js'), 'utf8');
}

function loadPage(options = {}) {
  const dom = new JSDOM('<!doctype html><html><head></head><body><div id="root"></div></body></html>', {
    url: options.url || 'http://localhost/index.html',
    runScripts: 'outside-only',
    pretendToBeVisual: true,
  });
  const { window } = dom;
  if (options.indexedDB) {
    const { IDBFactory, IDBKeyRange } = require('fake-indexeddb');
    window.indexedDB = new IDBFactory();
    window.IDBKeyRange = IDBKeyRange;
  }
  if (!window.structuredClone) window.structuredClone = structuredClone;
  if (options.before) options.before(window);
  for (const name of options.modules || []) {
    window.eval(moduleSource(name) + '\n//# sourceURL=' + name + '.js');
  }
  return { dom, window };
}

// Routes a window's timers and clock through node's, so that node:test's
// mock.timers drives the page's timers too.
function useNodeTimers(w) {
  w.setTimeout = (...a) => setTimeout(...a);
  w.setInterval = (...a) => setInterval(...a);
  w.clearTimeout = (h) => clearTimeout(h);
  w.clearInterval = (h) => clearInterval(h);
  w.Date = Date;
}

module.exports = { loadPage, moduleSource, useNodeTimers, SRC };
