// Real ZIP archives, written by python3's zipfile module (through
// tests/e2e/zip_writer.py), for the symbol import tests and benchmark.
//
// buildZips({ name: { stream, entries: [{ name, method, data, encrypted }] } })
// answers { name: Buffer }. `method` is "stored", "deflated" (the default) or
// "bzip2"; a name ending in "/" is a folder entry; an entry with `encrypted`
// carries the flag of an encrypted entry (its data stays as written). With `stream` the archive
// is written to an output that cannot seek, as when a tool writes it to a
// pipe: every file entry then carries zero sizes in its local header and a
// data descriptor after its data.
//
// A plan { bomb: { size, method, zero_sizes, prefix } } is a hand-made
// archive whose one JSON entry is `size` bytes of text (the prefix, then
// white space), deflated to a small file or stored (write_bomb).
'use strict';

const { execFileSync } = require('node:child_process');
const path = require('node:path');

const WRITER = path.resolve(__dirname, '..', '..', 'e2e', 'zip_writer.py');

function buildZips(plans) {
  const input = {};
  for (const [name, plan] of Object.entries(plans)) {
    if (plan.bomb) {
      input[name] = { bomb: plan.bomb };
      continue;
    }
    input[name] = {
      stream: !!plan.stream,
      entries: plan.entries.map((e) => ({
        name: e.name,
        method: e.method || 'deflated',
        data: Buffer.from(e.data === undefined ? '' : e.data).toString('base64'),
        encrypted: !!e.encrypted,
      })),
    };
  }
  const text = execFileSync('python3', [WRITER], {
    input: JSON.stringify(input), maxBuffer: 1 << 30, encoding: 'utf8',
  });
  const out = {};
  for (const [name, b64] of Object.entries(JSON.parse(text))) out[name] = Buffer.from(b64, 'base64');
  return out;
}

module.exports = { buildZips };
