// Benchmark of the bridge's synchronisation cycle in node + jsdom (not a test):
// a quick check beside window_bench.py, whose figures from the real window
// (the engine the product runs in) are the ones that count.
//
// Page: the real page modules in page order (page.js), storage on its SQLite
// backend through the scripted native store, the store hydrated with the
// journal as the store's own replace-all wrote it.
//
// Inbox (inbox.js, shared with the window run): 20,000 closed deals over 10
// logins (2,000 per login, one position each) with live heartbeats, written
// by the advisor stand-in into a temporary folder and read through the inbox
// responder (real files). Journal: the same 20,000 trades, so the full
// evaluation has every row to judge against it.
//
// Figures, medians of N runs, all in one process:
//   parse   JSON.parse over every line of the deal files (the floor), split
//           at line ends and trimmed as the module must
//   read    one listing + reading every non-heartbeat inbox file through the
//           command path, exactly the reads a cycle makes of its sources
//   full    manual synchronisation, syncFromInbox(journal, '') with force on
//           and no heartbeat gate, timed around the call; it includes every
//           step of the cycle: inbox path, listing and reads, parsing, the
//           live-login scan, account resolution and the map write, tagging
//           and normalisation, stop policy, duplicate filter, updates and
//           screenshots; own work = full - read
//   auto    runAutoCycle() over the unchanged inbox (the short-cut), timed
//           around the call: settings, store wait, journal load, heartbeat
//           gate, listing, reads and signatures
// Goals (the window run's): own work <= 1.5 x parse in the steady state, <=
// 3 x on the first evaluation; auto <= 2 x read. Each full evaluation runs
// right after the parse and read measurements, so collecting their garbage
// may land in it; that counts against the cycle, never for it.
//
// The cycle keeps the rows of a file whose text did not change and the
// journal's ids while the journal holds the same trades, so "full" is the
// steady state of a page that has evaluated the inbox before. Two more
// figures show the other states:
//   append  full evaluation after one more deal was appended to one login's
//           file (that file is read again, one new trade comes out)
//   cold    the first full evaluation in a freshly loaded page (nothing kept:
//           every file read, the journal indexed), own work = cold - read
//
//   node bench/bridge-sync/run.js [runs] [--profile FILE]
// --profile writes a CPU profile of the last steady full evaluation to FILE
// and one of the last cold evaluation to FILE with ".cold" before its ending.
'use strict';

const fs = require('node:fs');
const inspector = require('node:inspector');
const { performance } = require('node:perf_hooks');
const { openRealBridgePage } = require('./page');
const { LOGINS, PER_LOGIN, PLATFORM, login, accounts: benchAccounts, appendedDeal, writeDeals } = require('./inbox');

const args = process.argv.slice(2);
const profileAt = args.indexOf('--profile');
const PROFILE = profileAt >= 0 ? args.splice(profileAt, 2)[1] : null;
const RUNS = Number(args[0]) || 7;

function post(session, method, params) {
  return new Promise((resolve, reject) => session.post(method, params || {}, (e, r) => (e ? reject(e) : resolve(r))));
}

function median(xs) { const s = xs.slice().sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; }

async function main() {
  const accounts = benchAccounts();
  const p = await openRealBridgePage();
  const { api, adv, responder, window } = p;
  const store = window.QironStore;
  await store.saveAccounts(accounts);
  store.hydrate({ trades: [], accounts });
  writeDeals(adv);
  const beat = () => { for (let l = 0; l < LOGINS; l++) adv.heartbeat(PLATFORM, login(l)); };
  beat();

  const texts = [];
  const listing = await responder.invoke('qiron_mt_ea_inbox_list', {});
  for (const e of listing) if (!/\.alive\.jsonl$/i.test(e.name)) texts.push(await responder.invoke('qiron_mt_ea_inbox_read_file', { name: e.name }));
  const bytes = texts.reduce((n, s) => n + Buffer.byteLength(s), 0);

  const first = await api.syncFromInbox([], '');
  if (first.added !== LOGINS * PER_LOGIN) throw new Error('setup: expected every deal to be new, got ' + first.added);
  // The journal as the trades page would hold it after writing the new rows.
  await store.replaceAllTrades(first.trades);
  const journal = store.getTrades('all');
  // The write arms the page's delayed automatic backup (2.5 s), which reads
  // every key; let it run before measuring so it does not land in a cycle.
  await new Promise((r) => setTimeout(r, 3500));

  let session = null;
  if (PROFILE) {
    session = new inspector.Session();
    session.connect();
    await post(session, 'Profiler.enable');
  }

  const t = { parse: [], read: [], full: [], auto: [], append: [], cold: [] };
  let extra = 0;
  for (let r = 0; r < RUNS; r++) {
    beat();
    let t0 = performance.now();
    let n = 0;
    for (const s of texts) for (const line of s.split(/\r?\n/)) { const l = line.trim(); if (l) { JSON.parse(l); n++; } }
    t.parse.push(performance.now() - t0);

    t0 = performance.now();
    const l2 = await api.listInboxFiles();
    for (const e of l2) if (!/\.alive\.jsonl$/i.test(e.name)) await responder.invoke('qiron_mt_ea_inbox_read_file', { name: e.name });
    t.read.push(performance.now() - t0);

    if (session) await post(session, 'Profiler.start');
    t0 = performance.now();
    const full = await api.syncFromInbox(journal, '');
    t.full.push(performance.now() - t0);
    if (session) {
      const { profile } = await post(session, 'Profiler.stop');
      if (r === RUNS - 1) fs.writeFileSync(PROFILE, JSON.stringify(profile));
    }
    if (full.added !== 0 || full.updated !== 0 || full.skipped !== n) {
      throw new Error(`full evaluation: added ${full.added}, updated ${full.updated}, skipped ${full.skipped} of ${n}`);
    }

    t0 = performance.now();
    const auto = await api.runAutoCycle();
    t.auto.push(performance.now() - t0);
    if (!auto || auto.unchanged !== true) throw new Error('automatic cycle was not short-cut: ' + JSON.stringify(auto && { ...auto, trades: undefined }));
  }

  for (let r = 0; r < RUNS; r++) {
    beat();
    extra++;
    adv.appendDeal(PLATFORM, login(0), appendedDeal(0, extra));
    const t0 = performance.now();
    const res = await api.syncFromInbox(journal, '');
    t.append.push(performance.now() - t0);
    if (res.added !== extra) throw new Error(`append: added ${res.added}, expected ${extra}`);
  }

  // Cold: a new page over the same folder, store and journal.
  for (let r = 0; r < Math.min(RUNS, 3); r++) {
    beat();
    const q = await openRealBridgePage({ dir: p.dir });
    await q.window.QironStore.saveAccounts(accounts);
    q.window.QironStore.hydrate({ trades: journal.map((x) => Object.assign({}, x)), accounts });
    const qj = q.window.QironStore.getTrades('all');
    if (session) await post(session, 'Profiler.start');
    const t0 = performance.now();
    const res = await q.api.syncFromInbox(qj, '');
    t.cold.push(performance.now() - t0);
    if (session) {
      const { profile } = await post(session, 'Profiler.stop');
      fs.writeFileSync(PROFILE.replace(/(\.[^./]*)?$/, '.cold$1'), JSON.stringify(profile));
    }
    if (res.added !== extra) throw new Error(`cold: added ${res.added}, expected ${extra}`);
    q.close();
  }
  if (session) session.disconnect();
  const m = Object.fromEntries(Object.entries(t).map(([k, v]) => [k, median(v)]));
  const own = m.full - m.read;
  console.log(`node ${process.version} + jsdom, real page modules; ${LOGINS} logins x ${PER_LOGIN} deals = ${LOGINS * PER_LOGIN} lines, ${(bytes / 1048576).toFixed(1)} MiB; journal ${journal.length} trades; median of ${RUNS}`);
  console.log(`JSON.parse of every line        ${m.parse.toFixed(1)} ms`);
  console.log(`list + read the files           ${m.read.toFixed(1)} ms`);
  console.log(`full evaluation (manual)        ${m.full.toFixed(1)} ms; own work ${own.toFixed(1)} ms = ${(own / m.parse).toFixed(2)} x parse (goal <= 1.5)`);
  console.log(`unchanged automatic cycle       ${m.auto.toFixed(1)} ms = ${(m.auto / m.read).toFixed(2)} x list+read (goal <= 2)`);
  console.log(`full after one appended deal    ${m.append.toFixed(1)} ms; own work ${(m.append - m.read).toFixed(1)} ms = ${((m.append - m.read) / m.parse).toFixed(2)} x parse`);
  console.log(`cold full evaluation, new page  ${m.cold.toFixed(1)} ms; own work ${(m.cold - m.read).toFixed(1)} ms = ${((m.cold - m.read) / m.parse).toFixed(2)} x parse (goal <= 3; median of ${t.cold.length})`);
  p.close();
}

main().catch((e) => { console.error(e); process.exit(1); });
