"""Hostile advisor records and half surrogate pairs through the real program:
a real inbox folder read by the real binary, the good deals arriving in the
real SQLite file with the bad lines counted, and a trader's edit holding half
a surrogate pair saved and read back with U+FFFD.

Run through tests/e2e/run.sh (Xvfb, WebKitWebDriver, the built binary).
"""

import json
import os
import shutil
import sqlite3
import tempfile
import time
import unittest
from pathlib import Path

import harness

# The manual synchronisation as the trades page runs it: the cycle, then the
# new trades saved with the journal through the store.
SYNC = """
await window.storage.ready();
const S = window.QironServices;
window.QironStore.hydrate({accounts: await S.accounts.list(), trades: await S.trades.list('all')});
const acc = window.normalizeAccount({id: 'acc-1', name: 'acc-1', accountNumber: '424242', broker: 'Demo-Server',
                                      mtBridgeSyncEnabled: true});
await window.QironStore.saveAccounts([acc]);
const res = await window.QironMtEaSync.syncFromInbox([], 'acc-1');
await window.QironStore.replaceAllTrades(res.trades);
return {added: res.added, errors: res.errors};
"""

SAVE_EDIT = """
await window.storage.ready();
await window.QironStore.replaceAllTrades(args);
return (await window.QironServices.trades.list('all')).map((t) => t.comment);
"""

BASE = {"platform": "MT5", "symbol": "EURUSD", "type": "buy", "volume": 1,
        "entryTime": "2024.01.15 10:30:00", "exitTime": "2024.01.15 11:00:00",
        "entryPrice": 1.1, "exitPrice": 1.101, "profit": 10}


def deal(ticket, **fields):
    d = dict(BASE, ticket=ticket, position=ticket)
    d.update(fields)
    return d


def deep(n):
    return "[" * n + "1" + "]" * n


class HostileInbox(unittest.TestCase):
    def test_hostile_records_arrive_counted_and_the_rest_is_saved(self):
        with harness.App() as app:
            app.wait_loaded()
            inbox = app.appdata / "MetaQuotes" / "Terminal" / "Common" / "Files" / "QIRON"
            inbox.mkdir(parents=True, exist_ok=True)
            lines = [
                json.dumps(deal(1)),
                # A magic number nested 1,100 deep and half a surrogate pair,
                # as JSON.stringify writes it.
                json.dumps(deal(2, comment="x"))[:-1] + ', "magic": ' + deep(1100) + "}",
                json.dumps(deal(3))[:-1] + ', "comment": "tp hit \\ud83d"}',
                json.dumps(deal(4, entryTime="garbage")),
                json.dumps(deal(5, entryTime="not a time either")),
                json.dumps(deal(6, account="999")),  # another login in this login's file
                json.dumps(deal(7)),
            ]
            (inbox / "MT5_424242.jsonl").write_text("\n".join(lines) + "\n", encoding="utf-8")
            (inbox / "MT5_424242.alive.jsonl").write_text('{"account":424242,"server":"Demo-Server"}\n')
            r = app.execute_async(harness.ASYNC % SYNC)
            self.assertTrue(r["ok"], r)
            self.assertEqual(r["value"], {"added": 4, "errors": 3}, r)

            with sqlite3.connect(app.db_path) as db:
                rows = db.execute("SELECT account_id, id, payload FROM trades ORDER BY id").fetchall()
            self.assertEqual([(a, i) for a, i, _ in rows],
                             [("acc-1", "mt-ea-MT5-424242-p-%d" % n) for n in (1, 2, 3, 7)])
            payloads = {i: json.loads(p) for _, i, p in rows}
            self.assertIsNone(payloads["mt-ea-MT5-424242-p-2"]["magic"])
            self.assertEqual(payloads["mt-ea-MT5-424242-p-3"]["comment"], "tp hit \ufffd")

    def test_an_edit_with_half_a_surrogate_pair_is_saved_with_a_replacement(self):
        with harness.App() as app:
            app.wait_loaded()
            # The lone half is made in the page, as a trader's typing or a cut
            # text makes it there.
            r = app.execute_async(harness.ASYNC % ("args[0].comment = 'tp hit \\ud83d'; " + SAVE_EDIT),
                                  [{"id": "e1", "accountId": "acc-default"},
                                   {"id": "e2", "accountId": "acc-default", "comment": "ok"}])
            self.assertTrue(r["ok"], r)
            self.assertEqual(r["value"], ["tp hit \ufffd", "ok"])
            with sqlite3.connect(app.db_path) as db:
                stored = db.execute("SELECT payload FROM trades WHERE id = 'e1'").fetchone()[0]
            self.assertEqual(json.loads(stored)["comment"], "tp hit \ufffd")


# Automatic cycles as the bridge watch runs them, with every inbox file read
# the page asks for written down by name.
AUTO_CYCLE = """
await window.storage.ready();
if (!window.__reads) {
  window.__reads = [];
  const route = window.qironInvoke;
  window.qironInvoke = (cmd, a) => {
    if (cmd === 'qiron_mt_ea_inbox_read_file') window.__reads.push(a && a.name);
    return route(cmd, a);
  };
  const S = window.QironServices;
  window.QironStore.hydrate({accounts: await S.accounts.list(), trades: await S.trades.list('all')});
  await window.QironStore.saveAccounts([window.normalizeAccount({id: 'acc-1', name: 'acc-1',
    accountNumber: '424242', broker: 'Demo-Server', mtBridgeSyncEnabled: true})]);
}
window.__reads.length = 0;
let res = null;
// The page's own watch may hold the cycle for a moment: wait for a turn.
for (let i = 0; i < 100 && !res; i++) {
  res = await window.QironMtEaSync.runAutoCycle();
  if (!res) await new Promise((r) => setTimeout(r, 100));
}
return {reads: window.__reads.slice(), unchanged: !!(res && res.unchanged), ran: !!res};
"""


class UnchangedInboxFiles(unittest.TestCase):
    def test_a_file_whose_size_and_time_did_not_change_is_not_read_again(self):
        tmp = Path(tempfile.mkdtemp(prefix="qiron-e2e-unchanged-"))
        terminal = None
        try:
            terminal = harness.running_terminal(tmp, 600)
            with harness.App() as app:
                app.wait_loaded()
                inbox = app.appdata / "MetaQuotes" / "Terminal" / "Common" / "Files" / "QIRON"
                inbox.mkdir(parents=True, exist_ok=True)
                deals = inbox / "MT5_424242.jsonl"
                alive = inbox / "MT5_424242.alive.jsonl"
                deals.write_text("".join(json.dumps(deal(n)) + "\n" for n in (1, 2)), encoding="utf-8")
                alive.write_text('{"account":424242,"server":"Demo-Server"}\n')

                first = app.execute_async(harness.ASYNC % AUTO_CYCLE)
                self.assertTrue(first["ok"] and first["value"]["ran"], first)
                self.assertIn(deals.name, first["value"]["reads"], first)

                os.utime(alive)  # the advisor's heartbeat goes on
                again = app.execute_async(harness.ASYNC % AUTO_CYCLE)
                self.assertTrue(again["ok"] and again["value"]["ran"], again)
                self.assertTrue(again["value"]["unchanged"], again)
                self.assertNotIn(deals.name, again["value"]["reads"], again)

                # One more deal: the size and time move, the file is read and the deal arrives.
                time.sleep(0.01)
                with deals.open("a", encoding="utf-8") as f:
                    f.write(json.dumps(deal(3)) + "\n")
                os.utime(alive)
                moved = app.execute_async(harness.ASYNC % AUTO_CYCLE)
                self.assertTrue(moved["ok"] and moved["value"]["ran"], moved)
                self.assertIn(deals.name, moved["value"]["reads"], moved)
                with sqlite3.connect(app.db_path) as db:
                    ids = [r[0] for r in db.execute("SELECT id FROM trades ORDER BY id")]
                self.assertEqual(ids, ["mt-ea-MT5-424242-p-%d" % n for n in (1, 2, 3)])
        finally:
            if terminal:
                terminal.kill()
                terminal.wait()
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
