// The bridge's identity decisions over generated inboxes and journals,
// compared with the rules worked out afresh from the page's published
// building blocks.
//
// The reference takes every identity key from the import helpers'
// tradeImportIdentityKeys (07e) plus the bridge's position keys as the rules
// state them, and keys the whole journal into one set, with nothing kept or
// skipped: the plain form of the duplicate filter. The cycle's rows come from
// the module's published parseJsonl, tagged and gated as the rules say, and
// the rows that update the journal are found by id, else by position key.
// The module is checked against it in a freshly loaded page (nothing kept
// yet), again in the same page (everything kept), after the journal's trades
// were changed in place and a file was appended to, and in a new page over
// that state; the results of the same state must agree field by field.
//
// Records and trades are drawn from small pools so that ids, tickets,
// positions and content fingerprints collide, with surrounding spaces,
// numbers for texts, colons inside fields, missing members and lines the
// reader rejects. A failure names its seed and prints the inputs.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { plain } = require('./support/page');
const { openRealPage, saveAccount, hydrate } = require('./support/real-bridge-page');

const SEEDS = Number(process.env.QIRON_IDENTITY_SEEDS) || 40;

// mulberry32: a small seeded generator, the same draws on every run.
function rng(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return {
    next,
    int: (n) => Math.floor(next() * n),
    pick: (xs) => xs[Math.floor(next() * xs.length)],
    chance: (p) => next() < p,
  };
}

// ---------------------------------------------------------------------------
// The rules, from the published building blocks

const present = (v) => v !== undefined && v !== null;
const text = (v) => (present(v) ? String(v) : '');
const isBlank = (v) => !present(v) || String(v).trim() === '';
const isSet = (v) => present(v) && String(v) !== '';

function refKeys(W, t) {
  if (!t || typeof t !== 'object') return [];
  const keys = W.tradeImportIdentityKeys(t).map(String);
  const acc = text(t.accountId);
  const position = text(t.position);
  const login = text(t.mtLogin);
  if (position !== '') {
    const plat = text(t.mtPlatform) || 'MT';
    if (login !== '') keys.push(`pos:${acc}:${plat}:${login}:${position}`, `pos:${plat}:${login}:${position}`);
    else keys.push(`pos:${acc}:${position}`);
  }
  return keys.filter((k) => k !== '');
}

function refFingerprint(W, t) {
  if (!t || typeof t !== 'object' || text(t.mtLogin) === '') return '';
  const keys = W.tradeImportIdentityKeys({ ...t, mtLogin: '', mtPlatform: '', id: '', ticket: '', position: '' });
  return keys.map(String).find((k) => k.startsWith('fp:')) || '';
}

function refFilter(W, incoming, existing, extraKnown) {
  const known = new Set();
  for (const t of existing) for (const k of refKeys(W, t)) known.add(k);
  for (const k of Object.keys(extraKnown || {})) if (k !== '') known.add(k);
  const fresh = [];
  let skipped = 0;
  for (const t of incoming) {
    const keys = refKeys(W, t);
    let dup = keys.some((k) => known.has(k));
    if (!dup) { const fp = refFingerprint(W, t); dup = fp !== '' && known.has(fp); }
    if (dup) { skipped++; continue; }
    fresh.push(t);
    for (const k of keys) known.add(k);
  }
  return { fresh, skipped };
}

function posKey(t) {
  const pos = text(t && t.position);
  if (pos === '') return '';
  const login = text(t.mtLogin);
  if (login !== '') return `${text(t.mtPlatform).toUpperCase() || 'MT'}:${login}:${pos}`;
  return `pos:${text(t.accountId)}:${pos}`;
}

// Whether the merge of an open row differs from the journal row in what an
// update of an open position is about.
function openMergeDiffers(W, prev, inc) {
  const m = { ...prev, volume: inc.volume, tp: isSet(inc.tp) ? inc.tp : prev.tp,
    orderType: isSet(inc.orderType) ? inc.orderType : prev.orderType, profit: prev.profit, status: 'open',
    position: isSet(prev.position) ? prev.position : inc.position, sl: isSet(prev.sl) ? prev.sl : inc.sl };
  m.slFinal = !isBlank(inc.slFinal) ? inc.slFinal : isSet(inc.sl) ? inc.sl : m.sl;
  for (const k of Object.keys(m)) if (m[k] === undefined) delete m[k];
  const after = W.QironMtEaSync.applySlMovePolicy(m, 3);
  return ['sl', 'tp', 'slFinal', 'volume', 'orderType'].some((k) => text(after[k]) !== text(prev[k]));
}

// The cycle's decisions: every login has one account with its number.
function refCycle(W, files, journal, accounts) {
  const groups = new Map();
  const loose = [];
  let errors = 0;
  for (const f of files) {
    if (/\.alive\.jsonl$/i.test(f.name)) continue;
    const p = W.QironMtEaSync.parseJsonl(f.text);
    errors += p.errors;
    for (const row of p.trades) {
      if (text(row.mtLogin) === '') { loose.push(row); continue; }
      const key = `${text(row.mtPlatform).toUpperCase() || 'MT'}:${row.mtLogin}`;
      if (!groups.has(key)) groups.set(key, { login: row.mtLogin, rows: [] });
      groups.get(key).rows.push(row);
    }
  }
  const tagged = [];
  for (const key of Array.from(groups.keys()).sort()) {
    const g = groups.get(key);
    const acc = accounts.find((a) => a.accountNumber === g.login.trim());
    if (acc) for (const r of g.rows) tagged.push({ ...r, accountId: acc.id, modelVersion: 3 });
  }
  for (const r of loose) tagged.push({ ...r, accountId: 'acc-default', modelVersion: 3 });
  const off = new Set(accounts.filter((a) => !a.on).map((a) => a.id));
  const rows = tagged.filter((r) => !off.has(r.accountId));
  const filtered = refFilter(W, rows, journal);

  const byId = new Map();
  const byPos = new Map();
  for (const t of journal) {
    if (!t || typeof t !== 'object') continue;
    if (present(t.id)) byId.set(String(t.id), t);
    if (posKey(t)) byPos.set(posKey(t), t);
  }
  const updates = [];
  const marked = new Set();
  const updPos = new Set();
  for (const row of rows) {
    const prev = byId.get(text(row.id)) || byPos.get(posKey(row));
    if (!prev) continue;
    const prevOpen = text(prev.status || 'closed').toLowerCase() === 'open' || isBlank(prev.exitTime);
    const incOpen = text(row.status).toLowerCase() === 'open';
    const inc = W.QironMtEaSync.applySlMovePolicy(row, 3);
    let kind = null;
    if (!prevOpen && !incOpen && (Number(row.dealCount) || 1) > (Number(prev.dealCount) || 1)) kind = 'refresh';
    else if (prevOpen && !incOpen) kind = 'close';
    else if (prevOpen && incOpen && openMergeDiffers(W, prev, inc)) kind = 'merge';
    if (!kind) continue;
    updates.push(prev);
    marked.add(text(prev.id)).add(text(row.id));
    const pk = posKey(kind === 'refresh' ? prev : { ...prev, position: isSet(prev.position) ? prev.position : inc.position });
    if (pk) updPos.add(pk);
  }
  const fresh = filtered.fresh.filter((t) => !marked.has(text(t.id)) && !updPos.has(posKey(t)) && !off.has(t.accountId));
  return {
    fresh, skipped: filtered.skipped, errors, totalInFile: rows.length,
    updates: updates.filter((u) => !off.has(text(u.accountId))).map((u) => u.id),
  };
}

// The members that the tagging puts back from the row over the normaliser's
// record, as the row made them.
function putBack(row) {
  const out = { id: row.id, ticket: text(row.ticket), position: text(row.position) || text(row.ticket), source: 'mt-ea',
    accountId: row.accountId, status: row.status };
  if (text(row.mtLogin) !== '') {
    Object.assign(out, { mtLogin: row.mtLogin, mtPlatform: row.mtPlatform });
    for (const k of ['mtServer', 'mtCurrency', 'mtMode']) if (present(row[k])) out[k] = row[k];
  }
  if (text(row.volume) !== '') out.volume = row.volume;
  if (Array.isArray(row.dealTickets) && row.dealTickets.length) out.dealTickets = row.dealTickets;
  for (const k of ['dealCount', 'mae', 'mfe', 'excSrc', 'orderType']) if (present(row[k])) out[k] = row[k];
  for (const k of ['commission', 'swap', 'profit']) if (present(row[k]) && row[k] !== '') out[k] = row[k];
  for (const k of ['exitPrice', 'exitTime']) if (!isBlank(row[k])) out[k] = row[k];
  if (!isBlank(row.tp) && String(row.tp) !== '0') out.tp = row.tp;
  return out;
}

// ---------------------------------------------------------------------------
// Generated trades, records and journals

const POSITIONS = ['101', '102', '103', 104, ' 105', '106 ', '1:07', '108'];
const TICKETS = ['101', '102', '201', '202', 203, ' 204', '', '1:07'];
const TIMES = ['2024.01.15 10:30:00', '2024.01.15 10:30:59', '2024-01-16T09:00', '15/01/2024 10:30', '  ', '', 45000];

function genTrade(r) {
  const t = {};
  const set = (k, pool, p = 0.85) => { if (r.chance(p)) t[k] = r.pick(pool); };
  set('accountId', ['acc-1', 'acc-2', '', ' acc-1', 'acc:1']);
  set('mtLogin', ['100', '200', ' 100', '', '1:00'], 0.6);
  set('mtPlatform', ['MT5', 'mt5', 'MT4', ''], 0.6);
  set('ticket', TICKETS);
  set('position', POSITIONS);
  const pos = text(t.position).trim() || text(t.ticket).trim() || String(r.int(9));
  t.id = r.pick([`mt-ea-MT5-100-p-${pos}`, `mt-ea-MT5-200-p-${pos}`, `mt-ea-p-${pos}`, ` mt-ea-MT5-100-p-${pos}`,
    `mt-ea-MT5-100-p-${pos} `, `imp-${r.int(5)}`, 7, '', undefined, 'a:b']);
  set('symbol', ['EURUSD', 'eurusd ', 'XAUUSD', ''], 0.9);
  set('type', ['Buy', 'sell', 'Sell'], 0.9);
  set('entryTime', TIMES, 0.9);
  set('exitTime', TIMES, 0.7);
  set('volume', ['1', '0.5', 1, '']);
  set('profit', [10, '10.004', '10', '', 'x']);
  set('status', ['closed', 'open', 'OPEN'], 0.6);
  return t;
}

function genList(r, n, from) {
  const out = [];
  for (let i = 0; i < n; i++) {
    const c = r.next();
    if (c < 0.05) out.push(r.pick([null, 'mt-ea-MT5-100-p-101', 42, []]));
    else if (c < 0.35 && from.length) {
      // A trade the other list holds, as it is or with one member changed.
      const base = r.pick(from);
      if (!base || typeof base !== 'object' || Array.isArray(base)) { out.push(genTrade(r)); continue; }
      const t = { ...base };
      const k = r.pick(['id', 'ticket', 'position', 'accountId', 'mtLogin', 'none', 'none']);
      if (k === 'id') t.id = r.pick([`${text(base.id)} `, ` ${text(base.id)}`, `x-${text(base.id)}`]);
      else if (k === 'mtLogin') { t.mtLogin = ''; t.mtPlatform = ''; t.id = `legacy-${i}`; }
      else if (k !== 'none') t[k] = genTrade(r)[k];
      out.push(t);
    } else out.push(genTrade(r));
  }
  return out;
}

const LOGINS = [
  { platform: 'MT5', login: '100', account: { id: 'acc-1', accountNumber: '100', on: true } },
  { platform: 'MT5', login: '200', account: { id: 'acc-2', accountNumber: '200', on: true } },
  { platform: 'MT4', login: '300', account: { id: 'acc-3', accountNumber: '300', on: false } },
];

function genRecord(r, login, open) {
  const position = r.pick(POSITIONS);
  const rec = { symbol: r.pick(['EURUSD', 'xauusd', 'EURUSD', ' ']), type: r.pick(['buy', 'SELL ', 'short', 'sell limit']) };
  if (r.chance(0.9)) rec.position = position;
  if (r.chance(0.9)) rec.ticket = open ? position : r.pick(TICKETS.concat([5000 + r.int(40)]));
  if (login) { rec.account = r.chance(0.9) ? login.login : ` ${login.login}`; rec.platform = r.pick([login.platform, login.platform.toLowerCase()]); }
  rec[r.chance(0.9) ? 'entryTime' : 'openTime'] = r.pick(TIMES);
  if (open) rec.status = r.pick(['open', 'OPEN']);
  else if (r.chance(0.95)) rec[r.chance(0.9) ? 'exitTime' : 'closeTime'] = r.pick(TIMES);
  if (!open && r.chance(0.1)) rec.kind = 'open';
  rec.volume = r.pick([0.5, 1, '0.10', 'x']);
  rec.entryPrice = 1.1;
  rec.exitPrice = r.pick([1.1, 1.101, '', undefined]);
  rec.sl = r.pick([1.095, 1.0951, 0, undefined]);
  rec.tp = r.pick([1.11, 0, undefined]);
  if (r.chance(0.4)) rec.slFinal = r.pick([1.0951, 1.1, 1.0999]);
  rec.profit = r.pick([0, 50, -20, '3.5', undefined]);
  rec.commission = r.pick([-1, '', undefined]);
  if (r.chance(0.3)) Object.assign(rec, { mae: 0.001, mfe: r.pick([0.002, -1]), excSrc: r.pick(['ticks', 'none']) });
  if (r.chance(0.2)) rec.orderType = 'market';
  if (login && r.chance(0.3)) Object.assign(rec, { server: 'Srv', mode: r.pick(['Demo', 'real']), currency: 'USD' });
  return rec;
}

function genLines(r, login, n, open) {
  const lines = [];
  for (let i = 0; i < n; i++) {
    if (r.chance(0.06)) lines.push(r.pick(['42', '[]', 'null', '{bad', '   ']));
    else lines.push(JSON.stringify(genRecord(r, login, open)));
  }
  if (lines.length && r.chance(0.3)) lines.push(r.pick(lines)); // a line written twice
  return lines;
}

function writeInbox(adv, r) {
  for (const l of LOGINS) {
    adv.writeRaw(`${l.platform}_${l.login}.jsonl`, genLines(r, l, 4 + r.int(14), false).join('\r\n'));
    if (r.chance(0.7)) adv.writeRaw(`${l.platform}_${l.login}.open.jsonl`, genLines(r, l, r.int(5), true).join('\n'));
    adv.heartbeat(l.platform, l.login);
  }
  if (r.chance(0.6)) adv.writeRaw('closed-trades.jsonl', genLines(r, null, 1 + r.int(6), false).join('\n'));
}

// A journal that an earlier evaluation wrote, then the trader and other
// imports changed: trades deleted, reopened, with fewer deals, under other
// ids or accounts, imported without a login, and unrelated trades.
function genJournal(r, taken) {
  const out = [];
  for (const t of taken) {
    const c = r.next();
    if (c < 0.15) continue;
    const j = { ...t };
    const reopen = () => { j.status = 'open'; j.exitTime = ''; };
    const fewer = () => { j.dealCount = r.pick([0, undefined, 1]); };
    if (t.dealCount > 1 && r.chance(0.5)) fewer();
    if (c < 0.3) reopen();
    else if (c < 0.45) fewer();
    else if (c < 0.62) {
      // Known by its position only.
      j.id = r.pick([`other-${out.length}`, `${t.id} `]);
      r.pick([reopen, fewer, () => {}])();
    } else if (c < 0.7) { j.accountId = r.pick(['acc-2', 'acc-3']); j.id = `moved-${out.length}`; }
    else if (c < 0.77) { delete j.mtLogin; delete j.mtPlatform; j.id = `legacy-${out.length}`; j.ticket = ''; j.position = ''; }
    out.push(j);
  }
  return out.concat(genList(r, r.int(8), taken)).sort(() => r.next() - 0.5);
}

// ---------------------------------------------------------------------------
// The comparisons

function label(x, all) {
  const i = all.indexOf(x);
  return i >= 0 ? `#${i}` : JSON.stringify(x);
}

test('the duplicate filter answers as the plain rule, cold, warm and after changes in place', async (t) => {
  for (let seed = 1; seed <= SEEDS; seed++) {
    const r = rng(seed);
    const p = await openRealPage(t);
    const W = p.window;
    const journal = genList(r, r.int(25), []);
    const incoming = genList(r, r.int(25), journal);
    const extra = r.chance(0.3) ? Object.fromEntries(refKeys(W, r.pick(journal.concat([genTrade(r)]))).slice(0, 2).map((k) => [k, 1]).concat([['', 1]])) : undefined;
    const states = ['cold page', 'same page again'];
    for (let round = 0; round < 3; round++) {
      if (round === 2) {
        // The journal's trades changed in place: ids, positions and logins.
        for (const j of journal) {
          if (!j || typeof j !== 'object' || !r.chance(0.3)) continue;
          const k = r.pick(['id', 'position', 'mtLogin', 'ticket']);
          j[k] = genTrade(r)[k];
        }
        states.push('after changes in place');
      }
      const want = refFilter(W, incoming, journal, extra);
      const got = W.QironMtEaSync.filterNewTradesDetailed(incoming, journal, extra);
      const input = () => `seed ${seed}, ${states[round]}\nincoming ${JSON.stringify(incoming)}\njournal ${JSON.stringify(journal)}\nextra ${JSON.stringify(extra)}`;
      assert.deepEqual(Array.from(got.fresh, (x) => label(x, incoming)), want.fresh.map((x) => label(x, incoming)), input());
      assert.equal(got.skipped, want.skipped, input());
      assert.deepEqual(Array.from(W.QironMtEaSync.filterNewTrades(incoming, journal, extra), (x) => label(x, incoming)),
        want.fresh.map((x) => label(x, incoming)), input());
    }
  }
});

async function page(t) {
  const p = await openRealPage(t);
  for (const l of LOGINS) await saveAccount(p.window, l.account.id, l.account.accountNumber, l.account.on);
  await hydrate(p.window);
  return p;
}

test('the cycle finds the same new trades, duplicates and updates as the rules, cold, warm and after changes', async (t) => {
  const fs = require('node:fs');
  const path = require('node:path');
  for (let seed = 1; seed <= SEEDS; seed++) {
    const r = rng(1000 + seed);
    const a = await page(t);
    writeInbox(a.adv, r);
    const files = () => fs.readdirSync(a.adv.inbox).filter((n) => n.endsWith('.jsonl')).sort()
      .map((name) => ({ name, text: fs.readFileSync(path.join(a.adv.inbox, name), 'utf8') }));
    const accounts = LOGINS.map((l) => l.account);

    const check = async (p, journal, state, before) => {
      // The listing's order is the order the cycle reads the files in.
      const order = (await p.api.listInboxFiles()).map((e) => e.name);
      const inbox = files().sort((x, y) => order.indexOf(x.name) - order.indexOf(y.name));
      const input = `seed ${1000 + seed}, ${state}\nfiles ${JSON.stringify(inbox)}\njournal ${JSON.stringify(journal)}`;
      const want = refCycle(p.window, inbox, journal, accounts);
      const got = await p.api.syncFromInbox(journal, '');
      assert.deepEqual(Array.from(got.trades, (x) => x.id), want.fresh.map((x) => x.id), input);
      got.trades.forEach((x, i) => {
        const row = putBack(want.fresh[i]);
        for (const k of Object.keys(row)) assert.deepEqual(plain(x[k]), plain(row[k]), `${k} of new trade ${x.id}\n${input}`);
      });
      assert.deepEqual(Array.from(got.updates, (u) => u.id), want.updates, input);
      assert.deepEqual([got.skipped, got.errors, got.totalInFile], [want.skipped, want.errors, want.totalInFile], input);
      // Same files and journal, same answer (the inbox folder aside).
      if (before) assert.deepEqual(plain({ ...got, path: '' }), plain({ ...before, path: '' }), `the same state answered differently: ${state}\n${input}`);
      return got;
    };

    const first = await check(a, [], 'empty journal, cold page');
    const journal = genJournal(r, first.trades);
    const cold = await check(a, journal, 'journal, page that evaluated once');
    await check(a, journal, 'journal, same page again', cold);
    // Changes between cycles: trades edited in place and a deal appended.
    for (const j of journal) if (j && typeof j === 'object' && r.chance(0.2)) Object.assign(j, r.pick([{ status: 'open' }, { dealCount: 0 }, { id: `edited-${seed}` }, { position: '' }]));
    const l = r.pick(LOGINS);
    fs.appendFileSync(path.join(a.adv.inbox, `${l.platform}_${l.login}.jsonl`), '\r\n' + genLines(r, l, 2, false).join('\r\n'));
    const changed = await check(a, journal, 'after changes in place and an appended deal');
    // A new page over the same files and journal keeps nothing of the first.
    const b = await page(t);
    for (const f of files()) b.adv.writeRaw(f.name, f.text);
    for (const x of LOGINS) b.adv.heartbeat(x.platform, x.login);
    await check(b, journal.map((j) => (j && typeof j === 'object' && !Array.isArray(j) ? { ...j } : j)), 'new page', changed);
  }
});

// The change detector that decides whether an evaluation is needed at all:
// one character changed anywhere in a file, whatever its place in the hash's
// words and lanes or in its tail, gives another combined signature.
test('one changed character anywhere in an inbox file changes the signature', async (t) => {
  const p = await page(t);
  for (const l of LOGINS) p.adv.heartbeat(l.platform, l.login);
  const base = genLines(rng(7), LOGINS[0], 12, false).join('\r\n');
  const sigOf = async (body) => {
    p.adv.writeRaw('MT5_100.jsonl', body);
    const r = await p.api.syncFromInbox([], '');
    return r.fileSig.split('|').find((x) => x.startsWith('MT5_100.jsonl:'));
  };
  const original = await sigOf(base);
  for (let n = base.length - 9; n <= base.length; n++) {
    const cut = base.slice(0, n);
    const sig = await sigOf(cut);
    for (const at of [0, 1, 2, 3, Math.floor(n / 2), n - 4, n - 3, n - 2, n - 1]) {
      const changed = cut.slice(0, at) + (cut[at] === 'x' ? 'y' : 'x') + cut.slice(at + 1);
      assert.notEqual(await sigOf(changed), sig, `length ${n}, character ${at} changed`);
    }
  }
  assert.equal(await sigOf(base), original, 'the same text gives the same signature');
});
