// Identity of bridge trades: file signatures, identity keys, the duplicate
// filter and the seen store.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { openBridgePage } = require('./support/bridge-page');

const plain = (v) => JSON.parse(JSON.stringify(v));
const LOOSE = JSON.stringify({ ticket: 1, symbol: 'EURUSD', entryTime: '2024.01.15 10:30:00', exitTime: '2024.01.15 11:00:00' });

// The combined signature of a full evaluation names every file with its
// signature and, after a "/", the hash of its whole text, so the signature of
// one file is read from there.
async function signatureOf(p, body) {
  p.adv.writeRaw('closed-trades.jsonl', LOOSE + '\n');
  p.adv.writeRaw('MT5_1.jsonl', body);
  const r = await p.api.syncFromInbox([], '');
  const part = r.fileSig.split('|').find((s) => s.startsWith('MT5_1.jsonl:'));
  return part.slice('MT5_1.jsonl:'.length).split('/')[0];
}

test('fileSignature: empty text, "abc", and the sampling of long texts', async (t) => {
  const p = await openBridgePage();
  t.after(() => p.close());
  assert.equal(await signatureOf(p, ''), '0');
  assert.equal(await signatureOf(p, 'abc'), '3:1a47e90b:3:3');
  // 1,000 characters: step 5, so indexes 0, 5, ..., 995 are mixed in.
  const base = '{"c":"' + 'x'.repeat(1000 - 8) + '"}';
  assert.equal(base.length, 1000);
  const at = (i, ch) => base.slice(0, i) + ch + base.slice(i + 1);
  const s0 = await signatureOf(p, base);
  assert.match(s0, /^1000:[0-9a-f]+:64:64$/);
  const cases = [[7, false], [8, false], [9, false], [10, true], [995, true], [996, false], [501, false], [500, true]];
  for (const [i, changes] of cases) {
    const s = await signatureOf(p, at(i, 'y'));
    assert.equal(s !== s0, changes, `changing index ${i} ${changes ? 'changes' : 'keeps'} the signature`);
  }
});

test('fileSignature mixes in all 16 bits of a code unit', async (t) => {
  const p = await openBridgePage();
  t.after(() => p.close());
  // U+0628 and U+0728 share their low byte.
  const a = await signatureOf(p, '{"comment":"\u0628"}');
  const b = await signatureOf(p, '{"comment":"\u0728"}');
  assert.notEqual(a, b);
});

const DEAL = { id: 'mt-ea-MT5-123-p-444', accountId: 'acc-default', ticket: '555', position: '444', mtLogin: '123', mtPlatform: 'MT5',
  symbol: 'EURUSD', type: 'Buy', entryTime: '2024-01-15T10:30:00', exitTime: '2024-01-15T11:00:00', volume: '1', profit: '10' };

test('identity keys of a closing deal, with and without the import helper', async () => {
  const want = {
    helper: ['555', 'mt-ea-MT5-123-p-444', 'MT5-123-p-444', 'id:mt-ea-MT5-123-p-444', 'aid:acc-default:mt-ea-MT5-123-p-444',
      'ticket:acc-default:MT5:123:555', 'pos-ticket:acc-default:MT5:123:444:555', 'pos:acc-default:MT5:123:444', 'pos:MT5:123:444'],
    direct: ['555', 'mt-ea-MT5-123-p-444', 'MT5-123-p-444', 'id:mt-ea-MT5-123-p-444', 'aid:acc-default:mt-ea-MT5-123-p-444',
      'ticket:acc-default:MT5:123:555', 'pos:acc-default:MT5:123:444', 'pos:MT5:123:444'],
  };
  for (const helpers of [true, false]) {
    const p = await openBridgePage({ helpers });
    try {
      await p.api.syncSeenWithJournal([DEAL]);
      assert.deepEqual(p.stored('mtEaSeenTickets').tickets, want[helpers ? 'helper' : 'direct'], `helpers ${helpers}`);
    } finally { p.close(); }
  }
});

test('the duplicate filter', async (t) => {
  const p = await openBridgePage();
  t.after(() => p.close());
  const f = (inc, ex, extra) => plain(p.api.filterNewTradesDetailed(inc, ex, extra));
  const legacy = { id: 'old-1', accountId: 'acc-default', symbol: 'EURUSD', type: 'Buy', entryTime: '2024-01-15T10:30:00',
    exitTime: '2024-01-15T11:00:12', volume: '1', profit: '10' };
  const openRow = Object.assign({}, DEAL, { exitTime: '', status: 'open', ticket: '444' });
  const otherAcc = Object.assign({}, DEAL, { id: 'x-1', accountId: 'acc-2', ticket: '444' });
  const cases = [
    ['two rows with one id', [DEAL, Object.assign({}, DEAL, { ticket: '556' })], [], undefined, 1, 1],
    ['legacy fingerprint of an older import', [DEAL], [legacy], undefined, 0, 1],
    ['open row has no fingerprint', [openRow], [legacy], undefined, 1, 0],
    ['position held by another account', [DEAL], [otherAcc], undefined, 0, 1],
    ['extra known keys', [DEAL], [], { 'pos:MT5:123:444': 1, '': 1 }, 0, 1],
    ['nothing known', [DEAL], [], undefined, 1, 0],
  ];
  for (const [name, inc, ex, extra, fresh, skipped] of cases) {
    const r = f(inc, ex, extra);
    assert.equal(r.fresh.length, fresh, `${name}: fresh`);
    assert.equal(r.skipped, skipped, `${name}: skipped`);
  }
  assert.deepEqual(plain(p.api.filterNewTrades([DEAL, DEAL], [])), [DEAL], 'the short form gives the fresh list');
});

test('without the import helper no fingerprint is formed', async (t) => {
  const p = await openBridgePage({ helpers: false });
  t.after(() => p.close());
  const legacy = { id: 'old-1', accountId: 'acc-default', symbol: 'EURUSD', type: 'Buy', entryTime: '2024-01-15T10:30:00',
    exitTime: '2024-01-15T11:00:00', volume: '1', profit: '10' };
  assert.equal(p.api.filterNewTradesDetailed([DEAL], [legacy]).fresh.length, 1);
});

test('seen store: integer-first order, the cap, the older map form', async (t) => {
  const p = await openBridgePage();
  t.after(() => p.close());
  const seenAfter = async (tickets) => {
    p.put('mtEaSeenTickets', { tickets });
    await p.api.rememberImported([]);
    return p.stored('mtEaSeenTickets').tickets;
  };
  assert.deepEqual(await seenAfter(['a', '4294967295', '4294967294', '007', '5', '', '-1']),
    ['5', '4294967294', 'a', '4294967295', '007', '-1']);
  const words = Array.from({ length: 20000 }, (_, i) => 'k' + i);
  const withTicket = await seenAfter(words.slice(0, 19999).concat(['42', '7']));
  assert.equal(withTicket.length, 20000);
  assert.deepEqual([withTicket[0], withTicket[1]], ['42', 'k0'], 'the smallest plain ticket is dropped first');
  const noTicket = await seenAfter(words.concat(['k-last']));
  assert.equal(noTicket.length, 20000);
  assert.deepEqual([noTicket[0], noTicket[19999]], ['k1', 'k-last'], 'else the oldest key');
  p.put('mtEaSeenTickets', { map: { 9: true, x: true } });
  await p.api.rememberImported([]);
  const saved = p.stored('mtEaSeenTickets');
  assert.deepEqual(saved.tickets, ['9', 'x']);
  assert.match(saved.updatedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
});

test('seen store: failed read is empty, failed save is logged', async (t) => {
  const p = await openBridgePage();
  t.after(() => p.close());
  p.put('mtEaSeenTickets', { tickets: ['1', '2'] });
  p.fail.reads.add('mtEaSeenTickets');
  await p.api.rememberImported([{ ticket: '3', id: 'mt-ea-p-3' }]);
  assert.deepEqual(p.stored('mtEaSeenTickets').tickets.slice(0, 1), ['3']);
  p.fail.reads.clear();
  p.fail.writes.add('mtEaSeenTickets');
  await p.api.rememberImported([{ ticket: '4' }]);
  assert.ok(p.logs.some((l) => l.level === 'warn' && l.text.startsWith('[QIRON] save seen tickets failed')), 'warning logged');
});

test('forgetImported removes ticket, id and bare id only; clearSeenTickets empties', async (t) => {
  const p = await openBridgePage();
  t.after(() => p.close());
  await p.api.rememberImported([DEAL]);
  const before = p.stored('mtEaSeenTickets').tickets;
  await p.api.forgetImported([DEAL]);
  const after = p.stored('mtEaSeenTickets').tickets;
  assert.deepEqual(before.filter((k) => !after.includes(k)), ['555', 'mt-ea-MT5-123-p-444', 'MT5-123-p-444']);
  assert.ok(after.includes('pos:MT5:123:444'));
  const writesBefore = p.writes().length;
  await p.api.forgetImported([{ ticket: 'nope' }]);
  assert.equal(p.writes().length, writesBefore, 'nothing removed: nothing written');
  await p.api.clearSeenTickets();
  assert.deepEqual(p.stored('mtEaSeenTickets').tickets, []);
});

test('markInboxConsumed records every deal of the inbox files', async (t) => {
  const p = await openBridgePage();
  t.after(() => p.close());
  assert.deepEqual(plain(await p.api.markInboxConsumed()), { marked: 0, files: 0 });
  p.adv.writeDeals('MT5', '123', [
    { ticket: 555, position: 444, account: 123, platform: 'MT5', symbol: 'EURUSD', entryTime: '2024.01.15 10:30:00', exitTime: '2024.01.15 11:00:00' },
    { Ticket: 9, login: 77, Platform: 'MT4' },
    'not json',
  ]);
  p.adv.heartbeat('MT5', '123');
  const r = plain(await p.api.markInboxConsumed());
  assert.equal(r.files, 2, 'deal file and heartbeat file');
  const seen = p.stored('mtEaSeenTickets').tickets;
  for (const k of ['555', '9', 'mt-ea-MT5-123-p-444', 'pos:MT5:123:444', 'id:mt-ea-9', 'id:mt-ea-MT4-77-9']) {
    assert.ok(seen.includes(k), `has ${k}`);
  }
  assert.equal(r.marked, seen.length);
});
