// What the automatic cycle takes for a change of the inbox, over the real page
// modules and a real inbox folder: every change of a file's text is evaluated,
// also one that the sampled file signature cannot see, while the floating
// profit and the time stamps of open positions never count.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { plain } = require('./support/page');
const { openRealPage, saveAccount, hydrate } = require('./support/real-bridge-page');
const { deal } = require('../advisor/advisor');

const LOGIN = '5001';
const OPEN_FILE = `MT5_${LOGIN}.open.jsonl`;

// One open position as the terminal's advisor writes it: prices with the
// symbol's five digits, so a moved stop keeps the line's length.
function openLine(position, o = {}) {
  const f = Object.assign({ sl: '1.09500', tp: '1.11250', profit: '3.50', ts: '2024.01.15 10:31:00', note: '' }, o);
  return `{"account":${LOGIN},"platform":"MT5","server":"Demo-Server","mode":"demo","ticket":${position},"position":${position},` +
    `"status":"open","symbol":"EURUSD","type":"buy","volume":1,"entryTime":"2024.01.15 10:30:00","entryPrice":1.10000,` +
    `"sl":${f.sl},"tp":${f.tp},"profit":${f.profit},"swap":0.00,"orderType":"market","slInitial":1,"ts":"${f.ts}","comment":"${f.note}"}`;
}

// Twelve positions, a few thousand characters; `moved` changes the first one.
function openFile(pad, moved = {}) {
  const lines = [];
  for (let i = 0; i < 12; i++) lines.push(openLine(7100 + i, i === 0 ? Object.assign({ note: 'x'.repeat(pad) }, moved) : {}));
  return lines.join('\r\n') + '\r\n';
}

// The open file's entry of a combined signature: [sampled signature, whole-text hash].
function openEntry(fileSig) {
  const part = fileSig.split('|').find((s) => s.startsWith(OPEN_FILE + ':'));
  return part.slice(OPEN_FILE.length + 1).split('/');
}

async function livePage(t) {
  const p = await openRealPage(t);
  await saveAccount(p.window, 'acc-1', LOGIN, true);
  await hydrate(p.window);
  p.adv.heartbeat('MT5', LOGIN);
  p.adv.writeDeals('MT5', LOGIN, [deal({ account: LOGIN, platform: 'MT5', ticket: 9001, position: 9001, volume: 1,
    exitTime: '2024.01.15 11:00:00', entryPrice: 1.1, exitPrice: 1.101, sl: 1.095, profit: 10 })]);
  return p;
}

// A padding of the first line after which the change alters no character
// that the file signature samples: the premise of the cases below, found by
// the module's own signature. A change the cycle must not see leaves both
// parts of the open file's entry as they were.
async function unsampledPad(p, moved, evaluated) {
  for (let pad = 0; pad < 40; pad++) {
    p.adv.writeRaw(OPEN_FILE, openFile(pad));
    const a = openEntry((await p.api.syncFromInbox([], '')).fileSig);
    p.adv.writeRaw(OPEN_FILE, openFile(pad, moved));
    const b = openEntry((await p.api.syncFromInbox([], '')).fileSig);
    if (a[0] === b[0]) {
      if (evaluated) assert.notEqual(a[1], b[1], 'the whole-text hash tells the two texts apart');
      else assert.equal(a[1], b[1], 'the reduced texts are the same');
      return pad;
    }
  }
  throw new Error('no padding hides the change from the sampled signature');
}

const CASES = [
  // [name, change of the first position, evaluated (not short-cut), stored fields of the first position after]
  ['a stop moved from 1.09500 to 1.09600', { sl: '1.09600' }, true, (row) => [row.sl, row.slFinal].includes('1.096')],
  ['a target moved from 1.11250 to 1.11350', { tp: '1.11350' }, true, (row) => row.tp === '1.1135'],
  ['the floating profit and the time stamp alone', { profit: '4.75', ts: '2024.01.15 10:32:07' }, false,
    (row) => row.sl === '1.095' && row.tp === '1.1125' && row.slFinal === undefined],
];

for (const [name, moved, evaluated, check] of CASES) {
  test(`automatic cycle: ${name} is ${evaluated ? 'evaluated' : 'short-cut as unchanged'}, whatever the sampled signature says`, async (t) => {
    const p = await livePage(t);
    const pad = await unsampledPad(p, moved, evaluated);

    p.adv.writeRaw(OPEN_FILE, openFile(pad));
    const first = await p.api.runAutoCycle();
    assert.equal(first && first.added, 13, `${name}: the first cycle adds the positions and the deal: ${JSON.stringify(first)}`);
    assert.equal((await p.api.runAutoCycle()).unchanged, true, `${name}: nothing changed yet`);

    p.adv.writeRaw(OPEN_FILE, openFile(pad, moved));
    p.adv.heartbeat('MT5', LOGIN);
    const writes = p.native.names().filter((n) => n === 'qiron_trades_replace_all').length;
    const r = plain(await p.api.runAutoCycle());
    assert.equal(r.unchanged === true, !evaluated, `${name}: ${JSON.stringify(Object.assign({}, r, { trades: undefined, updates: undefined }))}`);
    const row = p.native.trades.find((x) => x.position === '7100');
    assert.ok(check(row), `${name}: stored row ${JSON.stringify(row)}`);
    if (evaluated) {
      assert.equal(r.updated, 1, `${name}: one update`);
      assert.deepEqual(plain(p.window.QironStore.getTrades('all')).find((x) => x.position === '7100'), row, 'memory follows');
    } else {
      assert.equal(p.native.names().filter((n) => n === 'qiron_trades_replace_all').length, writes, `${name}: no write`);
    }
  });
}

test('the inbox marking sets the cache the cycle compares, heartbeat files and floating figures aside', async (t) => {
  const p = await livePage(t);
  p.adv.writeRaw(OPEN_FILE, openFile(0));
  assert.equal((await p.api.runAutoCycle()).added, 13);

  // A change the cycle has not evaluated yet, then the marking of the inbox.
  p.adv.writeRaw(OPEN_FILE, openFile(0, { sl: '1.09700', profit: '-2.00' }));
  p.adv.heartbeat('MT5', LOGIN);
  const marked = plain(await p.api.markInboxConsumed());
  assert.equal(marked.files, 3, 'deal, open-position and heartbeat files are read');

  // The heartbeat is rewritten every second and the floating profit moves:
  // neither makes the marked inbox new again.
  p.adv.heartbeat('MT5', LOGIN);
  p.adv.writeRaw(OPEN_FILE, openFile(0, { sl: '1.09700', profit: '-3.25', ts: '2024.01.15 10:40:00' }));
  const r = plain(await p.api.runAutoCycle());
  assert.equal(r.unchanged, true, JSON.stringify(r));
  assert.equal(p.native.trades.find((x) => x.position === '7100').sl, '1.095', 'the marked change was not taken over');

  // The next real change is.
  p.adv.writeRaw(OPEN_FILE, openFile(0, { sl: '1.09800' }));
  assert.equal((await p.api.runAutoCycle()).updated, 1);
});
