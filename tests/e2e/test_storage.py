"""The storage layer of the page over the real native store in the real window.

Run through tests/e2e/run.sh (Xvfb, WebKitWebDriver, the built binary).
"""

import json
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
        self.assertEqual(len(value[0]["data"]["keys"]["trades"]), 4)


if __name__ == "__main__":
    unittest.main()
