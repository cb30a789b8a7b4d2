"""The keyboard and the window's title in the real window, with real key
events (WebDriver key actions): focus after the actions that disable their
own control or close the menu they came from, the import menu's keys, Enter
in the import account dialog, and the title in both languages, read from the
X window. Then the auto-sync dialog's Save on a read-only journal, which
says what it could not store. The screens are kept under
<build>/e2e-screenshots/.

Run through tests/e2e/run.sh (Xvfb, WebKitWebDriver, the built binary).
"""

import unittest

import harness

TITLES = {"fa": "قیرون — برنامه\u200cریزی · اجرا · بهبود", "en": "QIRON — Plan · Execute · Improve"}

# What has focus, and whether it shows its ring: "name ring" or "name".
FOCUS = """
const el = document.activeElement;
if (!el || el === document.body || el === document.documentElement) return 'body';
const name = el.getAttribute('data-testid') || (el.classList.contains('qt-import-button') ? 'import'
  : el.getAttribute('role') === 'menuitem' ? 'item:' + [...el.parentNode.children].indexOf(el) : el.textContent.trim());
const ring = el.hasAttribute('data-q-focus-ring') || el.matches(':focus-visible');
return name + (ring ? ' ring' : '');
"""

FOCUS_ON = "document.querySelector(arguments[0]).focus(); return document.activeElement === document.querySelector(arguments[0]);"


class KeyboardInWindow(harness.PageChecks, unittest.TestCase):
    poll_interval = 0.1

    def setUp(self):
        self.app = harness.App().start()
        self.addCleanup(self.app.stop)
        self.app.wait_loaded()
        self.app.wait_element(css=".qt-page", timeout=20)

    def focus(self, css):
        """Puts focus on the control, as Tab would, without a key."""
        self.assertTrue(self.app.execute(FOCUS_ON, css), css)

    def focus_is(self, want, what, timeout=10):
        """want: "name ring", or "name" for focus whether or not it shows a ring."""
        ok = (lambda got: got == want) if want.endswith(" ring") else (lambda got: got.split(" ")[0] == want)
        self.poll(lambda: (lambda got: got if ok(got) else None)(self.app.execute(FOCUS)), timeout, f"focus {want!r} {what}")

    def title_is(self, lang):
        self.poll(lambda: (self.app.x_window() or {}).get("title") == TITLES[lang], 15, f"the {lang} window title")

    def switch_language(self, name, lang):
        self.app.click_button(name)
        self.app.wait_across_reload("return document.readyState === 'complete' && !!document.querySelector('.qt-page') && "
                                    "document.querySelector('.qa-shell').getAttribute('lang') === arguments[0];", 20, lang)

    def test_focus_stays_with_the_keyboard_and_the_title_follows_the_language(self):
        app = self.app
        self.title_is("fa")

        # The account sync disables its button while it works.
        app.click_button("تنظیمات", within="//nav")
        app.wait_element(css=".qs-accounts-panel [role=switch]")
        self.focus("[data-testid='qs-sync-accounts']")
        app.press("Enter")
        self.wait_message(".qs-accounts-message")
        self.focus_is("qs-sync-accounts ring", "after the account sync")
        app.save_screenshot("fa-focus-sync-accounts")

        # A Bridge switch flipped with Space is busy, so disabled, while it saves.
        switch = ".qs-accounts-panel [role=switch]"
        test_id = app.attribute(app.find(switch), "data-testid")
        before = app.attribute(app.find(switch), "aria-checked")
        self.focus(switch)
        app.press("Space")
        self.poll(lambda: app.attribute(app.find(switch), "aria-checked") != before
                  and app.attribute(app.find(switch), "disabled") is None, 10, "the switch flipped and saved")
        self.focus_is(test_id + " ring", "after the switch saved")
        app.save_screenshot("fa-focus-bridge-switch")
        app.press("Space")
        self.poll(lambda: app.attribute(app.find(switch), "aria-checked") == before
                  and app.attribute(app.find(switch), "disabled") is None, 10, "the switch back")
        self.focus_is(test_id + " ring", "after the switch saved again")

        # The import menu's keys.
        app.click_button("معاملات", within="//nav")
        app.wait_element(css=".qt-import-button")
        self.focus(".qt-import-button")
        app.press("Enter")
        app.wait_element(css=".qt-import-menu")
        self.focus_is("item:0 ring", "on the menu's first item")
        for key, want in [("ArrowDown", "item:1"), ("ArrowDown", "item:0"), ("ArrowUp", "item:1"),
                          ("Home", "item:0"), ("End", "item:1")]:
            app.press(key)
            self.assertEqual(app.execute(FOCUS), want + " ring", key)
        app.save_screenshot("fa-focus-menu-item")
        app.press("Escape")
        self.poll(lambda: not app.find_all(".qt-import-menu"), 5, "Escape closed the menu")
        self.focus_is("import ring", "after Escape")

        # A choice in the menu: the synchronisation disables Import while it runs.
        app.press("Enter")
        app.wait_element(css=".qt-import-menu")
        self.focus_is("item:0 ring", "on the menu's first item")
        app.press("Enter")
        self.wait_message(".qt-banner")
        self.poll(lambda: not app.execute("return document.querySelector('.qt-import-button').disabled;"), 15,
                  "Import enabled again")
        self.focus_is("import ring", "after the synchronisation")
        app.save_screenshot("fa-focus-after-sync")

        # Enter in the import account dialog's list chooses, as its button does.
        self.page("""
            const s = window.QironStore;
            await s.saveAccounts(s.getAccounts().concat([{ id: 'acc-keys', name: 'Keys' }]));""")
        self.focus("[data-testid='qt-import-account-change']")
        app.press("Enter")
        app.wait_element(css=".qt-import-dialog")
        self.focus_is("qt-import-account", "in the import account dialog")
        app.press("End")
        self.poll(lambda: app.execute("return document.querySelector(\"[data-testid='qt-import-account']\").value;")
                  == "acc-keys", 5, "the list at its last account")
        app.press("Enter")
        self.poll(lambda: not app.find_all(".qt-import-dialog"), 5, "Enter chose the account")
        self.assertEqual(self.page_text(".qt-import-account strong"), "Keys")
        self.focus_is("qt-import-account-change ring", "after Enter chose")
        app.save_screenshot("fa-focus-import-account")

        # The title follows the language, both ways.
        self.switch_language("English", "en")
        self.title_is("en")
        app.save_screenshot("en-title")
        self.switch_language("فارسی", "fa")
        self.title_is("fa")

    def wait_message(self, css):
        self.poll(lambda: self.app.find_all(css), 15, f"the message {css}")


class AutoSyncOnAReadOnlyJournal(harness.PageChecks, unittest.TestCase):
    """The auto-sync dialog's Save on a journal that cannot be written."""

    TX = {
        "fa": {"import": "ایمپورت", "autosync": "تنظیمات همگام‌سازی خودکار (حساب + بازه)", "save": "ذخیره",
               "first": "تنظیمات همگام‌سازی خودکار ذخیره نشد و چیزی تغییر نکرد. همگام‌سازی خودکار مثل قبل خاموش می‌ماند."},
        "en": {"import": "Import", "autosync": "Auto-sync settings (account + interval)", "save": "Save",
               "first": "The auto-sync settings could not be saved, so nothing was changed. Auto-sync stays off, as before."},
    }

    def setUp(self):
        def first_run(app, folder):
            self.folder = folder
            app.wait_element(css=".qt-page", timeout=20)
            self.poll(lambda: self.db_path().exists(), 10, "the journal file")
        harness.read_only_journal(self, first_run)
        self.app = None
        self.addCleanup(lambda: self.app and self.app.stop())

    def db_path(self):
        return self.folder / "QIRON" / "qiron-data.sqlite3"

    def test_save_says_what_it_could_not_store(self):
        app = self.app = harness.App(env={"APPDATA": str(self.folder)}).start()
        app.wait_loaded()
        self.assertIn("read-only", app.log())
        for lang in ("fa", "en"):
            tx = self.TX[lang]
            app.reload_in(lang, ".qt-page")
            app.click_button(tx["import"])
            app.click_button(tx["autosync"], within="//*[contains(@class,'qt-import-menu')]")
            app.wait_element(css=".qt-autosync-dialog")
            enabled = app.find("[data-testid='qt-autosync-enabled']")
            self.assertFalse(app.execute("return arguments[0].checked;", {harness.ELEMENT_KEY: enabled}))
            app.click(enabled)
            app.wait_for("return !document.querySelector(\"[data-testid='qt-autosync-save']\").disabled;", 5)
            app.click(app.find("[data-testid='qt-autosync-save']"))
            self.poll(lambda: app.execute("return !document.querySelector('.qt-autosync-dialog') && "
                                          "!!document.querySelector('.qt-banner');"), 15, "the dialog closed with its banner")
            app.save_screenshot(f"{lang}-autosync-read-only")
            # As written: the engine's innerText joins a line break before an island.
            lines = app.execute("return document.querySelector('.qt-banner .q-banner__text').textContent;").split("\n")
            self.assertEqual(lines[0].replace(harness.ZWNJ, ""), tx["first"].replace(harness.ZWNJ, ""), lang)
            self.assertIn("readonly", lines[-1], lines)
            self.assertEqual(len(lines), 2, lines)
            self.assertEqual(app.attribute(app.find(".qt-banner"), "data-type"), "error")
            self.assertIs(app.execute("return window.QironMtEaSync.isAutoSyncRunning();"), False)
            self.assertIsNone(harness.stored_value(self.db_path(), "appPrefs", immutable=True), "nothing stored")


if __name__ == "__main__":
    unittest.main()
