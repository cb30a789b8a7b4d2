"""The storage layer of the page over the real native store in the real window.

Run through tests/e2e/run.sh (Xvfb, WebKitWebDriver, the built binary).
"""

import json
import shutil
import sqlite3
import time
import unittest

import harness

WAIT_READY = """
const done = arguments[arguments.length - 1];
window.storage.ready().then((b) => done({ok: true, backend: b, health: window.storage.health()}),
                            (e) => done({ok: false, error: String(e && e.message || e)}));
"""

SAVE_TRADES = """
const done = arguments[arguments.length - 1];
window.storage.set('trades', arguments[0]).then(() => done({ok: true}),
                                               (e) => done({ok: false, error: String(e && e.message || e)}));
"""


def trades(n, tag):
    return [{"id": f"{tag}-{i}", "accountId": "acc-1", "symbol": "EURUSD", "type": "Buy",
             "entryTime": f"2024-01-{1 + i % 28:02d}T10:00", "exitTime": f"2024-01-{1 + i % 28:02d}T11:00",
             "profit": "10", "commission": -1, "swap": 0, "modelVersion": 3}
            for i in range(n)]


class StorageInWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = harness.App().start()
        cls.app.wait_loaded()
        cls.ready = cls.app.execute_async(WAIT_READY)

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()

    def db(self):
        con = sqlite3.connect(f"file:{self.app.db_path}?mode=ro", uri=True, timeout=10)
        self.addCleanup(con.close)
        return con

    def test_backend_is_sqlite(self):
        self.assertTrue(self.ready["ok"], self.ready)
        self.assertEqual(self.ready["backend"], "sqlite")
        self.assertEqual(self.ready["health"]["labelEn"], "SQLite (local file)")
        label = self.app.wait_for(
            "const el = document.querySelector('.qiron-storage');"
            "return el && el.getAttribute('data-state') === 'ready' && el.textContent;")
        self.assertIn("SQLite", label)

    def test_trades_reach_the_sqlite_file_and_one_automatic_backup_follows(self):
        for i in range(3):
            r = self.app.execute_async(SAVE_TRADES, trades(i + 1, "w"))
            self.assertTrue(r["ok"], r)
        # storage.set alone arms no timer. The store's replace-all normalises
        # (net P&L 10 - |-1| = 9) and re-arms the shared backup timer.
        for i in range(3):
            ok = self.app.execute_async(
                "const done = arguments[arguments.length - 1];"
                "window.QironStore.replaceAllTrades(arguments[0]).then(() => done(true), (e) => done(String(e)));",
                trades(i + 2, "p"))
            self.assertIs(ok, True)
            time.sleep(0.3)
        rows = self.db().execute("SELECT id, account_id, net_pnl FROM trades ORDER BY id").fetchall()
        self.assertEqual([r[0] for r in rows], [f"p-{i}" for i in range(4)])
        self.assertEqual({r[1] for r in rows}, {"acc-1"})
        self.assertEqual({r[2] for r in rows}, {9.0})
        back = self.app.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.loadKey('trades').then((t) => done(t.map((x) => x.id)));")
        self.assertEqual(sorted(back), [f"p-{i}" for i in range(4)])
        # 2.5 s after the last write: exactly one automatic backup row.
        deadline = time.monotonic() + 10
        value = None
        while time.monotonic() < deadline:
            row = self.db().execute("SELECT value FROM kv WHERE key = '__auto_backups'").fetchone()
            if row:
                value = json.loads(row[0])
                break
            time.sleep(0.2)
        self.assertIsNotNone(value, "no automatic backup row\n" + self.app.log())
        self.assertEqual(len(value), 1)
        self.assertEqual(value[0]["reason"], "trades-change")
        row = self.db().execute("SELECT value FROM kv WHERE key = ?", ("__auto_backups:" + value[0]["id"],)).fetchone()
        self.assertEqual(len(json.loads(row[0])["keys"]["trades"]), 4)


    def test_whole_list_save_and_read_through_the_page_agree_with_the_native_text(self):
        # The page writes the list's JSON text without parsing it back and
        # hands on the native text as it came; both must still mean the list.
        lists = [
            ("persian text and numbers as text",
             [{"id": "fa-1", "accountId": "acc-1", "entryTime": "2024-02-01T10:00", "profit": "12.50",
               "notes": "ورود بعد از شکست \"سطح\"\u2028", "customValues": {"score": 3, "tags": ["a"]}}]),
            ("integer-like members and exponent numbers",
             [{"id": "n-1", "accountId": "acc-2", "entryTime": "2024-02-02T10:00",
               "customValues": {"10": 1, "9": 2, "z": {"y": []}}, "mae": 1e-07, "big": 1e21, "netPnl": -0.0}]),
            ("empty list", []),
        ]
        script = """
const done = arguments[arguments.length - 1];
(async () => {
  const saved = await window.persistKey('trades', arguments[0]);
  clearTimeout(window.__qironBackupTimer);
  const text = await window.__QIRON__.core.invoke('qiron_trades_get_all');
  const got = await window.storage.get('trades');
  return { saved, text, value: got.value, loaded: await window.loadKey('trades'),
           listed: await window.QironServices.trades.list('all') };
})().then(done, (e) => done({ failed: String(e && e.message || e) }));
"""
        for name, trades_list in lists:
            r = self.app.execute_async(script, trades_list)
            self.assertNotIn("failed", r, name)
            self.assertIs(r["saved"], True, name)
            self.assertEqual(r["value"], r["text"], name)
            self.assertEqual(json.loads(r["text"]), trades_list, name)
            self.assertEqual(r["loaded"], trades_list, name)
            self.assertEqual(r["listed"], trades_list, name)
            rows = self.db().execute("SELECT payload FROM trades ORDER BY id").fetchall()
            self.assertEqual([json.loads(p) for (p,) in rows], trades_list, name)

    def test_write_of_trades_that_is_no_list_is_refused_and_the_table_is_unchanged(self):
        kept = trades(3, "kept")
        self.assertTrue(self.app.execute_async(SAVE_TRADES, kept)["ok"])
        con = self.db()
        table = "SELECT id, account_id, entry_time, payload, updated_at FROM trades ORDER BY id"
        before = con.execute(table).fetchall()
        self.assertEqual([r[0] for r in before], ["kept-0", "kept-1", "kept-2"])
        script = """
const done = arguments[arguments.length - 1];
const [writer, value] = [arguments[0], arguments[1]];
const errors = [];
const heard = (e) => errors.push(e.detail.error);
window.addEventListener('qiron-storage-error', heard);
const write = {
  set: () => window.storage.set('trades', value),
  setJsonText: () => window.storage.setJsonText('trades', JSON.stringify(value)),
  persistKey: () => window.persistKey('trades', value).then((ok) => { if (!ok) throw new Error(errors[0]); }),
}[writer];
write().then(() => 'written', (e) => 'refused: ' + (e && e.message || e)).then((outcome) => {
  window.removeEventListener('qiron-storage-error', heard);
  document.getElementById('qiron-storage-error-toast')?.style.setProperty('display', 'none');
  done(outcome);
});
"""
        values = [("a record", {"id": "x"}), ("a number", 5), ("null", None), ("a text that does not parse", "not json"),
                  ("the text of a record", '{"id":"x"}'), ("the empty text", "")]
        for writer in ("set", "setJsonText", "persistKey"):
            for name, value in values:
                with self.subTest(writer=writer, value=name):
                    self.assertEqual(self.app.execute_async(script, writer, value), "refused: trades must be a list")
                    self.assertEqual(con.execute(table).fetchall(), before)
        # An empty list still empties the table.
        self.assertTrue(self.app.execute_async(SAVE_TRADES, [])["ok"])
        self.assertEqual(con.execute("SELECT count(*) FROM trades").fetchone(), (0,))


class JournalOfTheEarlierNetRule(unittest.TestCase):
    """A journal whose net results were stored when a credited swap counted
    as a charge: the start repairs them once, the native table's copy too."""

    # profit, commission, swap, the net stored before, the net it is
    OLD = [("mt5", 45.4, -0.7, 0.15, 44.55, 44.85), ("mt4", 0, -0.15, 0.15, -0.3, 0.0),
           ("charged", 12, -2, -1.5, 8.5, 8.5)]

    def start(self, first=None):
        env = {"APPDATA": str(first.appdata), "HOME": str(first.home)} if first else None
        app = harness.App(env=env, keep=first is None).start()
        self.addCleanup(app.stop)
        app.wait_loaded()
        ready = app.execute_async(WAIT_READY)
        self.assertTrue(ready["ok"], ready)
        return app

    # The rows of the first run's file, which every later run opens.
    def rows(self, app):
        con = app.db_read_only()
        try:
            return {i: (net, json.loads(p)["netPnl"], json.loads(p)["netR"], at) for i, net, p, at in
                    con.execute("SELECT id, net_pnl, payload, updated_at FROM trades").fetchall()}
        finally:
            con.close()

    def test_a_start_stores_the_corrected_net_results_once(self):
        first = self.start()
        self.addCleanup(shutil.rmtree, first.tmp, True)
        journal = [{"id": i, "accountId": "acc-1", "symbol": "EURUSD", "type": "Buy",
                    "entryTime": "2024-03-01T10:00", "exitTime": "2024-03-01T11:00", "profit": profit,
                    "commission": commission, "swap": swap, "riskAmount": 10, "modelVersion": 3,
                    "timeZone": "UTC", "grossPnl": profit, "netPnl": old, "grossR": profit / 10, "netR": old / 10}
                   for i, profit, commission, swap, old, _ in self.OLD]
        self.assertEqual(first.invoke("qiron_trades_replace_all", {"json": json.dumps(journal)}), 3)
        self.assertEqual({i: r[0] for i, r in self.rows(first).items()}, {i: old for i, _, _, _, old, _ in self.OLD})
        first.stop()

        second = self.start(first)
        repaired = self.rows(first)
        for i, _, _, _, _, net in self.OLD:
            table, stored, net_r, _ = repaired[i]
            self.assertAlmostEqual(table, net, places=9, msg=i)
            self.assertEqual(table, stored, i + ": the table's copy is the stored figure")
            self.assertAlmostEqual(net_r, net / 10, places=9, msg=i)
        shown = second.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.loadKey('trades').then((t) => done(t.map((x) => [x.id, x.netPnl])));")
        self.assertEqual(dict(shown), {i: r[1] for i, r in repaired.items()})
        second.stop()

        third = self.start(first)
        self.assertEqual(self.rows(first), repaired, "the third start stored nothing")
        third.stop()


if __name__ == "__main__":
    unittest.main()
