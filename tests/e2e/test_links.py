"""Links and boundary slips through the real window.

A real inbox folder under the real app's APPDATA holds a deal file and a
screenshot that are symbolic links to files outside it; the page's bridge
cycle runs over it and the SQLite file must hold nothing of those files.
Then the page API itself: a command name with a NUL in it, a text argument
with a lone surrogate, and arguments whose conversion throws.

Run through tests/e2e/run.sh (Xvfb, WebKitWebDriver, the built binary).
"""

import base64
import json
import os
import sqlite3
import time
import unittest

import harness
# The page-script frame, the shell's start-up hydration and the terminal's
# time text, as the bridge's own end-to-end test has them.
from test_bridge_sync import HYDRATE

# The smallest valid PNG (1x1, one grey pixel), as the advisor writes it.
PNG_1X1 = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010800000000"
    "3a7e9b550000000a4944415478da63600000000200015e2ad3b90000000049454e44ae426082")

REAL, LINKED = "4004", "5005"            # logins: a regular deal file, a linked one
REAL_POSITION, LINKED_POSITION = "770001", "770002"

SAVE_ACCOUNTS = """
await window.QironStore.saveAccounts(args.map((a) => window.normalizeAccount(a)));
return window.QironStore.getAccounts().length;
"""

CYCLE = """
for (let i = 0; i < 200; i++) {
  const r = await window.QironMtEaSync.runAutoCycle();
  if (r !== null) return {added: r.added, mtClosed: !!r.mtClosed};
  await new Promise((res) => setTimeout(res, 100));
}
throw new Error('no cycle could start');
"""


def closing_deal(login, position, ticket):
    now = time.time()
    return {"account": login, "platform": "MT5", "server": "Demo-Server", "mode": "demo", "ticket": ticket,
            "position": int(position), "symbol": "EURUSD", "type": "buy", "volume": 0.1,
            "entryTime": harness.mt_time(now - 120), "exitTime": harness.mt_time(now - 60), "entryPrice": 1.1,
            "exitPrice": 1.101, "sl": 1.09, "tp": 1.12, "profit": 10, "commission": -1, "swap": 0}


def heartbeat(login):
    return json.dumps({"account": int(login), "server": "Demo-Server", "mode": "demo",
                       "ts": harness.mt_time(time.time())}) + "\n"


class LinksInTheInbox(harness.PageChecks, harness.SharedAppCase):
    def sqlite_bytes(self):
        out = b""
        for suffix in ("", "-wal"):
            p = self.app.db_path.with_name(self.app.db_path.name + suffix)
            if p.exists():
                out += p.read_bytes()
        return out

    def test_links_carry_nothing_into_the_journal(self):
        app = self.app
        outside = app.tmp / "outside"
        outside.mkdir()
        # A real PNG, so that only the link decides; its bytes are unique.
        secret = PNG_1X1 + b"outside-the-inbox-" + os.urandom(12).hex().encode()
        (outside / "secret.png").write_bytes(secret)
        deals_outside = outside / "deals.jsonl"
        deals_outside.write_text(json.dumps(closing_deal(LINKED, LINKED_POSITION, 880002)) + "\r\n")

        inbox = app.appdata / "MetaQuotes" / "Terminal" / "Common" / "Files" / "QIRON"
        shots = inbox / "screenshots"
        shots.mkdir(parents=True)
        (inbox / f"MT5_{REAL}.jsonl").write_text(json.dumps(closing_deal(REAL, REAL_POSITION, 880001)) + "\r\n")
        os.symlink(deals_outside, inbox / f"MT5_{LINKED}.jsonl")
        os.symlink(deals_outside, inbox / "closed-trades.jsonl")
        os.symlink(outside / "secret.png", shots / f"{REAL_POSITION}-01.png")
        os.symlink(outside / "secret.png", shots / f"{REAL_POSITION}-02.png")
        for login in (REAL, LINKED):
            (inbox / f"MT5_{login}.alive.jsonl").write_text(heartbeat(login))

        self.assertIs(self.page(HYDRATE), True)
        accounts = [{"id": f"acc-{login}", "name": f"Account {login}", "accountNumber": login,
                     "broker": "Demo-Server", "mtBridgeSyncEnabled": True} for login in (REAL, LINKED)]
        self.assertEqual(self.page(SAVE_ACCOUNTS, *accounts), 2)
        for login in (REAL, LINKED):  # fresh beats right before the cycle
            (inbox / f"MT5_{login}.alive.jsonl").write_text(heartbeat(login))
        result = self.page(CYCLE)
        self.assertFalse(result["mtClosed"], result)

        con = sqlite3.connect(f"file:{app.db_path}?mode=ro", uri=True, timeout=10)
        try:
            rows = {r[0]: json.loads(r[1]) for r in con.execute("SELECT id, payload FROM trades")}
            kv = con.execute("SELECT key, value FROM kv").fetchall()
        finally:
            con.close()
        ids = sorted(rows)
        self.assertEqual(len(ids), 1, f"one trade from the regular deal file, none through the link: {ids}")
        trade = rows[ids[0]]
        self.assertEqual(str(trade.get("position")), REAL_POSITION, trade)
        for key in ("entryImage", "exitImage"):
            self.assertFalse(trade.get(key), f"{key} came through a link: {str(trade.get(key))[:80]}")

        encoded = base64.b64encode(secret)
        marker = secret[len(PNG_1X1):]
        stored = self.sqlite_bytes()
        self.assertNotIn(encoded, stored, "the linked file's bytes are in the SQLite file")
        self.assertNotIn(marker, stored)
        for key, value in kv:
            self.assertNotIn(encoded.decode(), value, f"kv {key} holds the linked file's bytes")
            self.assertNotIn(LINKED_POSITION, value, f"kv {key} holds the linked deal")

        # The commands themselves refuse, with texts that say why.
        refusals = [
            ("qiron_mt_ea_inbox_read_file", {"name": f"MT5_{LINKED}.jsonl"}, "read EA inbox: not a regular file"),
            ("qiron_mt_ea_inbox_read", {}, "read EA inbox: not a regular file"),
            ("qiron_mt_ea_read_shot", {"relPath": f"QIRON\\screenshots\\{REAL_POSITION}-01.png"},
             "shot path must be under QIRON"),
        ]
        for command, args, text in refusals:
            r = app.invoke_raw(command, args)
            self.assertEqual((r["ok"], r.get("error")), (False, text), f"{command} {args}: {r}")

        # What stays inside the folder is still read: a real screenshot, and
        # a link inside the folder to it; a text file named .png is not.
        (shots / "inside.png").write_bytes(PNG_1X1)
        os.symlink("inside.png", shots / "alias.png")
        (shots / "text.png").write_text("not an image\n")
        want = "data:image/png;base64," + base64.b64encode(PNG_1X1).decode()
        for rel, ok, value in (("QIRON/screenshots/inside.png", True, want),
                               ("QIRON/screenshots/alias.png", True, want),
                               ("QIRON/screenshots/text.png", False, "unsupported image type")):
            r = app.invoke_raw("qiron_mt_ea_read_shot", {"relPath": rel})
            self.assertEqual((r["ok"], r.get("value") if ok else r.get("error")), (ok, value), rel)


# Calls the page API inside the page, so that values JSON cannot carry (a
# lone surrogate, nesting past the decoder's depth, a BigInt, throwing
# conversions) are made where they are used.
SLIPS = r"""
const done = arguments[arguments.length - 1];
const api = window.__QIRON__;
async function settle(make) {
  let p;
  try { p = make(); } catch (e) { return {sync: true}; }
  try { const value = await p; return {sync: false, ok: true, value: value === undefined ? null : value}; }
  catch (e) { return {sync: false, ok: false, type: typeof e, error: typeof e === 'string' ? e : null}; }
}
const noProto = () => { throw Object.create(null); };
(async () => ({
  nul: await settle(() => api.core.invoke('qiron_db_ping\u0000anything', {})),
  deep: await settle(() => api.core.invoke('qiron_db_set', {key: 'links-deep', value: JSON.parse('['.repeat(1100) + ']'.repeat(1100))})),
  deepAfter: await settle(() => api.core.invoke('qiron_db_get', {key: 'links-deep'})),
  lone: await settle(() => api.core.invoke('qiron_db_set', {key: 'links-lone', value: 'a\ud800b'})),
  loneAfter: await settle(() => api.core.invoke('qiron_db_get', {key: 'links-lone'})),
  throwing: {
    toJSON: await settle(() => api.core.invoke('qiron_db_get', {toJSON: noProto})),
    bigint: await settle(() => api.core.invoke('qiron_db_get', {key: 10n})),
    name: await settle(() => api.core.invoke({toString: noProto}, {})),
    getter: await settle(() => api.core.invoke('qiron_db_get', {get key() { throw Object.create(null); }})),
    ipc: await settle(() => window.__QIRON_IPC__.invoke('qiron_db_get', {toJSON: noProto})),
  },
}))().then(done, (e) => done({failed: String(e)}));
"""


class BoundarySlips(harness.SharedAppCase):
    def test_names_values_and_conversions(self):
        got = self.app.execute_async(SLIPS)
        self.assertNotIn("failed", got, got)

        # The whole name is checked: the part before the NUL is not run.
        self.assertEqual(got["nul"], {"sync": False, "ok": False, "type": "string",
                                      "error": "Command qiron_db_ping\\u0000anything not allowed by ACL"})

        # The argument at fault is the one named, and nothing is written.
        deep = got["deep"]
        self.assertEqual((deep["sync"], deep["ok"], deep["type"]), (False, False, "string"), deep)
        self.assertTrue(deep["error"].startswith("invalid args `value` for command `qiron_db_set`: "), deep)
        self.assertEqual(got["deepAfter"], {"sync": False, "ok": True, "value": None})
        con = sqlite3.connect(f"file:{self.app.db_path}?mode=ro", uri=True, timeout=10)
        try:
            self.assertEqual(con.execute("SELECT COUNT(*) FROM kv WHERE key = 'links-deep'").fetchone()[0], 0)
        finally:
            con.close()

        # Half a surrogate pair, which JSON.stringify writes as a lone escape,
        # is kept as U+FFFD rather than refused.
        self.assertEqual(got["lone"], {"sync": False, "ok": True, "value": None})
        self.assertEqual(got["loneAfter"], {"sync": False, "ok": True, "value": "a\ufffdb"})

        # A conversion that throws gives a rejected promise with a text.
        for case, r in got["throwing"].items():
            self.assertFalse(r["sync"], f"{case}: invoke threw instead of rejecting")
            self.assertEqual((r["ok"], r["type"]), (False, "string"), f"{case}: {r}")
            self.assertTrue(r["error"], f"{case}: {r}")


if __name__ == "__main__":
    unittest.main()
