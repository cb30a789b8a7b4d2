// Loads the real page modules into a fresh jsdom window, in the order that
// src/index.html loads them (its <script src="js/NAME.js"> lines).
//
// Each module is a plain script run in the window's global scope, exactly as
// the host page runs it. A test names which modules it needs, and always gets
// them in page order:
//   upTo:      every module up to and including this one
//   only:      just these modules
//   except:    leave these out of the set chosen above
// A name that index.html does not load fails the test at once, so a renamed
// or dropped module cannot leave a test quietly loading less. Further options:
//   url:       the page's address (default http://localhost/index.html)
//   indexedDB: true to give the window fake-indexeddb's factory
//   react:     true to load the React bundles first, as the page does
//   before:    function(window) run before the first module (stand-ins, globals)
//   extra:     module files index.html does not name itself (the English pack,
//              which the page loads on demand), each run right before the
//              module it names: [[name, beforeModule], ...]
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { JSDOM } = require('jsdom');

const SRC = path.resolve(__dirname, '..', '..', '..', 'src');
const NODE_MODULES = path.resolve(SRC, '..', 'node_modules');
const REACT_BUNDLES = ['react/umd/react.production.min.js', 'react-dom/umd/react-dom.production.min.js'];

const sources = new Map();

function moduleSource(name) {
  if (!sources.has(name)) sources.set(name, fs.readFileSync(path.join(SRC, 'js', name + '.js'), 'utf8'));
  return sources.get(name);
}

let order = null;

// The module names of index.html's script lines, in their order.
function pageModules() {
  if (!order) {
    const html = fs.readFileSync(path.join(SRC, 'index.html'), 'utf8');
    order = Array.from(html.matchAll(/<script\s+src="js\/([^"]+)\.js"\s*><\/script>/g), (m) => m[1]);
    if (!order.length) throw new Error('index.html loads no page module');
  }
  return order.slice();
}

function known(names, what) {
  const all = pageModules();
  for (const n of names) {
    if (!all.includes(n)) throw new Error(`${what}: index.html loads no module "${n}" (it loads ${all.join(', ')})`);
  }
}

// The modules a test asked for, in page order.
function selectModules(options = {}) {
  let names = pageModules();
  if (options.upTo !== undefined) {
    known([options.upTo], 'upTo');
    names = names.slice(0, names.indexOf(options.upTo) + 1);
  }
  if (options.only !== undefined) {
    known(options.only, 'only');
    names = names.filter((n) => options.only.includes(n));
  }
  if (options.except !== undefined) {
    known(options.except, 'except');
    names = names.filter((n) => !options.except.includes(n));
  }
  return names;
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
  if (options.react) {
    for (const lib of REACT_BUNDLES) window.eval(fs.readFileSync(path.join(NODE_MODULES, lib), 'utf8'));
  }
  const run = (name) => window.eval(moduleSource(name) + '\n//# sourceURL=' + name + '.js');
  const modules = selectModules(options);
  for (const name of modules) {
    for (const [extra, before] of options.extra || []) if (before === name) run(extra);
    run(name);
  }
  return { dom, window, modules };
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

module.exports = { loadPage, moduleSource, pageModules, selectModules, useNodeTimers, SRC };
