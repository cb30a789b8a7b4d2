// What a synchronisation leaves out, over the real page modules and a real
// inbox folder: files it cannot read are named with the reason in the
// automatic cycle's event; pictures are attached only while the trade list
// stays under three quarters of the store's bound; a save refused for its
// size because of this cycle's pictures is made again without them.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBridgePage, account } = require('./support/bridge-page');
const { deal } = require('../advisor/advisor');
const { picturedTrade, picturedJournal, jsonBytes } = require('./support/pictured-journal');

const LIMIT = 67108864;
const L = { account: '123', platform: 'MT5' };
const closed = (position, o = {}) => deal(Object.assign({}, L, {
  ticket: position, position, entryPrice: 1.1, sl: 1.095, exitTime: '2024.01.15 11:00:00',
}, o));
const bridgeId = (position) => `mt-ea-MT5-123-p-${position}`;

// A picture of `n` bytes that does not compress (its data URL is about 4/3 n).
const picture = (n, seed) => Buffer.alloc(n, seed);
const shotReads = (p) => p.inboxCalls().filter((c) => c.cmd === 'qiron_mt_ea_read_shot').length;
const tradeWrites = (p) => p.writes().filter((k) => k === 'trades').length;

test('the automatic cycle names each inbox file it could not read, with the reason, in both languages', async (t) => {
  const cases = [
    // [name, lang, file, how it fails, reason in the text, system text beneath]
    ['over the read limit', 'en', 'MT5_777.jsonl', 'big', 'larger than 32 MiB, the most QIRON reads from one file', null],
    ['over the read limit', 'fa', 'MT5_777.jsonl', 'big', 'بزرگ‌تر از ۳۲ مگابایت، یعنی بیشترین حجمی که قیرون از یک فایل می‌خواند', null],
    ['refused by the system', 'en', 'MT5_777.open.jsonl', 'refused', 'the file could not be read',
      'read EA inbox: Permission denied (os error 13)'],
    ['refused by the system', 'fa', 'MT5_777.open.jsonl', 'refused', 'فایل خوانده نشد',
      'read EA inbox: Permission denied (os error 13)'],
  ];
  for (const [name, lang, file, how, reason, system] of cases) {
    const p = await openBridgePage({ accounts: [account('acc-1', '123')] });
    try {
      p.window.__qironLang = lang;
      p.adv.heartbeat('MT5', '123');
      p.adv.writeDeals('MT5', '123', [closed(100)]);
      const at = path.join(p.adv.inbox, file);
      if (how === 'big') {
        p.adv.oversized(file);
      } else {
        fs.writeFileSync(at, JSON.stringify(closed(200)) + '\n');
        const route = p.native.script.qiron_mt_ea_inbox_read_file;
        p.native.script.qiron_mt_ea_inbox_read_file = (args) => {
          if (args.name === file) throw system;
          return route(args);
        };
      }
      const r = await p.api.runAutoCycle();
      assert.equal(r.added, 1, `${name} (${lang}): the readable file's deal arrives`);
      assert.deepEqual(p.stored('trades').map((tr) => tr.id), [bridgeId(100)]);
      const ev = p.events.at(-1);
      assert.deepEqual(ev.unreadable, [{ name: file, error: system || 'EA inbox file too large' }], name);
      const lines = ev.unreadableText.split('\n');
      assert.equal(lines[0], lang === 'en'
        ? 'Some Bridge files could not be read, so new deals in them cannot reach the journal:'
        : 'برخی از فایل‌های Bridge خوانده نشدند، پس معاملات تازه‌ی درون آن‌ها به ژورنال نمی‌رسند:', `${name} (${lang})`);
      assert.equal(lines[1], `\u2022 ${file}: ${reason}`, `${name} (${lang})`);
      if (system) assert.equal(lines[2], system, `${name} (${lang}): the system's text beneath`);
      else assert.match(lines[2], /InpHistoryDays/, `${name} (${lang}): what makes the file smaller`);
      // The inbox did not change: the next cycle is short-cut, and still names the file.
      const again = await p.api.runAutoCycle();
      assert.equal(again.unchanged, true);
      assert.deepEqual(p.events.at(-1).unreadable, ev.unreadable, `${name}: named in the unchanged cycle's event too`);
    } finally { p.close(); }
  }
});

test('a save refused for its size because of this cycle\'s pictures is made again without them', async (t) => {
  const cases = [
    // [name, journal before, what the advisor writes, the trade that arrives]
    ['new trades', [], (p) => { p.adv.writeDeals('MT5', '123', [closed(100)]); }, bridgeId(100), 'closed'],
    ['an open trade that closed', [{
      id: bridgeId(300), accountId: 'acc-1', source: 'mt-ea', status: 'open', position: '300', ticket: '300', mtLogin: '123',
      mtPlatform: 'MT5', symbol: 'EURUSD', type: 'Buy', entryTime: '2024-01-15T10:30:00', exitTime: '', entryPrice: '1.1',
      sl: '1.095', volume: '1', profit: '0', modelVersion: 3, setup: 'mine',
    }], (p) => { p.adv.writeDeals('MT5', '123', [closed(300, { exitPrice: 1.103, profit: 30 })]); }, bridgeId(300), 'closed'],
  ];
  for (const [name, journal, write, id, status] of cases) {
    const p = await openBridgePage({ accounts: [account('acc-1', '123')], trades: journal });
    try {
      const position = id.split('-p-')[1];
      p.adv.heartbeat('MT5', '123');
      p.adv.screenshot(position, 1, picture(30000, 1));
      p.adv.screenshot(position, 2, picture(30000, 2));
      write(p);
      // The store refuses what its bound would: here a list with the pictures.
      p.native.tradesLimit = 50000;
      const from = p.native.calls.length;
      const sent = () => p.native.tradeTexts(from).map((json) => json.includes('data:image'));
      const r = await p.api.runAutoCycle();
      assert.ok(r, `${name}: the cycle ends with a result`);
      assert.deepEqual(sent().slice(0, 2), [true, false], `${name}: refused with the pictures, saved without them`);
      const tr = p.stored('trades').find((x) => x.id === id);
      assert.ok(tr, `${name}: the trade is in the journal`);
      assert.equal(tr.status, status, name);
      assert.equal(tr.entryImage, undefined, `${name}: no entry picture`);
      assert.equal(tr.exitImage, undefined, `${name}: no exit picture`);
      if (journal.length) assert.equal(tr.setup, 'mine', `${name}: the trader's answers kept`);
      assert.ok(fs.existsSync(path.join(p.adv.shots, `${position}-01.png`)), `${name}: the pictures stay in the advisor's folder`);
      const ev = p.events.at(-1);
      assert.equal(ev.ok, true, `${name}: ${JSON.stringify(ev).slice(0, 300)}`);
      assert.ok(ev.shotsWithheld > 0, name);
      assert.match(ev.picturesText, /۷۵٪ ظرفیت ۶۴ مگابایتی/, `${name}: the reason, in Persian by default`);
      assert.equal(ev.refused, undefined, `${name}: nothing refused is left`);
      // The next deals keep arriving, at most one refused write a cycle.
      const before = sent().length;
      p.adv.screenshot(400, 1, picture(30000, 3));
      p.adv.writeDeals('MT5', '123', [closed(Number(position), { exitPrice: 1.103, profit: 30 }), closed(400)]);
      await p.api.runAutoCycle();
      const more = sent().slice(before);
      assert.ok(more.length >= 1 && more.length <= 2, `${name}: ${JSON.stringify(more)}`);
      assert.ok(p.stored('trades').some((x) => x.id === bridgeId(400)), name);
    } finally { p.close(); }
  }
});

test('while the trade list is above three quarters of its bound, no cycle attaches pictures', async (t) => {
  const quarter3 = Math.floor(LIMIT * 0.75);
  // What a member "field":"<data URL of the picture>" adds to a trade's JSON
  // text, as JSON.stringify writes it.
  const member = (field, buf) => {
    const url = 'data:image/png;base64,' + buf.toString('base64');
    return jsonBytes({ [field]: url, next: 0 }) - jsonBytes({ next: 0 });
  };
  const cases = [
    // [name, journal bytes (or the room left for the entry picture beyond
    // its own bytes), [entry, exit] picture bytes, pictures wanted on the
    // new trade, fill of an old trade]
    ['well below', 30000000, [30000, 30000], ['entryImage', 'exitImage'], true],
    ['above', quarter3 + 1000000, [30000, 30000], [], false],
    // The entry picture still fits under three quarters, the exit picture
    // would carry the list over: it is left for the folder.
    ['crossing within the cycle', { spare: 500 }, [30000, 30000], ['entryImage'], false],
    // The entry picture counted as the JSON text holds it, to the byte.
    ['the entry picture fills the room exactly', { spare: 0 }, [30000, 30000], ['entryImage'], false],
    ['one byte short of the entry picture', { spare: -1 }, [30000, 30000], [], false],
  ];
  for (const [name, size, shots, want, fills] of cases) {
    // An old bridge trade of the live login whose exit picture came late.
    const late = Object.assign(picturedTrade(500, 10), { id: bridgeId(500), position: '500', ticket: '500', mtLogin: '123' });
    delete late.exitImage;
    const fit = typeof size === 'object';
    const journal = picturedJournal(fit ? quarter3 - 200000 : size).concat([late]);
    const p = await openBridgePage({ accounts: [account('acc-1', '123')], trades: journal });
    try {
      if (fit) {
        // Room for the entry picture and `spare` bytes more, not for the
        // exit one, in the journal as the store holds it.
        const list = p.trades();
        const room = Math.floor(LIMIT * 0.75) - jsonBytes(list);
        list[0].entryImage += 'A'.repeat(room - member('entryImage', picture(shots[0], 1)) - size.spare);
        await p.window.QironStore.replaceAllTrades(list);
      }
      const bytes = jsonBytes(p.trades());
      assert.equal(bytes > quarter3, name === 'above', `${name}: the journal is ${bytes} bytes`);
      p.adv.heartbeat('MT5', '123');
      p.adv.screenshot(100, 1, picture(shots[0], 1));
      p.adv.screenshot(100, 2, picture(shots[1], 2));
      p.adv.screenshot(500, 2, picture(1000, 4));
      p.adv.writeDeals('MT5', '123', [closed(100)]);
      const reads = shotReads(p);
      const r = await p.api.runAutoCycle();
      assert.equal(r.added, 1, `${name}: the new trade arrives`);
      const stored = p.stored('trades');
      const tr = stored.find((x) => x.id === bridgeId(100));
      assert.deepEqual(['entryImage', 'exitImage'].filter((k) => tr[k]), want, `${name}: pictures attached`);
      assert.equal(!!stored.find((x) => x.id === bridgeId(500)).exitImage, fills, `${name}: the fill of the late picture`);
      if (!want.length && !fit) assert.equal(shotReads(p), reads, `${name}: no picture is even read`);
      const ev = p.events.at(-1);
      assert.equal(!!ev.shotsWithheld, want.length < 2, `${name}: the event says pictures were withheld`);
      assert.ok(jsonBytes(stored) < LIMIT, name);
    } finally { p.close(); }
  }
});

test('the notice that pictures are no longer attached is due once a session, in the trader\'s language', async (t) => {
  const p = await openBridgePage({ accounts: [account('acc-1', '123')], trades: picturedJournal(Math.floor(LIMIT * 0.75) + 500000) });
  t.after(() => p.close());
  assert.equal(p.api.takePicturesNotice(), null, 'nothing due before a picture was withheld');
  p.adv.heartbeat('MT5', '123');
  p.adv.screenshot(100, 1, picture(1000, 1));
  p.adv.writeDeals('MT5', '123', [closed(100)]);
  await p.api.runAutoCycle();
  p.window.__qironLang = 'en';
  const told = p.api.takePicturesNotice();
  assert.equal(told.split('\n')[0], 'New chart pictures are no longer attached to trades: the journal is above 75% of the 64 MiB it can hold, ' +
    'and pictures take most of that room. Trades keep arriving without them; their pictures stay in the EA\'s folder:');
  assert.equal(told.split('\n')[1], path.join(p.adv.inbox, 'screenshots'));
  assert.equal(p.api.takePicturesNotice(), null, 'told once');
  p.adv.screenshot(101, 1, picture(1000, 1));
  p.adv.writeDeals('MT5', '123', [closed(100), closed(101)]);
  const r = await p.api.runAutoCycle();
  assert.equal(r.added, 1);
  assert.ok(p.events.at(-1).shotsWithheld > 0, 'the event still says so');
  assert.equal(p.api.takePicturesNotice(), null, 'not due again in this session');
  p.window.__qironLang = 'fa';
  assert.match(p.api.picturesText(''), /^تصویرهای چارت تازه دیگر به معاملات پیوست نمی‌شوند: .*\nCommon\\Files\\QIRON\\screenshots$/);
});

test('the notice names the storage layer\'s bound, whatever it is', async (t) => {
  const p = await openBridgePage({ accounts: [account('acc-1', '123')] });
  t.after(() => p.close());
  for (const [bound, en, fa] of [
    [LIMIT, 'above 75% of the 64 MiB it can hold', 'از ۷۵٪ ظرفیت ۶۴ مگابایتی خود گذشته است'],
    [134217728, 'above 75% of the 128 MiB it can hold', 'از ۷۵٪ ظرفیت ۱۲۸ مگابایتی خود گذشته است'],
  ]) {
    p.window.storage.TRADES_LIMIT_BYTES = bound;
    p.window.__qironLang = 'en';
    assert.ok(p.api.picturesText('').includes(en), `${bound}: ${p.api.picturesText('')}`);
    p.window.__qironLang = 'fa';
    assert.ok(p.api.picturesText('').includes(fa), `${bound}: ${p.api.picturesText('')}`);
  }
});
