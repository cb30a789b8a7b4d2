// A stand-in for the companion advisor that runs inside the MetaTrader
// terminals: it writes the inbox folder exactly as the real one does, so the
// page's bridge can be exercised against real files on disk.
//
// Per login PLAT_LOGIN it keeps three files below <filesDir>/QIRON:
//   PLAT_LOGIN.jsonl        closed deals, one JSON object per line, appended
//   PLAT_LOGIN.open.jsonl   open positions, rewritten with the floating profit
//   PLAT_LOGIN.alive.jsonl  heartbeat, rewritten every second while running
// and screenshots below QIRON/screenshots named <position>-01.png (opening)
// and <position>-02.png (first close). Files can be written as plain UTF-8,
// UTF-8 with a byte-order mark, or UTF-16 (little or big endian) with a mark.
//
// Used as a module by the page tests and as a program by the end-to-end tests:
//   node tests/advisor/advisor.js <filesDir> scenario <PLAT> <LOGIN> [--step-ms N] [--stop-after-ms N]
'use strict';

const fs = require('node:fs');
const path = require('node:path');

// The most the native side reads of one inbox file, in bytes.
const READ_LIMIT_BYTES = 33554432;

// The smallest valid PNG (1x1, one grey pixel); the page never decodes it.
const PNG_1X1 = Buffer.from(
  '89504e470d0a1a0a0000000d4948445200000001000000010800000000' +
  '3a7e9b550000000a4944415478da63600000000200015e2ad3b90000000049454e44ae426082', 'hex');

function encode(textValue, encoding) {
  switch (encoding || 'utf8') {
    case 'utf8': return Buffer.from(textValue, 'utf8');
    case 'utf8bom': return Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(textValue, 'utf8')]);
    case 'utf16le': return Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(textValue, 'utf16le')]);
    case 'utf16be': {
      const le = Buffer.from(textValue, 'utf16le');
      for (let i = 0; i + 1 < le.length; i += 2) { const b = le[i]; le[i] = le[i + 1]; le[i + 1] = b; }
      return Buffer.concat([Buffer.from([0xfe, 0xff]), le]);
    }
    default: throw new Error('unknown encoding ' + encoding);
  }
}

function lines(records) {
  return records.map((r) => (typeof r === 'string' ? r : JSON.stringify(r))).join('\r\n') + (records.length ? '\r\n' : '');
}

// The terminal's own time text, e.g. 2024.01.15 10:30:00.
function mtTime(ms) {
  const d = new Date(ms);
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getUTCFullYear()}.${p(d.getUTCMonth() + 1)}.${p(d.getUTCDate())} ${p(d.getUTCHours())}:${p(d.getUTCMinutes())}:${p(d.getUTCSeconds())}`;
}

class Advisor {
  constructor(filesDir, options = {}) {
    this.filesDir = filesDir;
    this.inbox = path.join(filesDir, 'QIRON');
    this.shots = path.join(this.inbox, 'screenshots');
    this.server = options.server || 'Demo-Server';
    this.mode = options.mode || 'demo';
    this.timers = new Map();
    fs.mkdirSync(this.shots, { recursive: true });
  }

  file(platform, login, kind) {
    return path.join(this.inbox, `${platform}_${login}${kind ? '.' + kind : ''}.jsonl`);
  }

  writeRaw(name, textValue, encoding) {
    const p = path.join(this.inbox, name);
    fs.writeFileSync(p, encode(textValue, encoding));
    return p;
  }

  writeDeals(platform, login, records, encoding) {
    return this.writeRaw(path.basename(this.file(platform, login)), lines(records), encoding);
  }

  // A file one byte over the native read limit, as an advisor that keeps
  // years of history writes it. Sparse: the listing gives its size, which is
  // all the native side looks at before refusing it, and no disk is spent.
  oversized(name) {
    const p = path.join(this.inbox, name);
    fs.writeFileSync(p, '');
    fs.truncateSync(p, READ_LIMIT_BYTES + 1);
    return p;
  }

  appendDeal(platform, login, record) {
    fs.appendFileSync(this.file(platform, login), JSON.stringify(record) + '\r\n');
  }

  writeOpen(platform, login, records, encoding) {
    return this.writeRaw(path.basename(this.file(platform, login, 'open')), lines(records), encoding);
  }

  // One heartbeat write; ageMs moves the file's modification time into the
  // past (positive) or the future (negative) as the listing will report it.
  heartbeat(platform, login, info = {}) {
    const p = this.file(platform, login, 'alive');
    const beat = { account: Number(login), server: info.server || this.server, mode: info.mode || this.mode, ts: mtTime(Date.now()) };
    if (info.stopped) beat.stopped = true;
    fs.writeFileSync(p, encode(JSON.stringify(beat) + '\n', info.encoding));
    if (info.ageMs) {
      const t = (Date.now() - info.ageMs) / 1000;
      fs.utimesSync(p, t, t);
    }
    return p;
  }

  startHeartbeat(platform, login, info = {}) {
    this.stopHeartbeat(platform, login, { silent: true });
    this.heartbeat(platform, login, info);
    this.timers.set(`${platform}_${login}`, setInterval(() => this.heartbeat(platform, login, info), 1000));
  }

  // Stops rewriting the heartbeat; unless silent, writes a last beat that says so.
  stopHeartbeat(platform, login, { silent = false } = {}) {
    const k = `${platform}_${login}`;
    if (this.timers.has(k)) { clearInterval(this.timers.get(k)); this.timers.delete(k); }
    if (!silent && fs.existsSync(this.file(platform, login, 'alive'))) this.heartbeat(platform, login, { stopped: true });
  }

  screenshot(position, n, bytes = PNG_1X1) {
    const p = path.join(this.shots, `${position}-${String(n).padStart(2, '0')}.png`);
    fs.writeFileSync(p, bytes);
    return p;
  }

  close() {
    for (const t of this.timers.values()) clearInterval(t);
    this.timers.clear();
  }
}

// A deal record as the advisor writes it for one closing deal.
function deal(fields) {
  return Object.assign({
    symbol: 'EURUSD', type: 'buy', commission: 0, swap: 0, profit: 0,
    entryTime: '2024.01.15 10:30:00', slInitial: 1, magic: 0, comment: '', currency: 'USD',
  }, fields);
}

// Scripted life of one position: open, partly closed, closed, with the
// heartbeat rewritten every second the whole time.
async function scenario(filesDir, platform, login, { stepMs = 2000, stopAfterMs = 0 } = {}) {
  const a = new Advisor(filesDir);
  const base = { account: login, platform, server: a.server, mode: a.mode };
  const position = 880001;
  const opened = mtTime(Date.now());
  a.startHeartbeat(platform, login);
  a.screenshot(position, 1);
  const open = (volume) => ({ ...base, ticket: position, position, status: 'open', symbol: 'EURUSD', type: 'buy',
    volume, entryTime: opened, entryPrice: 1.1, sl: 1.095, tp: 1.11, profit: 3.5, orderType: 'market', slInitial: 1 });
  a.writeOpen(platform, login, [open(1)]);
  await new Promise((r) => setTimeout(r, stepMs));
  a.appendDeal(platform, login, deal({ ...base, ticket: 990001, position, volume: 0.5, entryTime: opened,
    exitTime: mtTime(Date.now()), entryPrice: 1.1, exitPrice: 1.1, sl: 1.095, tp: 1.11, profit: 0, commission: -1 }));
  a.screenshot(position, 2);
  a.writeOpen(platform, login, [open(0.5)]);
  await new Promise((r) => setTimeout(r, stepMs));
  a.appendDeal(platform, login, deal({ ...base, ticket: 990002, position, volume: 0.5, entryTime: opened,
    exitTime: mtTime(Date.now()), entryPrice: 1.1, exitPrice: 1.101, sl: 1.095, tp: 1.11, profit: 50, commission: -1 }));
  a.writeOpen(platform, login, []);
  if (stopAfterMs) {
    await new Promise((r) => setTimeout(r, stopAfterMs));
    a.stopHeartbeat(platform, login);
    a.close();
  }
  return a;
}

module.exports = { Advisor, deal, mtTime, encode, PNG_1X1, scenario };

if (require.main === module) {
  const [filesDir, cmd, platform, login, ...rest] = process.argv.slice(2);
  const opt = (name, d) => { const i = rest.indexOf(name); return i >= 0 ? Number(rest[i + 1]) : d; };
  if (!filesDir || cmd !== 'scenario' || !platform || !login) {
    console.error('usage: advisor.js <filesDir> scenario <PLAT> <LOGIN> [--step-ms N] [--stop-after-ms N]');
    process.exit(2);
  }
  scenario(filesDir, platform, login, { stepMs: opt('--step-ms', 2000), stopAfterMs: opt('--stop-after-ms', 0) })
    .then(() => console.log('scenario written'));
}
