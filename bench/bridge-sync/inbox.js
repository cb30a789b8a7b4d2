// The bridge benchmark's inbox: 10 logins x 2,000 closed deals (one position
// each, every optional member the advisor writes), the same records for the
// node run (run.js) and the window run (window_bench.py), so their figures
// describe the same work.
//
// As a program it writes the deal files (no heartbeats: the window run owns
// their times) into <filesDir>/QIRON and prints what it wrote as JSON, or
// appends the n-th extra deal to the first login's file:
//   node bench/bridge-sync/inbox.js <filesDir>
//   node bench/bridge-sync/inbox.js <filesDir> append <n>
'use strict';

const { Advisor, deal } = require('../../tests/advisor/advisor');

const LOGINS = 10;
const PER_LOGIN = 2000;
const PLATFORM = 'MT5';
const SERVER = 'Bench-Server';

function login(l) { return String(500000 + l); }

function accounts() {
  const out = [];
  for (let l = 0; l < LOGINS; l++) {
    out.push({ id: 'acc-' + l, name: 'acc-' + l, accountNumber: login(l), broker: '', mtBridgeSyncEnabled: true });
  }
  return out;
}

function dealsOf(l) {
  const out = [];
  for (let i = 0; i < PER_LOGIN; i++) {
    const pos = l * 1000000 + i + 1;
    const min = String(i % 60).padStart(2, '0');
    const day = String(1 + (i % 28)).padStart(2, '0');
    out.push(deal({ ticket: pos + 500000, position: pos, account: login(l), platform: PLATFORM, server: SERVER,
      symbol: i % 2 ? 'EURUSD' : 'XAUUSD', type: i % 3 ? 'buy' : 'sell', volume: 0.1 + (i % 5) / 10,
      entryTime: `2024.03.${day} 10:${min}:00`, exitTime: `2024.03.${day} 11:${min}:30`,
      entryPrice: 1.1 + i / 1e5, exitPrice: 1.101 + i / 1e5, sl: 1.09, tp: 1.12, slFinal: i % 4 ? 1.0905 : 1.1,
      commission: -0.7, swap: -0.1, profit: (i % 7) - 3, mae: 0.0012, mfe: 0.0031, excSrc: 'ticks', comment: 'bench' }));
  }
  return out;
}

// One more closed deal of a new position for the login l (the n-th appended).
function appendedDeal(l, n) {
  const pos = 9000000 + n;
  return deal({ ticket: pos + 500000, position: pos, account: login(l), platform: PLATFORM, server: SERVER,
    symbol: 'EURUSD', type: 'buy', volume: 0.1, entryTime: '2024.04.01 10:00:00', exitTime: '2024.04.01 11:00:00',
    entryPrice: 1.1, exitPrice: 1.101, sl: 1.09, tp: 1.12, commission: -0.7, swap: -0.1, profit: 1 });
}

function writeDeals(adv) {
  for (let l = 0; l < LOGINS; l++) adv.writeDeals(PLATFORM, login(l), dealsOf(l));
}

module.exports = { LOGINS, PER_LOGIN, PLATFORM, SERVER, login, accounts, dealsOf, appendedDeal, writeDeals };

if (require.main === module) {
  const [dir, cmd, n] = process.argv.slice(2);
  if (!dir || (cmd !== undefined && (cmd !== 'append' || !(Number(n) > 0)))) {
    console.error('usage: inbox.js <filesDir> [append <n>]');
    process.exit(2);
  }
  const adv = new Advisor(dir);
  if (cmd === 'append') {
    adv.appendDeal(PLATFORM, login(0), appendedDeal(0, Number(n)));
  } else {
    writeDeals(adv);
  }
  adv.close();
  const logins = [];
  for (let l = 0; l < LOGINS; l++) logins.push(login(l));
  console.log(JSON.stringify({ inbox: adv.inbox, platform: PLATFORM, server: SERVER, logins, accounts: accounts(),
    lines: LOGINS * PER_LOGIN }));
}
