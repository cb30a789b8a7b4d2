"""Real ZIP archives written by zipfile, for the symbol import tests and
benchmark (the page tests and the benchmark's generator run this file).

write_zip(entries, stream=False, encrypted=()) answers the archive's bytes.
An entry is (name, data, method) with method "stored", "deflated" or
"bzip2"; a name ending in "/" is a folder entry. With stream the archive is
written to an output that cannot seek, as when a tool writes it to a pipe:
every file entry then has zero sizes in its local header and a data
descriptor after its data. The entries named in encrypted carry the flag
of an encrypted entry (bit 0) in their local and central headers; their
data stays as written, so only a reader that heeds the flag refuses them.

write_bomb(size, ...) answers a hand-made archive whose one JSON entry is
`size` bytes of text (a prefix, then white space) that a few hundred KiB
hold: "deflated" repeats one compressed block of white space, "stored" is
the text itself. With zero_sizes the local header claims sizes of 0 and a
data descriptor after the data gives them, as a streaming tool writes it.
The CRC fields are 0: the reader under test never checks them.

Run as a program it reads {name: {"stream": bool, "entries": [{"name",
"method", "data" (base64), "encrypted" (optional)}]}} from standard input (or, for a bomb,
{name: {"bomb": {"size", "method", "zero_sizes", "prefix" (text)}}}) and
writes {name: archive in base64} to standard output.
"""

import base64
import io
import json
import struct
import sys
import zipfile
import zlib

METHODS = {"stored": zipfile.ZIP_STORED, "deflated": zipfile.ZIP_DEFLATED, "bzip2": zipfile.ZIP_BZIP2}


class _Pipe:
    """No tell or seek: zipfile streams the archive and writes data descriptors."""

    def __init__(self):
        self.buf = io.BytesIO()

    def write(self, b):
        return self.buf.write(b)

    def flush(self):
        pass


def write_zip(entries, stream=False, encrypted=()):
    target = _Pipe() if stream else io.BytesIO()
    with zipfile.ZipFile(target, "w") as z:
        for name, data, method in entries:
            if name.endswith("/"):
                z.mkdir(name)
            else:
                z.writestr(name, data, compress_type=METHODS[method])
    archive = (target.buf if stream else target).getvalue()
    return _flag_encrypted(archive, set(encrypted)) if encrypted else archive


def _flag_encrypted(archive, names):
    """Sets flag bit 0 of the named entries, found through the central
    directory that the end record (no comment) points to."""
    b = bytearray(archive)
    end = b.rindex(b"PK\x05\x06")
    count, _, at = struct.unpack_from("<HII", b, end + 10)
    for _ in range(count):
        n, m, k = struct.unpack_from("<HHH", b, at + 28)
        if bytes(b[at + 46:at + 46 + n]).decode() in names:
            local = struct.unpack_from("<I", b, at + 42)[0]
            for flags in (at + 8, local + 6):
                struct.pack_into("<H", b, flags, struct.unpack_from("<H", b, flags)[0] | 1)
        at += 46 + n + m + k
    return bytes(b)


_BLOCK = 1 << 20


def _deflated_text(prefix, size):
    """Raw DEFLATE of prefix + white space up to size bytes. Each MiB is
    compressed on its own (a full flush between them), so every MiB of white
    space is the same few bytes and a GiB costs a moment."""
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    out = [c.compress(prefix)]
    left = size - len(prefix)
    first = min(left, _BLOCK - len(prefix)) if len(prefix) < _BLOCK else 0
    out.append(c.compress(b" " * first) + c.flush(zlib.Z_FULL_FLUSH))
    left -= first
    whole, rest = divmod(left, _BLOCK)
    if whole:
        block = c.compress(b" " * _BLOCK) + c.flush(zlib.Z_FULL_FLUSH)
        out.append(block * whole)
    out.append(c.compress(b" " * rest) + c.flush())
    return b"".join(out)


def write_bomb(size, method="deflated", zero_sizes=False, prefix=b'{"Symbol":"BOMB"}', name="symbols.json"):
    if method == "deflated":
        data, code = _deflated_text(prefix, size), 8
    else:
        data, code = prefix + b" " * (size - len(prefix)), 0
    name_b = name.encode()
    flags = 0x08 if zero_sizes else 0
    claimed = (0, 0) if zero_sizes else (len(data), size)
    local = struct.pack("<IHHHHHIII HH", 0x04034B50, 20, flags, code, 0, 0, 0, claimed[0], claimed[1],
                        len(name_b), 0) + name_b
    descriptor = struct.pack("<IIII", 0x08074B50, 0, len(data), size) if zero_sizes else b""
    central_at = len(local) + len(data) + len(descriptor)
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, flags, code, 0, 0, 0, len(data), size,
                          len(name_b), 0, 0, 0, 0, 0, 0) + name_b
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), central_at, 0)
    return local + data + descriptor + central + end


def main():
    out = {}
    for name, plan in json.load(sys.stdin).items():
        if "bomb" in plan:
            b = plan["bomb"]
            archive = write_bomb(b["size"], b.get("method", "deflated"), b.get("zero_sizes", False),
                                 b.get("prefix", '{"Symbol":"BOMB"}').encode())
        else:
            entries = [(e["name"], base64.b64decode(e["data"]), e["method"]) for e in plan["entries"]]
            archive = write_zip(entries, plan["stream"], [e["name"] for e in plan["entries"] if e.get("encrypted")])
        out[name] = base64.b64encode(archive).decode()
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
