// How many bridge trades with two chart screenshots the journal holds before
// the whole-list save passes 67,108,864 bytes (not a test). Each picture is
// PNG-sized incompressible data (as a chart screenshot of about 1280 x 720
// compresses to little further) stored as the data URL the bridge attaches;
// the count is found by bisection over the list's JSON text in UTF-8 bytes.
//   node bench/bridge-sync/shots_limit.js [kib-per-picture ...]
'use strict';

const crypto = require('node:crypto');
const LIMIT = 67108864;

function trade(i, shot) {
  return {
    id: 'mt-ea-MT5-424242-p-' + (100000 + i), accountId: 'acc-1', modelVersion: 3, timeZone: 'UTC',
    symbol: 'EURUSD', type: 'Buy', entryTime: '2024-01-15T10:30:00', exitTime: '2024-01-15T11:00:00',
    entryPrice: '1.1', exitPrice: '1.101', volume: '1', sl: '1.095', tp: '1.11', commission: '-1', swap: '0',
    profit: '10', netPnl: 9, status: 'closed', source: 'mt-ea', ticket: String(100000 + i), position: String(100000 + i),
    mtLogin: '424242', mtPlatform: 'MT5', session: 'London', setup: '', grade: '', customValues: {},
    dealTickets: [String(100000 + i)], dealCount: 1, entryImage: shot, exitImage: shot,
  };
}

for (const kib of (process.argv.slice(2).length ? process.argv.slice(2) : ['100', '150', '200']).map(Number)) {
  const shot = 'data:image/png;base64,' + crypto.randomBytes(kib * 1024).toString('base64');
  const bytes = (n) => Buffer.byteLength(JSON.stringify(Array.from({ length: n }, (_, i) => trade(i, shot))), 'utf8');
  let lo = 0, hi = 1;
  while (bytes(hi) <= LIMIT) hi *= 2;
  while (hi - lo > 1) { const mid = (lo + hi) >> 1; if (bytes(mid) <= LIMIT) lo = mid; else hi = mid; }
  console.log(`${kib} KiB per picture: ${lo} trades fit (${bytes(lo)} bytes); ${hi} are refused (${bytes(hi)} bytes)`);
}
