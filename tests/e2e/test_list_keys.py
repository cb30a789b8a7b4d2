"""The whole trade list by keyboard in the real window, with real key events
(WebDriver key actions): Tab from the Import button reaches the list's scroll
box, which shows its ring and carries the list's name; End, Home, Page Down
and Page Up, the arrows bring every one of 60 trades into view, its row
rendered as the box scrolls; Tab from the open import menu goes on to the
list. In Persian (right to left) and in English. The screens are kept under
<build>/e2e-screenshots/.

Run through tests/e2e/run.sh (Xvfb, WebKitWebDriver, the built binary).
"""

import unittest

import harness

COUNT = 60
NAMES = {"fa": "معاملات", "en": "Trades"}

# 60 closed trades an hour apart; the list shows the newest first, so k59
# heads it and k00 ends it.
SEED = """
const list = [];
for (let i = 0; i < args[0]; i++) {
  const at = Date.UTC(2024, 0, 1) + i * 3600e3;
  list.push({ id: 'k' + String(i).padStart(2, '0'), accountId: 'acc-keys', symbol: 'EURUSD', type: 'Buy', volume: '0.1',
    entryTime: new Date(at).toISOString(), exitTime: new Date(at + 600e3).toISOString(), status: 'closed', profit: i,
    commission: 0, swap: 0, modelVersion: 3 });
}
await window.QironStore.replaceAllTrades(list);
"""
FIRST, LAST = f"k{COUNT - 1:02d}", "k00"
ROW = 40  # the list's row height in pixels

# Where the list's box stands: its scroll position, the most it scrolls, its
# height, and whether the row of trade arguments[0] is rendered whole inside
# its visible rect (null: not rendered).
BOX = """
const box = document.querySelector('.qt-scroll');
const row = box.querySelector('.qt-row[data-id="' + arguments[0] + '"]');
const b = box.getBoundingClientRect();
const r = row && row.getBoundingClientRect();
return { top: box.scrollTop, max: box.scrollHeight - box.clientHeight, height: box.clientHeight,
         shown: r ? r.top >= b.top - 0.5 && r.bottom <= b.bottom + 0.5 : null };
"""

# What has focus: "list" for the list's box, "import" for the Import button,
# else its class; and whether it shows its ring, as the engine draws it.
FOCUS = """
const el = document.activeElement;
const style = getComputedStyle(el);
return { name: el.classList.contains('qt-scroll') ? 'list' : el.classList.contains('qt-import-button') ? 'import' : el.className,
         ring: el.matches(':focus-visible, [data-q-focus-ring]') && style.outlineStyle === 'solid' && style.outlineWidth === '2px' };
"""


class TradeListByKeyboard(harness.PageChecks, unittest.TestCase):

    def setUp(self):
        self.app = harness.App().start()
        self.addCleanup(self.app.stop)
        self.app.wait_loaded()
        self.app.wait_element(css=".qt-page", timeout=20)
        self.page(SEED, COUNT)

    def box(self, trade):
        return self.app.execute(BOX, trade)

    def settled(self, trade):
        """The box once its scrolling (which the engine animates) has come to rest."""
        last = [None]

        def still():
            now = self.box(trade)
            same = now == last[0]
            last[0] = now
            return now if same else None
        return self.poll(still, 10, "the list at rest")

    def focus_is(self, name, what):
        got = self.poll(lambda: (lambda f: f if f["name"] == name else None)(self.app.execute(FOCUS)), 10,
                        f"focus on {name} {what}")
        self.assertTrue(got["ring"], f"{name} shows its ring {what}")

    def test_every_trade_comes_into_view_by_keys_alone(self):
        app = self.app
        for lang in ("fa", "en"):
            app.reload_in(lang, ".qt-scroll")
            app.wait_for("return document.querySelector(\"[data-testid='qt-count']\").getAttribute('data-count') === arguments[0];",
                         10, 0.05, str(COUNT))
            self.assertIsNone(self.box(LAST)["shown"], f"the last trade's row is not rendered at first ({lang})")

            # Focus on Import as Tab would put it there, then the keys alone.
            app.execute("document.querySelector('.qt-import-button').focus();")
            app.press("Tab")
            self.focus_is("list", f"after Tab from Import ({lang})")
            box = app.find(".qt-scroll")
            self.assertEqual([app.wd.s("GET", f"/element/{box}/computedlabel"), app.wd.s("GET", f"/element/{box}/computedrole")],
                             [NAMES[lang], "rowgroup"], lang)
            app.save_screenshot(f"{lang}-list-focus")

            at = self.settled(FIRST)
            self.assertEqual([at["top"], at["shown"]], [0, True], lang)
            self.assertGreater(at["max"], at["height"], f"the list is longer than its box ({lang})")
            for key, trade, check in [
                ("End", LAST, lambda b: b["top"] == b["max"]),
                ("Home", FIRST, lambda b: b["top"] == 0),
                # A page, not a line: more than half the box, never past it.
                ("PageDown", None, lambda b: b["height"] / 2 < b["top"] <= b["height"]),
                ("PageUp", FIRST, lambda b: b["top"] == 0),
                ("ArrowDown", None, lambda b: 0 < b["top"] < b["height"] / 2),
                ("ArrowUp", FIRST, lambda b: b["top"] == 0),
            ]:
                app.press(key)
                if trade is None:
                    # The first row the box now shows whole (the one under its top edge may be cut).
                    trade = f"k{COUNT - 1 - (int(self.settled(FIRST)['top'] // ROW) + 1):02d}"
                at = self.poll(lambda: (lambda b: b if check(b) and b["shown"] else None)(self.settled(trade)), 10,
                               f"{key}: the list moved and the row of {trade} in view ({lang})")
                if key == "End":
                    app.save_screenshot(f"{lang}-list-end")
                self.focus_is("list", f"after {key} ({lang})")

            # Back to Import, and from its open menu on to the list.
            app.press("Shift+Tab")
            self.focus_is("import", f"after Shift+Tab from the list ({lang})")
            app.press("Enter")
            app.wait_element(css=".qt-import-menu")
            app.press("Tab")
            self.poll(lambda: not app.find_all(".qt-import-menu"), 5, f"Tab closed the menu ({lang})")
            self.focus_is("list", f"after Tab from the open menu ({lang})")


if __name__ == "__main__":
    unittest.main()
