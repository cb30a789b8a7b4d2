"""Real ZIP archives written by zipfile, for the symbol import tests and
benchmark (the page tests and the benchmark's generator run this file).

write_zip(entries, stream=False) answers the archive's bytes. An entry is
(name, data, method) with method "stored", "deflated" or "bzip2"; a name
ending in "/" is a folder entry. With stream the archive is written to an
output that cannot seek, as when a tool writes it to a pipe: every file
entry then has zero sizes in its local header and a data descriptor after
its data.

Run as a program it reads {name: {"stream": bool, "entries": [{"name",
"method", "data" (base64)}]}} from standard input and writes {name: archive
in base64} to standard output.
"""

import base64
import io
import json
import sys
import zipfile

METHODS = {"stored": zipfile.ZIP_STORED, "deflated": zipfile.ZIP_DEFLATED, "bzip2": zipfile.ZIP_BZIP2}


class _Pipe:
    """No tell or seek: zipfile streams the archive and writes data descriptors."""

    def __init__(self):
        self.buf = io.BytesIO()

    def write(self, b):
        return self.buf.write(b)

    def flush(self):
        pass


def write_zip(entries, stream=False):
    target = _Pipe() if stream else io.BytesIO()
    with zipfile.ZipFile(target, "w") as z:
        for name, data, method in entries:
            if name.endswith("/"):
                z.mkdir(name)
            else:
                z.writestr(name, data, compress_type=METHODS[method])
    return (target.buf if stream else target).getvalue()


def main():
    out = {}
    for name, plan in json.load(sys.stdin).items():
        entries = [(e["name"], base64.b64decode(e["data"]), e["method"]) for e in plan["entries"]]
        out[name] = base64.b64encode(write_zip(entries, plan["stream"])).decode()
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
