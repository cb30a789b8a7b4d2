// Journals made large by their chart pictures, as a trader's journal grows
// when the bridge attaches the advisor's screenshots: old bridge trades of a
// login no test makes live (999), each carrying one picture of a chosen
// length, so that a journal's JSON text reaches the size a test needs.
'use strict';

// An old bridge trade, number `i`, whose entry picture holds `chars`
// characters of base64.
function picturedTrade(i, chars) {
  return {
    id: `mt-ea-MT5-999-p-${i}`, accountId: 'acc-1', source: 'mt-ea', status: 'closed', position: String(i),
    ticket: String(i), mtLogin: '999', mtPlatform: 'MT5', symbol: 'EURUSD', type: 'Buy',
    entryTime: '2023-06-01T10:00:00', exitTime: '2023-06-01T11:00:00', profit: '1', modelVersion: 3,
    entryImage: 'data:image/png;base64,' + 'A'.repeat(chars), exitImage: 'data:image/png;base64,A',
  };
}

// A journal whose JSON text is about `bytes` long (a little more), in
// trades of at most 4 MB of picture each, numbered from 900000.
function picturedJournal(bytes) {
  const per = 4000000;
  const list = [];
  for (let i = 0; i * per < bytes; i++) list.push(picturedTrade(900000 + i, Math.min(per, bytes - i * per)));
  return list;
}

// The UTF-8 length of a value's JSON text: what the store measures.
const jsonBytes = (v) => Buffer.byteLength(JSON.stringify(v), 'utf8');

module.exports = { picturedTrade, picturedJournal, jsonBytes };
