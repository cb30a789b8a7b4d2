// Real ZIP archives, written by python3's zipfile module, for the symbol
// import tests and benchmark.
//
// buildZips({ name: { stream, entries: [{ name, method, data }] } }) answers
// { name: Buffer }. `method` is "stored", "deflated" (the default) or
// "bzip2"; a name ending in "/" is a folder entry. With `stream` the archive
// is written to an output that cannot seek, as when a tool writes it to a
// pipe: every file entry then carries zero sizes in its local header and a
// data descriptor after its data.
'use strict';

const { execFileSync } = require('node:child_process');

const WRITER = String.raw`
import base64, io, json, sys, zipfile

class Pipe:
    # No tell or seek: zipfile streams the archive and writes data descriptors.
    def __init__(self):
        self.buf = io.BytesIO()
    def write(self, b):
        return self.buf.write(b)
    def flush(self):
        pass

METHODS = {"stored": zipfile.ZIP_STORED, "deflated": zipfile.ZIP_DEFLATED, "bzip2": zipfile.ZIP_BZIP2}
out = {}
for name, spec in json.load(sys.stdin).items():
    target = Pipe() if spec.get("stream") else io.BytesIO()
    with zipfile.ZipFile(target, "w") as z:
        for e in spec["entries"]:
            if e["name"].endswith("/"):
                z.mkdir(e["name"])
            else:
                z.writestr(e["name"], base64.b64decode(e["data"]),
                           compress_type=METHODS[e.get("method", "deflated")])
    raw = target.buf.getvalue() if isinstance(target, Pipe) else target.getvalue()
    out[name] = base64.b64encode(raw).decode()
json.dump(out, sys.stdout)
`;

function buildZips(specs) {
  const input = {};
  for (const [name, spec] of Object.entries(specs)) {
    input[name] = {
      stream: !!spec.stream,
      entries: spec.entries.map((e) => ({
        name: e.name,
        method: e.method || 'deflated',
        data: Buffer.from(e.data === undefined ? '' : e.data).toString('base64'),
      })),
    };
  }
  const text = execFileSync('python3', ['-c', WRITER], {
    input: JSON.stringify(input), maxBuffer: 1 << 30, encoding: 'utf8',
  });
  const out = {};
  for (const [name, b64] of Object.entries(JSON.parse(text))) out[name] = Buffer.from(b64, 'base64');
  return out;
}

module.exports = { buildZips };
