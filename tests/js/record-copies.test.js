// Copies of trade records keep every member of the record as data: a record
// read from stored or advisor JSON text may carry a member named "__proto__",
// which must stay a member and never become the copy's prototype. Checked on
// the trade normaliser and on the bridge's copying operations.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { boot } = require('./support/page');
const { loadPage } = require('./support/load-page');

const RECORD = '{"id":"t1","accountId":"acc-1","entryPrice":"1.1","sl":"1.095","slFinal":"1.0951","profit":"5",' +
  '"status":"closed","__proto__":{"polluted":true,"netPnl":999}}';

function assertPlain(W, out, label) {
  assert.equal(Object.getPrototypeOf(out), W.Object.prototype, `${label}: prototype`);
  assert.equal(out.polluted, undefined, `${label}: nothing inherited from the member`);
  assert.ok(Object.prototype.hasOwnProperty.call(out, '__proto__'), `${label}: the member is kept`);
  assert.equal(JSON.stringify(out.__proto__), '{"polluted":true,"netPnl":999}', `${label}: its value`);
}

test('the trade normaliser keeps a "__proto__" member as data', async (t) => {
  const { window: W } = await boot();
  t.after(() => W.close());
  const rec = W.JSON.parse(RECORD);
  const out = W.QironDomain.normalizeTrade(rec, 'acc-1', 'UTC');
  assertPlain(W, out, 'normalizeTrade');
  assert.equal(out.netPnl, 5);
  assert.equal(out.id, 't1');
});

test('the bridge stop policy keeps a "__proto__" member as data', (t) => {
  const { window: W } = loadPage({ only: ['07f-mt-ea-sync'] });
  t.after(() => W.close());
  const rec = W.JSON.parse(RECORD);
  const cases = [
    ['fine adjustment', 3, { sl: '1.0951', slMoveKind: 'fine-tune', slMovePct: 2 }],
    ['real move', 0, { sl: '1.095', slFinal: '1.0951', slMoveKind: 'material', slMovePct: 2 }],
  ];
  for (const [name, th, want] of cases) {
    const out = W.QironMtEaSync.applySlMovePolicy(rec, th);
    assertPlain(W, out, name);
    for (const [k, v] of Object.entries(want)) assert.equal(out[k], v, `${name}: ${k}`);
    assert.equal('slFinal' in out, 'slFinal' in want, `${name}: slFinal`);
  }
});
