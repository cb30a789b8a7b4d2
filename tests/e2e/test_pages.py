"""The shell, the trades page and the settings page in the real window,
driven by clicks as a trader would, with the test advisor writing a live
inbox and a process named terminal64.exe standing in for the terminal.

One run of the app per language: Persian (the default), then English chosen
through the shell's language switch. Each run goes through the same story:
the account sync (terminal stopped, then running), one account's Bridge
sync switched on and its trades arriving on their own, the manual sync from
the import menu, the auto-sync dialog, a symbol import from a deflated ZIP
and a broken ZIP. Every step that must be stored is read back from the
SQLite file. The screens are kept under <build>/e2e-screenshots/.

Run through tests/e2e/run.sh (Xvfb, WebKitWebDriver, the built binary, node).
"""

import json
import os
import re
import shutil
import sqlite3
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import harness
import zip_writer

ADVISOR = harness.REPO / "tests" / "advisor" / "advisor.js"
WATCH_S = 15.0
SLACK_S = 8.0
LOGINS = {"fa": ("51001", "52002"), "en": ("61001", "62002")}
FIRST_POSITION = "880001"
NEW_POSITION = "880009"

T = {
    "fa": {
        "settings": "تنظیمات", "symbols_title": "نمادها", "trades": "معاملات", "sync_accounts": "همگام‌سازی حساب‌ها با متاتریدر",
        "not_running": "متاتریدر در حال اجرا نیست.", "synced": "حساب‌ها با متاتریدر همگام شدند. جدید: 2",
        "import": "ایمپورت", "bridge_sync": "همگام‌سازی از متاتریدر (Bridge EA)",
        "autosync": "تنظیمات همگام‌سازی خودکار (حساب + بازه)", "save": "ذخیره",
        "added": r"Bridge متاتریدر: (\d+) معامله اضافه شد\. تکراری: (\d+)\.",
        "auto_on": "همگام‌سازی خودکار روشن", "auto_off": "همگام‌سازی خودکار خاموش شد.",
        "import_symbols": "ایمپورت از متاتریدر", "ok": "باشه",
        "import_ok": "ایمپورت با موفقیت انجام شد", "import_failed": "خطا در ایمپورت",
        "switch": "همگام‌سازی Bridge: ",
        "blocked": "برای روشن کردن همگام‌سازی خودکار، یک حساب مقصد انتخاب کنید.",
        "arrow": "همگام‌سازی خودکار روشن ← حساب «{name}» هر 2 دقیقه.",
    },
    "en": {
        "settings": "Settings", "symbols_title": "Symbols", "trades": "Trades", "sync_accounts": "Sync accounts with MetaTrader",
        "not_running": "MetaTrader is not running.", "synced": "Accounts synced with MetaTrader. New: 2",
        "import": "Import", "bridge_sync": "Sync from MetaTrader (Bridge EA)",
        "autosync": "Auto-sync settings (account + interval)", "save": "Save",
        "added": r"MT Bridge: added (\d+) trade\(s\)\. Skipped (\d+) duplicate\(s\)\.",
        "auto_on": "Auto-sync ON", "auto_off": "Auto-sync OFF.",
        "import_symbols": "Import from MetaTrader", "ok": "OK",
        "import_ok": "Import successful", "import_failed": "Import failed",
        "switch": "Bridge sync: ",
        "blocked": "Choose a target account to switch on automatic sync.",
        "arrow": "Auto-sync ON → account «{name}» every 2 min.",
    },
}

# Persian texts as each screen shows them, non-joiners and all (the lookups
# above fold them away, so a text that lost its non-joiners would pass there).
Z = harness.ZWNJ
SPELT_FA = {
    "trades-menu": (".qt-import-menu", [f"همگام{Z}سازی از متاتریدر (Bridge EA)",
                                        f"تنظیمات همگام{Z}سازی خودکار (حساب + بازه)"]),
    "autosync-dialog": (".qt-autosync-dialog", [f"همگام{Z}سازی خودکار متاتریدر",
                                                f"مشخص کنید معاملات بسته{Z}شده از فایل Bridge در کدام حساب قیرون ثبت شوند.",
                                                f"فعال{Z}سازی همگام{Z}سازی خودکار"]),
    "symbols-imported": (".q-modal", [f"افزوده{Z}شده: 2 · به{Z}روزرسانی{Z}شده: 0"]),
}

SYMBOLS = json.dumps({"ConfigSymbols": [
    {"Symbol": "QIRUSD", "Description": "Test pair", "Path": "Forex\\Test\\QIRUSD", "ContractSize": 100000,
     "TickSize": 0.00001, "TickValue": 1, "Digits": 5, "CurrencyProfit": "USD"},
    {"Symbol": "QIRXAU", "Description": "Test metal", "Path": "Metals\\QIRXAU", "ContractSize": 100,
     "TickSize": 0.01, "TickValue": 1, "Digits": 2, "CurrencyProfit": "USD"},
]})

# Records the bridge's cycles and the intervals the page starts and stops,
# so the auto-sync dialog's effect on the timer can be seen from outside.
RECORD = """
window.__cycles = [];
window.addEventListener('qiron-mt-ea-sync', (e) => window.__cycles.push(performance.now()));
if (!window.__timers) {
  window.__timers = {};
  const set = window.setInterval.bind(window), clear = window.clearInterval.bind(window);
  window.setInterval = function (fn, ms, ...rest) {
    const id = set(fn, ms, ...rest);
    window.__timers[id] = {ms: ms, live: true};
    return id;
  };
  window.clearInterval = function (id) {
    if (window.__timers[id]) window.__timers[id].live = false;
    return clear(id);
  };
}
return true;
"""

LIVE_INTERVALS = "return Object.values(window.__timers || {}).filter((t) => t.live).map((t) => t.ms);"

# What has focus: the dialog's field or action by its test id or class.
FOCUS = """
const el = document.activeElement;
if (!el || el === document.body) return 'body';
const inDialog = !!el.closest('.q-modal');
const name = el.getAttribute('data-testid') || (el.classList.contains('q-modal__close') ? 'close'
  : el.classList.contains('qt-import-button') ? 'import' : el.textContent.trim());
return (inDialog ? 'dialog:' : 'page:') + name;
"""

# For each numeric column of the symbol table: the edge its header's text
# and its first value's text sit on (left, right), from the laid-out text.
NUMERIC_EDGES = """
const edges = (el) => {
  const r = document.createRange(); r.selectNodeContents(el); const b = r.getBoundingClientRect();
  const c = el.getBoundingClientRect(); const cs = getComputedStyle(el);
  return [Math.round(b.left - c.left - parseFloat(cs.paddingLeft)), Math.round(c.right - parseFloat(cs.paddingRight) - b.right)];
};
const heads = [...document.querySelectorAll('.qs-sym-row--head .qs-sym-cell')];
const row = document.querySelector('.qs-sym-rows .qs-sym-row');
return heads.map((h, i) => [h.textContent, h.classList.contains('qs-num'), edges(h), edges(row.children[i])])
  .filter((c) => c[1]);
"""


class PagesInWindow(harness.PageChecks, unittest.TestCase):
    poll_interval = 0.2

    @classmethod
    def setUpClass(cls):
        cls.node = shutil.which("node")
        if not cls.node:
            raise unittest.SkipTest("node is missing")
        cls.tmp = Path(tempfile.mkdtemp(prefix="qiron-e2e-pages-"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.procs = []
        self.app = None

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if self.app:
            self.app.stop()

    # -- helpers -----------------------------------------------------------------
    def kv(self, key):
        return harness.stored_value(self.app.db_path, key)

    def trade_rows(self):
        con = sqlite3.connect(f"file:{self.app.db_path}?mode=ro", uri=True, timeout=10)
        try:
            out = con.execute("SELECT id, account_id, payload FROM trades").fetchall()
        except sqlite3.OperationalError:
            out = []
        finally:
            con.close()
        return {r[0]: dict(json.loads(r[2]), _account=r[1]) for r in out}

    def wait_text(self, css, needle, timeout=15):
        plain = needle.replace(harness.ZWNJ, "")
        deadline = time.monotonic() + timeout
        while True:
            got = self.page_text(css)
            if plain in got:
                return got
            if time.monotonic() > deadline:
                self.fail(f"{needle!r} not in {css} within {timeout} s; it reads {got!r}")
            time.sleep(0.1)

    def advisor(self, login):
        p = subprocess.Popen([self.node, str(ADVISOR), str(self.files), "scenario", "MT5", login,
                              "--step-ms", "300"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.procs.append(p)
        return p

    def wait_written(self, p):
        if not harness.wait_line(p, "scenario written"):
            self.fail(f"advisor did not write its scenario: rc={p.poll()}")

    def append_deal(self, login, position, ticket):
        rec = {"account": login, "platform": "MT5", "server": "Demo-Server", "mode": "demo", "ticket": ticket,
               "position": int(position), "symbol": "GBPUSD", "type": "sell", "volume": 0.3,
               "entryTime": harness.mt_time(time.time() - 120), "exitTime": harness.mt_time(time.time() - 5),
               "entryPrice": 1.27, "exitPrice": 1.265, "sl": 1.275, "tp": 1.26, "profit": 15,
               "commission": -0.9, "swap": 0, "slInitial": 1}
        src = (f"const {{Advisor}} = require({json.dumps(str(ADVISOR))});"
               f"const a = new Advisor({json.dumps(str(self.files))});"
               f"a.appendDeal('MT5', '{login}', {json.dumps(rec)}); a.close();")
        subprocess.run([self.node, "-e", src], check=True, timeout=30)

    def terminal_elsewhere(self):
        """True when some other process already carries the terminal's name."""
        for entry in Path("/proc").iterdir():
            try:
                if entry.name.isdigit() and (entry / "comm").read_text().strip() in ("terminal64.exe", "terminal.exe"):
                    return True
            except OSError:
                continue
        return False

    def shot(self, lang, screen):
        self.app.save_screenshot(f"{lang}-{screen}")
        self.check_spelt(lang, screen)

    def check_spelt(self, lang, screen):
        if lang == "fa" and screen in SPELT_FA:
            css, texts = SPELT_FA[screen]
            shown = self.app.execute(
                "return Array.from(document.querySelectorAll(arguments[0])).map((e) => e.innerText).join('\\n');", css)
            for text in texts:
                self.assertIn(text, shown, f"{screen}: {text!r} as spelt")

    def close_alert(self, tx):
        self.app.click_button(tx["ok"], within="//*[contains(@class,'q-modal')]")
        self.poll(lambda: not self.app.find_all(".q-modal"), 5, "the alert closed")

    # -- the story ---------------------------------------------------------------
    def run_story(self, lang):
        tx = T[lang]
        app = self.app = harness.App().start()
        app.wait_loaded()
        self.files = app.appdata / "MetaQuotes" / "Terminal" / "Common" / "Files"
        self.files.mkdir(parents=True)
        app.wait_element(css=".qt-page", timeout=20)
        if lang == "en":
            app.click_button("English")
            app.wait_across_reload("return document.readyState === 'complete' && !!document.querySelector('.qt-page') && "
                                   "document.querySelector('.qa-shell').getAttribute('lang') === 'en';")
        want_dir = "ltr" if lang == "en" else "rtl"
        self.assertEqual(app.execute("return document.querySelector('.qa-shell').getAttribute('dir');"), want_dir)
        self.assertIs(app.execute(RECORD), True)
        self.shot(lang, "shell")

        on_login, off_login = LOGINS[lang]
        live = [self.advisor(on_login), self.advisor(off_login)]
        for p in live:
            self.wait_written(p)

        # The account sync: the terminal stopped, then running.
        app.click_button(tx["settings"], within="//nav")
        app.wait_element(css=".qs-accounts-panel")
        if not self.terminal_elsewhere():
            app.click_button(tx["sync_accounts"])
            self.wait_text(".qs-accounts-panel", tx["not_running"])
            self.assertIsNone(self.kv("accounts"), "a failed account sync wrote accounts")
        terminal = harness.running_terminal(self.tmp, 600)
        self.procs.append(terminal)
        app.wait_for("return !document.querySelector(\"[data-testid='qs-sync-accounts']\").disabled;", 10)
        app.click_button(tx["sync_accounts"])
        self.wait_text(".qs-accounts-panel", tx["synced"])
        stored = self.poll(lambda: self.kv("accounts"), 10, "the accounts in the SQLite file")
        by_number = {a.get("accountNumber"): a for a in stored}
        for login in (on_login, off_login):
            self.assertIn(login, by_number, stored)
            self.assertIs(by_number[login]["mtBridgeSyncEnabled"], False, by_number[login])
        on_id = by_number[on_login]["id"]
        # The shell's account filter offers the new accounts.
        options = app.execute("return Array.from(document.querySelectorAll('.qa-account-filter option'))"
                              ".map((o) => o.value);")
        self.assertIn(on_id, options)
        self.assertIn(by_number[off_login]["id"], options)
        self.shot(lang, "settings-accounts")

        # One switch on: its closed position arrives on its own.
        switch = app.wait_element(css=f"[data-testid='qs-bridge-switch-{on_id}']")
        app.click(switch)
        self.poll(lambda: any(a["id"] == on_id and a["mtBridgeSyncEnabled"] is True for a in self.kv("accounts")),
                  10, "the switch in the SQLite file")
        first = f"mt-ea-MT5-{on_login}-p-{FIRST_POSITION}"
        rows = self.poll(lambda: (lambda r: r if r.get(first, {}).get("status") == "closed" else None)(self.trade_rows()),
                         WATCH_S + SLACK_S, "the enabled login's closed position")
        self.assertEqual(rows[first]["_account"], on_id)
        self.assertFalse(any(t.get("mtLogin") == off_login for t in rows.values()), "the switched-off login came in")
        after_switch = {a["id"]: a for a in self.kv("accounts")}
        for a in stored:
            changed = {k for k in set(a) | set(after_switch[a["id"]]) if a.get(k) != after_switch[a["id"]].get(k)}
            self.assertEqual(changed, {"mtBridgeSyncEnabled"} if a["id"] == on_id else set(), a["id"])

        # The trades page lists it.
        app.click_button(tx["trades"], within="//nav")
        app.wait_element(css=f".qt-row[data-id='{first}']")

        # The manual sync, right after a watch cycle so that the watch does not
        # take the new deal first.
        seen = app.execute("return window.__cycles.length;")
        self.poll(lambda: app.execute("return window.__cycles.length;") > seen, WATCH_S + SLACK_S, "a watch cycle")
        self.append_deal(on_login, NEW_POSITION, 990091)
        app.click_button(tx["import"])
        menu = app.wait_element(css=".qt-import-menu")
        self.shot(lang, "trades-menu")
        app.click_button(tx["bridge_sync"], within="//*[contains(@class,'qt-import-menu')]")
        banner = self.poll(lambda: re.search(tx["added"].replace(harness.ZWNJ, ""), self.page_text(".qt-banner")), 15, "the sync banner")
        self.assertGreaterEqual(int(banner.group(1)), 1, banner.group(0))
        newer = f"mt-ea-MT5-{on_login}-p-{NEW_POSITION}"
        app.wait_element(css=f".qt-row[data-id='{newer}']")
        self.assertIn(newer, self.poll(self.trade_rows, 5, "trades"))
        self.assertIn("q-banner--ok", app.attribute(app.find(".qt-banner"), "class"))
        # The import account dialog from its Change button: Escape closes it
        # and focus goes back to that button.
        app.click(app.find("[data-testid='qt-import-account-change']"))
        app.wait_element(css=".qt-import-dialog")
        self.poll(lambda: app.execute(FOCUS) == "dialog:qt-import-account", 5, "focus in the import account dialog")
        self.shot(lang, "import-account-dialog")
        app.press("Escape")
        self.poll(lambda: not app.find_all(".qt-import-dialog"), 5, "Escape closed the import account dialog")
        self.assertEqual(app.execute(FOCUS), "page:qt-import-account-change")
        app.click_button(tx["import"])
        app.wait_element(css=".qt-import-menu")
        self.shot(lang, "trades-banner-menu")

        # The auto-sync dialog from the keyboard: focus moves in, Tab and
        # Shift+Tab go round inside, Escape closes and hands focus back to the
        # Import button, since the menu entry that opened it is gone.
        prefs_before = self.kv("appPrefs")
        app.click_button(tx["autosync"], within="//*[contains(@class,'qt-import-menu')]")
        app.wait_element(css=".qt-autosync-dialog")
        self.poll(lambda: app.execute(FOCUS) == "dialog:qt-autosync-account", 5, "focus in the dialog's first field")
        for key, where in [("Shift+Tab", "dialog:close"), ("Shift+Tab", "dialog:qt-autosync-save"),
                           ("Tab", "dialog:close"), ("Tab", "dialog:qt-autosync-account"),
                           ("Tab", "dialog:qt-autosync-minutes"), ("Tab", "dialog:qt-autosync-enabled")]:
            app.press(key)
            self.assertEqual(app.execute(FOCUS), where, key)
        app.press("Escape")
        self.poll(lambda: not app.find_all(".qt-autosync-dialog"), 5, "Escape closed the dialog")
        self.assertEqual(app.execute(FOCUS), "page:import")
        self.assertEqual(self.kv("appPrefs"), prefs_before, "Escape saved")

        # Save lands in appPrefs (by Enter in a field) and starts, then stops, the interval.
        app.press("Enter")
        app.wait_element(css=".qt-import-menu")
        app.click_button(tx["autosync"], within="//*[contains(@class,'qt-import-menu')]")
        app.wait_element(css=".qt-autosync-dialog")
        minutes = app.find("[data-testid='qt-autosync-minutes']")
        # Erase what is there and type, as a trader does; a cleared field
        # that loses focus goes back to its interval.
        app.send_keys(minutes, "\ue010" + "\ue003" * 4 + "2")
        self.assertEqual(app.execute("return arguments[0].value;", {harness.ELEMENT_KEY: minutes}), "2")
        account_select = app.find("[data-testid='qt-autosync-account']")
        app.click(account_select)
        app.click(app.find(f"[data-testid='qt-autosync-account'] option[value='{on_id}']"))
        enabled = app.find("[data-testid='qt-autosync-enabled']")
        if not app.execute("return arguments[0].checked;", {harness.ELEMENT_KEY: enabled}):
            app.click(enabled)
        app.wait_for("const s = document.querySelector(\"[data-testid='qt-autosync-account']\");"
                     "const c = document.querySelector(\"[data-testid='qt-autosync-enabled']\");"
                     "return s.value === arguments[0] && c.checked;", 5, 0.05, on_id)
        self.shot(lang, "autosync-dialog")
        name = app.execute("return document.querySelector(\"[data-testid='qt-autosync-account'] option:checked\").textContent;")
        app.click(app.find("[data-testid='qt-autosync-minutes']"))
        app.press("Enter")
        self.wait_text(".qt-banner", tx["arrow"].format(name=name))
        self.assertEqual(app.execute(FOCUS), "page:import", "focus after Enter saved")
        self.shot(lang, "autosync-banner")
        prefs = self.poll(lambda: (lambda p: p if p and p.get("mtEaAutoSync") is True else None)(self.kv("appPrefs")),
                          10, "auto-sync on in appPrefs")
        self.assertEqual((prefs["mtEaAutoSyncMinutes"], prefs["mtEaAutoSyncAccountId"]), (2, on_id), prefs)
        self.poll(lambda: 120000 in app.execute(LIVE_INTERVALS), 5, "the two-minute interval running")
        app.click_button(tx["import"])
        app.click_button(tx["autosync"], within="//*[contains(@class,'qt-import-menu')]")
        app.wait_element(css=".qt-autosync-dialog")
        enabled = app.find("[data-testid='qt-autosync-enabled']")
        self.assertTrue(app.execute("return arguments[0].checked;", {harness.ELEMENT_KEY: enabled}))
        # With the switch on and no account, Save is off, the dialog says why
        # and Enter saves nothing. A save of what the dialog shows would store
        # another account and a new time: the whole record must stay as it is.
        app.click(app.find("[data-testid='qt-autosync-account']"))
        app.click(app.find("[data-testid='qt-autosync-account'] option[value='']"))
        self.wait_text(".qt-autosync-dialog", tx["blocked"], 5)
        self.assertEqual(app.attribute(app.find("[data-testid='qt-autosync-save']"), "disabled"), "true")
        blocked = self.kv("appPrefs")
        app.click(app.find("[data-testid='qt-autosync-minutes']"))
        app.press("Enter")
        self.shot(lang, "autosync-blocked")
        self.assertTrue(app.find_all(".qt-autosync-dialog"), "Enter closed the dialog with Save disabled")
        # A step of the preference queue that changes nothing: it runs after
        # any save the Enter started, so such a save has landed by then.
        self.page("await window.updateAppPrefs(() => null);")
        self.assertEqual(self.kv("appPrefs"), blocked, "Enter saved with Save disabled")
        app.click(app.find("[data-testid='qt-autosync-account']"))
        app.click(app.find(f"[data-testid='qt-autosync-account'] option[value='{on_id}']"))
        app.click(enabled)
        app.click(app.find("[data-testid='qt-autosync-save']"))
        self.wait_text(".qt-banner", tx["auto_off"])
        self.poll(lambda: self.kv("appPrefs").get("mtEaAutoSync") is False, 10, "auto-sync off in appPrefs")
        self.poll(lambda: 120000 not in app.execute(LIVE_INTERVALS), 5, "the interval stopped")

        # The symbol import through the file chooser.
        app.click_button(tx["settings"], within="//nav")
        app.wait_element(css=".qs-symbols-panel .qs-sym-row")
        before = self.poll(lambda: self.kv("symbolDefs"), 10, "the seeded symbols in the SQLite file")
        good = self.tmp / f"{lang}-symbols.zip"
        good.write_bytes(zip_writer.write_zip([("readme.txt", b"Exported.\r\n", "deflated"),
                                               ("symbols.json", SYMBOLS.encode(), "deflated")]))
        file_input = app.find(".qs-symbols-panel input[type=file]")
        app.send_keys(file_input, str(good))
        app.wait_element(css=".qs-alert--success")
        self.assertIn(tx["import_ok"], self.page_text(".q-modal"))
        self.shot(lang, "symbols-imported")
        self.close_alert(tx)
        defs = self.poll(lambda: (lambda d: d if d and len(d) == len(before) + 2 else None)(self.kv("symbolDefs")),
                         10, "the imported symbols in symbolDefs")
        self.assertEqual({"QIRUSD", "QIRXAU"} - {d.get("symbol") for d in defs}, set())
        self.assertEqual(app.execute("return document.querySelector('.qs-symbols-panel .qs-count').innerText.trim();"),
                         str(len(defs)))
        # The table's last rows by keys alone: Tab from the import button
        # reaches the table's scroll box, and End brings its end into view.
        app.execute("document.querySelector('[data-testid=qs-import-symbols]').focus(); return true;")
        app.press("Tab")
        self.assertEqual(app.execute("const a = document.activeElement;"
                                     " return [a.className, a.getAttribute('aria-label'),"
                                     " getComputedStyle(a.parentElement, '::after').borderTopStyle];"),
                         ["qs-sym-scroll", tx["symbols_title"], "solid"])
        app.press("End")
        self.wait_text(".qs-symbols-panel", "QIRXAU")
        app.execute("const s = document.querySelector('.qs-sym-scroll'); s.scrollTop = s.scrollHeight; return true;")
        self.wait_text(".qs-symbols-panel", "QIRXAU")
        # Each numeric header stands on the edge its values stand on: the
        # end of the line (left in Persian, right in English).
        end = 1 if lang == "en" else 0
        columns = app.execute(NUMERIC_EDGES)
        self.assertEqual(len(columns), 4, columns)
        for head, _, head_edges, value_edges in columns:
            self.assertLessEqual(abs(head_edges[end] - value_edges[end]), 1, (head, head_edges, value_edges))
            self.assertLess(head_edges[end], 3, (head, head_edges))
        self.shot(lang, "settings-symbols")

        # A broken ZIP: its error alert, and nothing changes.
        good_bytes = good.read_bytes()
        broken = self.tmp / f"{lang}-broken.zip"
        broken.write_bytes(good_bytes[:len(good_bytes) // 2])
        app.execute("document.querySelector('.qs-symbols-panel input[type=file]').value = ''; return true;")
        app.send_keys(app.find(".qs-symbols-panel input[type=file]"), str(broken))
        app.wait_element(css=".qs-alert--error")
        self.assertIn(tx["import_failed"], self.page_text(".q-modal"))
        self.shot(lang, "symbols-broken")
        self.close_alert(tx)
        self.assertEqual(self.kv("symbolDefs"), defs, "a broken ZIP changed the symbol table")

    def test_persian(self):
        self.run_story("fa")

    def test_english(self):
        self.run_story("en")


if __name__ == "__main__":
    unittest.main()
