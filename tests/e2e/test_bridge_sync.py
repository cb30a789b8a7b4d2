"""The MetaTrader bridge end to end: the test advisor writes the real inbox
($APPDATA/MetaQuotes/Terminal/Common/Files/QIRON) of the real app, and the
page's bridge watch brings what the terminal did into the SQLite file.

One run of the app serves every phase, in order: a stopped advisor, then
live advisors for an account whose Bridge sync is on and one whose switch is
off, then journal answers edited between cycles, then the gates closing again.

Run through tests/e2e/run.sh (Xvfb, WebKitWebDriver, the built binary, node).
"""

import json
import os
import shutil
import sqlite3
import subprocess
import time
import unittest

import harness

ADVISOR = harness.REPO / "tests" / "advisor" / "advisor.js"
WATCH_S = 15.0
BOOT_S = 3.0
SLACK_S = 4.0   # one cycle's own work on top of the watch period
POSITION = "880001"
SECOND = "880002"
THIRD = "880003"
FOURTH = "880004"
FIFTH = "880005"
ON, OFF, STOPPED = "1001", "2002", "3003"

RECORD_EVENTS = """
window.__bridgeEvents = [];
window.addEventListener('qiron-mt-ea-sync', (e) => window.__bridgeEvents.push(e.detail));
return true;
"""

# What the shell does at start-up: accounts and trades through the services
# into the store.
HYDRATE = """
await window.storage.ready();
const S = window.QironServices;
window.QironStore.hydrate({accounts: await S.accounts.list(), trades: await S.trades.list('all')});
return window.QironStore.getState().ready;
"""

# What settings do when the trader adds accounts or flips their switch:
# normalise the records and save the whole list through the store.
SAVE_ACCOUNTS = """
const list = args.map((a) => window.normalizeAccount(a));
await window.QironStore.saveAccounts(list);
return window.QironStore.getAccounts().map((a) => [a.id, a.accountNumber, a.mtBridgeSyncEnabled]);
"""

# What the trades page does when the trader answers journal questions: edit
# the trade and save the whole list through the store.
EDIT_TRADE = """
const [id, fields] = args;
const list = window.QironStore.getTrades('all');
const at = list.findIndex((t) => t.id === id);
if (at < 0) throw new Error('no trade ' + id);
list[at] = Object.assign({}, list[at], fields);
await window.QironStore.replaceAllTrades(list);
return list.length;
"""

# One automatic cycle now rather than at the next watch tick; null while the
# watch's own cycle runs, so it is asked again until it answers.
CYCLE = """
for (let i = 0; i < 200; i++) {
  const r = await window.QironMtEaSync.runAutoCycle();
  if (r !== null) return {added: r.added, unchanged: !!r.unchanged, mtClosed: !!r.mtClosed,
                          updated: Array.isArray(r.updates) ? r.updates.length : 0};
  await new Promise((res) => setTimeout(res, 100));
}
throw new Error('no cycle could start');
"""


def account(id_, number, on):
    return {"id": id_, "name": f"Account {number}", "accountNumber": number, "broker": "Demo-Server",
            "mtBridgeSyncEnabled": on}


class BridgeSyncInWindow(harness.PageChecks, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.node = shutil.which("node")
        if not cls.node:
            raise unittest.SkipTest("node is missing")
        cls.procs = []
        cls.app = harness.App().start()
        cls.app.wait_loaded()
        cls.files = cls.app.appdata / "MetaQuotes" / "Terminal" / "Common" / "Files"
        cls.files.mkdir(parents=True)
        assert cls.app.execute(RECORD_EVENTS) is True

    @classmethod
    def tearDownClass(cls):
        for p in cls.procs:
            cls.stop_proc(p)
        cls.app.stop()

    # -- helpers ----------------------------------------------------------------
    @staticmethod
    def stop_proc(p):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def scenario(self, login, stop_after_ms=0):
        """The advisor's scripted position: opened, partly closed, closed.
        Returns once every file is written; the heartbeat goes on (or stops)."""
        cmd = [self.node, str(ADVISOR), str(self.files), "scenario", "MT5", login, "--step-ms", "1500"]
        if stop_after_ms:
            cmd += ["--stop-after-ms", str(stop_after_ms)]
        p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.procs.append(p)
        return p

    def wait_written(self, p, timeout=20):
        if harness.wait_line(p, "scenario written", timeout):
            return time.monotonic()
        self.fail(f"advisor did not finish its scenario: rc={p.poll()} {p.stderr.read() if p.poll() is not None else ''}")

    def advisor(self, script):
        """One-off writes through the test advisor module (`a` is an Advisor)."""
        src = (f"const {{Advisor, deal, mtTime}} = require({json.dumps(str(ADVISOR))});"
               f"const a = new Advisor({json.dumps(str(self.files))}); {script}; a.close();")
        subprocess.run([self.node, "-e", src], check=True, timeout=30)

    def rows(self):
        con = sqlite3.connect(f"file:{self.app.db_path}?mode=ro", uri=True, timeout=10)
        try:
            out = con.execute("SELECT id, account_id, net_pnl, payload FROM trades ORDER BY id").fetchall()
        finally:
            con.close()
        return {r[0]: dict(json.loads(r[3]), _account=r[1], _net=r[2]) for r in out}

    def wait_rows(self, check, timeout, what):
        deadline = time.monotonic() + timeout
        rows = {}
        while time.monotonic() < deadline:
            rows = self.rows()
            if check(rows):
                return rows, time.monotonic()
            time.sleep(0.25)
        self.fail(f"{what} not in the SQLite file within {timeout:.0f} s: {json.dumps(rows)[:3000]}\n"
                  f"events {self.app.execute('return window.__bridgeEvents;')}")

    def events(self):
        return self.app.execute("return window.__bridgeEvents;")

    def trade_id(self, login, position):
        return f"mt-ea-MT5-{login}-p-{position}"

    def open_line(self, login, position, **extra):
        rec = {"account": login, "platform": "MT5", "server": "Demo-Server", "mode": "demo",
               "ticket": int(position), "position": int(position), "status": "open", "symbol": "GBPUSD",
               "type": "sell", "volume": 0.3, "entryTime": harness.mt_time(time.time() - 60), "entryPrice": 1.27,
               "sl": 1.275, "tp": 1.26, "profit": -1.2, "orderType": "market", "slInitial": 1}
        rec.update(extra)
        return rec

    def closing_deal(self, login, position, ticket, **extra):
        rec = {"account": login, "platform": "MT5", "server": "Demo-Server", "mode": "demo", "ticket": ticket,
               "position": int(position), "symbol": "GBPUSD", "type": "sell", "volume": 0.3,
               "entryTime": harness.mt_time(time.time() - 60), "exitTime": harness.mt_time(time.time()), "entryPrice": 1.27,
               "exitPrice": 1.265, "sl": 1.275, "tp": 1.26, "profit": 15, "commission": -0.9, "swap": 0}
        rec.update(extra)
        return rec

    # -- the whole story, phase by phase ------------------------------------------
    def test_bridge_sync_in_the_real_window(self):
        app = self.app
        self.assertIs(self.page(HYDRATE), True)
        dcl_ms = app.execute("return performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd;")

        # Phase 1: the advisor of an enabled login stops; its heartbeat says so.
        stopped = self.scenario(STOPPED, stop_after_ms=1)
        self.wait_written(stopped)
        stopped.wait(10)
        got = self.page(SAVE_ACCOUNTS, account("acc-1001", ON, True), account("acc-2002", OFF, False),
                        account("acc-3003", STOPPED, True))
        self.assertEqual(got, [["acc-1001", ON, True], ["acc-2002", OFF, False], ["acc-3003", STOPPED, True]])
        con = sqlite3.connect(f"file:{app.db_path}?mode=ro", uri=True, timeout=10)
        stored = json.loads(con.execute("SELECT value FROM kv WHERE key = 'accounts'").fetchone()[0])
        con.close()
        self.assertEqual([(a["id"], a["mtBridgeSyncEnabled"]) for a in stored],
                         [("acc-1001", True), ("acc-2002", False), ("acc-3003", True)])
        # Let the first watch tick (3 s boot + 15 s after the page loaded) pass.
        first_tick_ms = dcl_ms + (BOOT_S + WATCH_S + 1.5) * 1000
        while app.execute("return performance.now();") < first_tick_ms:
            time.sleep(0.25)
        self.assertEqual(self.rows(), {}, "a stopped heartbeat brought trades")
        self.assertEqual(self.events(), [], "a watch tick started a cycle without a live heartbeat")

        # Phase 2: live advisors for the enabled login and for the switched-off one.
        live_on = self.scenario(ON)
        live_off = self.scenario(OFF)
        written = max(self.wait_written(live_on), self.wait_written(live_off))
        pid = self.trade_id(ON, POSITION)

        def arrived(rows):
            t = rows.get(pid)
            return bool(t and t.get("status") == "closed" and t.get("dealCount") == 2 and t.get("exitImage"))

        rows, at = self.wait_rows(arrived, WATCH_S + SLACK_S, "the closed position of the enabled login")
        self.assertLessEqual(at - written, WATCH_S + SLACK_S)
        self.assertEqual(list(rows), [pid], "only the enabled login's one position is in the journal")
        t = rows[pid]
        want = {"_account": "acc-1001", "accountId": "acc-1001", "source": "mt-ea", "status": "closed",
                "position": POSITION, "ticket": "990002", "volume": "1", "exitPrice": "1.1005", "profit": "50",
                "commission": -2, "swap": 0, "netPnl": 48, "_net": 48.0, "dealCount": 2,
                "dealTickets": ["990001", "990002"], "mtLogin": ON, "mtPlatform": "MT5", "symbol": "EURUSD",
                "type": "Buy", "entryPrice": "1.1", "sl": "1.095", "tp": "1.11", "modelVersion": 3}
        for k, v in want.items():
            self.assertEqual(t.get(k), v, f"{k} of {json.dumps(t)[:2000]}")
        for k in ("entryImage", "exitImage"):
            self.assertTrue(str(t.get(k, "")).startswith("data:image/png;base64,"), f"{k}: {str(t.get(k))[:60]}")
        self.assertTrue(t["exitTime"] >= t["entryTime"], t)
        bad = [e for e in self.events() if not e.get("ok")]
        self.assertEqual(bad, [], "a cycle failed")

        # Phase 3: journal answers edited between cycles survive them.
        self.assertEqual(self.page(EDIT_TRADE, pid, {"setup": "breakout", "grade": "A", "notes": "held to target"}), 1)
        self.advisor(f"a.screenshot({SECOND}, 1); a.writeOpen('MT5', '{ON}', [{json.dumps(self.open_line(ON, SECOND))}])")
        sid = self.trade_id(ON, SECOND)
        self.page(CYCLE)
        rows, _ = self.wait_rows(lambda r: sid in r, WATCH_S + SLACK_S, "the newly opened position")
        self.assertEqual(rows[sid]["status"], "open")
        self.assertEqual(rows[sid]["type"], "Sell")
        self.assertEqual(rows[pid]["setup"], "breakout")
        self.assertEqual(self.page(EDIT_TRADE, sid, {"setup": "pullback", "mistakes": ["late entry"]}), 2)
        self.advisor(f"a.appendDeal('MT5', '{ON}', {json.dumps(self.closing_deal(ON, SECOND, 990011))});"
                     f"a.writeOpen('MT5', '{ON}', []); a.screenshot({SECOND}, 2)")
        self.page(CYCLE)
        rows, _ = self.wait_rows(lambda r: r.get(sid, {}).get("status") == "closed" and r[sid].get("exitImage"),
                                 WATCH_S + SLACK_S, "the closing of the open position")
        self.assertEqual(sorted(rows), [pid, sid], "the closed position stays one row")
        s = rows[sid]
        for k, v in {"setup": "pullback", "mistakes": ["late entry"], "exitPrice": "1.265", "profit": "15",
                     "commission": -0.9, "ticket": "990011", "_account": "acc-1001"}.items():
            self.assertEqual(s.get(k), v, f"{k} of {json.dumps(s)[:2000]}")
        self.assertTrue(s["entryImage"].startswith("data:image/png"), "the entry picture was kept")
        for k, v in {"setup": "breakout", "grade": "A", "notes": "held to target", "dealCount": 2}.items():
            self.assertEqual(rows[pid].get(k), v, f"{k} of the first trade after later cycles")

        # Phase 4: each gate closed in turn keeps a fresh deal out; opened again, it comes in.
        # Each case also writes a deal, so the cycle reads every file afresh
        # rather than stopping at an unchanged inbox.
        tid, vid = self.trade_id(ON, THIRD), self.trade_id(ON, FIFTH)
        accounts_on = [account("acc-1001", ON, True), account("acc-2002", OFF, False),
                       account("acc-3003", STOPPED, True)]
        accounts_off = [account("acc-1001", ON, False)] + accounts_on[1:]

        def append(position, ticket, **extra):
            self.advisor(f"a.appendDeal('MT5', '{ON}', {json.dumps(self.closing_deal(ON, position, ticket, **extra))})")

        before = self.rows()
        cases = [
            ("the account's switch off, its heartbeat live",
             lambda: (self.page(SAVE_ACCOUNTS, *accounts_off), append(THIRD, 990021, profit=-7)),
             {"added": 0, "unchanged": False, "mtClosed": False}),
            ("switch on, the login's heartbeat stopped, another login live",
             lambda: (self.stop_proc(live_on), self.advisor(f"a.stopHeartbeat('MT5', '{ON}')"),
                      self.page(SAVE_ACCOUNTS, *accounts_on), append(FIFTH, 990041)),
             {"added": 0, "unchanged": False, "mtClosed": False}),
            ("no live heartbeat at all",
             lambda: (self.stop_proc(live_off), self.advisor(f"a.stopHeartbeat('MT5', '{OFF}')")),
             {"added": 0, "mtClosed": True}),
        ]
        for name, close_gate, want in cases:
            close_gate()
            r = self.page(CYCLE)
            for k, v in want.items():
                self.assertEqual(r[k], v, f"{name}: {k} of {r}")
            self.assertEqual(self.rows(), before, f"{name}: the journal changed")
        # Both gates open again (heartbeat live, switch on): the waiting deal and
        # a new one arrive on the watch's own tick, with the answers kept.
        relive = subprocess.Popen([self.node, "-e",
                                   f"const {{Advisor}} = require({json.dumps(str(ADVISOR))});"
                                   f"new Advisor({json.dumps(str(self.files))}).startHeartbeat('MT5', '{ON}');"])
        self.procs.append(relive)
        fid = self.trade_id(ON, FOURTH)
        self.advisor(f"a.appendDeal('MT5', '{ON}', {json.dumps(self.closing_deal(ON, FOURTH, 990031))})")
        rows, _ = self.wait_rows(lambda r: all(x in r for x in (tid, vid, fid)), WATCH_S + SLACK_S,
                                 "the deals held back by the gates")
        self.assertEqual(sorted(rows), sorted([pid, sid, tid, vid, fid]))
        self.assertEqual(rows[tid]["profit"], "-7")
        self.assertEqual((rows[pid]["setup"], rows[sid]["setup"]), ("breakout", "pullback"))
        self.assertFalse(any(r.get("mtLogin") in (OFF, STOPPED) for r in rows.values()), rows)
        self.assertEqual([e for e in self.events() if not e.get("ok")], [], "a cycle failed")


if __name__ == "__main__":
    unittest.main()
