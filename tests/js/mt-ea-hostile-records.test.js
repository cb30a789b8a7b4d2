// Hostile and broken advisor records over the real page modules and a real
// inbox folder: members of the wrong kind, deep nesting and half surrogate
// pairs never reach the journal, rows of a per-login file belong to its
// login, times that are no times are refused and counted, unchanged big
// files are not read again, and a list too large to save is not sent again
// every cycle.
'use strict';

const fs = require('node:fs');
const test = require('node:test');
const assert = require('node:assert/strict');
const { plain } = require('./support/page');
const { openBridgePage } = require('./support/bridge-page');
const { openRealPage, saveAccount, hydrate } = require('./support/real-bridge-page');
const { deal } = require('../advisor/advisor');

const BASE = { ticket: 1, symbol: 'EURUSD', entryTime: '2024.01.15 10:30:00', exitTime: '2024.01.15 11:00:00' };
const nested = (depth) => { let v = 1; for (let i = 0; i < depth; i++) v = [v]; return v; };
const depthOf = (v) => (v && typeof v === 'object' ? 1 + Math.max(0, ...Object.values(v).map(depthOf)) : 0);

test('records: members of another kind count as absent, texts come out well-formed', async (t) => {
  const p = await openBridgePage();
  t.after(() => p.close());
  const cases = [
    // [record members, field, expected]
    [{ magic: nested(1100) }, 'magic', null],
    [{ magic: { a: { b: 1 } } }, 'magic', null],
    [{ magic: 12345 }, 'magic', 12345],
    [{ comment: 'tp hit \ud83d' }, 'comment', 'tp hit \ufffd'],
    [{ comment: '\udc00 alone' }, 'comment', '\ufffd alone'],
    [{ comment: 'pair \ud83d\ude00' }, 'comment', 'pair \ud83d\ude00'],
    [{ comment: { x: 1 } }, 'comment', ''],
    [{ volume: { v: 1 } }, 'volume', ''],
    [{ profit: [5] }, 'profit', '0'],
    [{ sl: { level: 1.1 } }, 'sl', ''],
    [{ commission: true }, 'commission', '0'],
    [{ type: ['sell'] }, 'type', 'Buy'],
    [{ orderType: { o: 1 } }, 'orderType', ''],
    [{ account: 7, server: { s: 1 }, mode: ['demo'] }, 'mtServer', undefined],
    [{ symbol: 'eurusd\ud800' }, 'symbol', 'EURUSD\ufffd'],
  ];
  for (const [rec, field, want] of cases) {
    const r = p.api.rowFromEa(Object.assign({}, BASE, rec));
    assert.ok(r, `row for ${JSON.stringify(rec).slice(0, 80)}`);
    assert.deepEqual(r[field], want, `${JSON.stringify(rec).slice(0, 80)} -> ${field}`);
    assert.ok(depthOf(r) <= 2, `${field}: the row stays flat`);
    assert.equal(JSON.stringify(r).toWellFormed(), JSON.stringify(r), `${field}: no lone surrogate in the row`);
  }
});

test('records: a record that cannot be converted is refused and counted, the rest arrive', async (t) => {
  const p = await openBridgePage();
  t.after(() => p.close());
  const good = (ticket) => JSON.stringify(Object.assign({}, BASE, { ticket }));
  const bad = [
    { entryTime: 'garbage' },
    { entryTime: 'not a time either' },
    { exitTime: 'garbage' },
    { entryTime: '2024.13.01 10:00:00' },
    { entryTime: '2024.01.15 25:00' },
    { entryTime: { at: '2024.01.15 10:30:00' } },
    { status: 'open', exitTime: 'soon' },
    { ticket: { t: 1 }, position: [2] },
    { symbol: { s: 'EURUSD' } },
  ];
  for (const rec of bad) {
    const text = [good(10), JSON.stringify(Object.assign({}, BASE, { ticket: 20 }, rec)), good(30)].join('\n');
    const out = plain(p.api.parseJsonl(text));
    assert.equal(out.errors, 1, `${JSON.stringify(rec)} counted`);
    assert.deepEqual(out.trades.map((r) => r.ticket), ['10', '30'], `${JSON.stringify(rec)}: the others arrive`);
  }
  const okTimes = [['2024.01.15 10:30', '2024-01-15T10:30'], ['2024-01-15T10:30:00Z', '2024-01-15T10:30:00Z'], ['15.01.2024 10:30', '2024-01-15T10:30']];
  for (const [given, stored] of okTimes) {
    const r = p.api.rowFromEa(Object.assign({}, BASE, { entryTime: given }));
    assert.equal(r && r.entryTime, stored, `${given} reads as a time`);
  }
});

test('records: a row of a per-login file belongs to that file\'s login', async (t) => {
  const p = await openBridgePage();
  t.after(() => p.close());
  const line = (o) => JSON.stringify(Object.assign({}, BASE, o));
  const cases = [
    // [file name, record members, id or null (refused), login]
    ['MT5_424242.jsonl', {}, 'mt-ea-MT5-424242-p-1', '424242'],
    ['MT5_424242.jsonl', { account: '424242' }, 'mt-ea-MT5-424242-p-1', '424242'],
    ['MT5_424242.jsonl', { account: ' 424242 ', platform: 'MT5' }, 'mt-ea-MT5-424242-p-1', '424242'],
    ['mt4_77.open.jsonl', { status: 'open', exitTime: '' }, 'mt-ea-MT4-77-p-1', '77'],
    ['MT5_424242.jsonl', { account: '999' }, null, null],
    ['closed-trades.jsonl', {}, 'mt-ea-p-1', undefined],
    [undefined, {}, 'mt-ea-p-1', undefined],
  ];
  for (const [name, rec, id, login] of cases) {
    const out = plain(p.api.parseJsonl(line(rec), name));
    const r = out.trades[0];
    assert.equal(r ? r.id : null, id, `${name} ${JSON.stringify(rec)}`);
    if (r) assert.equal(r.mtLogin, login, `${name} ${JSON.stringify(rec)} login`);
    else assert.equal(out.errors, 1, `${name} ${JSON.stringify(rec)} counted`);
  }
});

async function cycleWith(t, { heartbeat, account }) {
  const p = await openRealPage(t);
  if (account) await saveAccount(p.window, 'acc-1', '424242', true);
  await saveAccount(p.window, 'acc-on', '1', true);
  await hydrate(p.window);
  if (heartbeat) p.adv.heartbeat('MT5', '424242');
  p.adv.heartbeat('MT5', '1');
  p.adv.writeRaw('MT5_424242.jsonl', JSON.stringify(deal({ ticket: 555, position: 555, volume: 1,
    exitTime: '2024.01.15 11:00:00', entryPrice: 1.1, exitPrice: 1.101, profit: 10 })) + '\n');
  return p;
}

test('cycle: a deal without a login in a per-login file passes that login\'s gates', async (t) => {
  const cases = [
    // [heartbeat of 424242, account with that number, expected account of the trade or null]
    [false, false, null],
    [false, true, null],
    [true, true, 'acc-1'],
    [true, false, null],
  ];
  for (const [heartbeat, account, want] of cases) {
    const p = await cycleWith(t, { heartbeat, account });
    await p.api.runAutoCycle();
    const stored = p.native.trades.filter((x) => String(x.ticket) === '555');
    const label = `heartbeat ${heartbeat}, account ${account}`;
    if (want === null) assert.deepEqual(stored, [], `${label}: nothing arrives`);
    else {
      assert.equal(stored.length, 1, label);
      assert.equal(stored[0].accountId, want, label);
      assert.equal(stored[0].mtLogin, '424242', label);
    }
    assert.ok(!p.native.trades.some((x) => x.accountId === 'acc-default'), `${label}: nothing in the default account`);
  }
});

test('cycle: a file whose size and modification time did not change is not read again', async (t) => {
  const p = await openRealPage(t);
  await saveAccount(p.window, 'acc-1', '5001', true);
  await hydrate(p.window);
  p.adv.heartbeat('MT5', '5001');
  p.adv.writeDeals('MT5', '5001', [deal({ account: '5001', platform: 'MT5', ticket: 9001, position: 9001, volume: 1,
    exitTime: '2024.01.15 11:00:00', entryPrice: 1.1, exitPrice: 1.101, profit: 10 })]);
  const file = p.adv.file('MT5', '5001');
  const listed = (await p.api.listInboxFiles()).find((e) => e.name === 'MT5_5001.jsonl');
  assert.ok(listed, 'the deal file is listed');
  const reads = (from) => p.native.calls.slice(from)
    .filter(([cmd, a]) => cmd === 'qiron_mt_ea_inbox_read_file' && a.name === 'MT5_5001.jsonl').length;

  let at = p.native.calls.length;
  const first = await p.api.runAutoCycle();
  assert.equal(first.added, 1);
  assert.equal(reads(at), 1, 'first cycle reads the file');

  const steps = [
    // [what happens before the cycle, reads expected, unchanged expected]
    ['nothing', () => {}, 0, true],
    ['the same text written again with a new time', () => {
      const st = fs.statSync(file);
      fs.utimesSync(file, st.atime, new Date(st.mtimeMs + 5000));
    }, 1, true],
    ['nothing again', () => {}, 0, true],
  ];
  for (const [name, change, wantReads, unchanged] of steps) {
    change();
    at = p.native.calls.length;
    const res = await p.api.runAutoCycle();
    assert.equal(reads(at), wantReads, `${name}: reads`);
    assert.equal(!!(res && res.unchanged), unchanged, `${name}: unchanged`);
  }
  // The manual synchronisation reads afresh whatever the listing says.
  at = p.native.calls.length;
  await p.api.syncFromInbox(null, 'acc-1');
  assert.equal(reads(at), 1, 'manual synchronisation reads the file');
});

test('cycle: a list refused for its size is told once and not sent again until the journal changes', async (t) => {
  const p = await openRealPage(t);
  await saveAccount(p.window, 'acc-1', '5001', true);
  await hydrate(p.window);
  p.adv.heartbeat('MT5', '5001');
  const deals = [];
  for (let i = 0; i < 3; i++) {
    deals.push(deal({ account: '5001', platform: 'MT5', ticket: 9100 + i, position: 9100 + i, volume: 1,
      exitTime: '2024.01.15 11:00:00', entryPrice: 1.1, exitPrice: 1.101, profit: 10 }));
  }
  p.adv.writeDeals('MT5', '5001', deals);
  // The native store's refusal, at a bound this small list passes.
  p.native.tradesLimit = 10;
  const writes = (from) => p.native.tradeTexts(from).length;
  const events = p.events.sync;

  let at = p.native.calls.length;
  assert.equal(await p.api.runAutoCycle(), null);
  assert.equal(writes(at), 1, 'one write tried');
  const told = events.filter((e) => e.refused === 'size');
  assert.equal(told.length, 1, 'the refusal is raised');
  assert.match(told[0].message, /۶۴ مگابایت/, 'said plainly, in Persian by default');
  assert.equal(p.native.trades.length, 0, 'nothing half-written');

  at = p.native.calls.length;
  await p.api.runAutoCycle();
  await p.api.runAutoCycle();
  assert.equal(writes(at), 0, 'the same refused list is not sent again');

  // The journal changes (the trader made room): the cycle tries again.
  p.native.tradesLimit = 1e9;
  await p.window.QironStore.replaceAllTrades([]);
  at = p.native.calls.length;
  const res = await p.api.runAutoCycle();
  assert.equal(res && res.added, 3, 'the deals arrive once there is room');
  assert.equal(p.native.trades.length, 3);
});
