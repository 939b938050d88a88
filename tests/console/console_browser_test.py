"""The console in a real browser: headless Chromium driven by Selenium
against a real `kjobs serve` on loopback and a real SQLite profile. Takes
the screenshots of the dashboard, the calendar and an event page into
KJOBS_SCREENSHOTS (default: the current folder)."""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.common.exceptions import NoSuchElementException, StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

from console_fixture import KJOBS, Console, WAIT_SECONDS, wait_until

SHOTS = os.environ.get("KJOBS_SCREENSHOTS", os.getcwd())


def browser(tmp):
    # Chromium and its driver put their profile and singleton folders in
    # TMPDIR: keep them in a folder of the test's (short: the singleton's
    # socket path must fit a unix socket address), which it removes.
    env = dict(os.environ)
    env["TMPDIR"] = tmp
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1400,1000", "--no-first-run", "--disable-extensions",
                     "--disable-background-networking", "--disable-sync", "--lang=en-US"]:
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver", env=env), options=options)
    driver.set_page_load_timeout(WAIT_SECONDS)
    return driver


class ConsoleBrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.console = Console()
        c = cls.console
        # The firings the calendar shows: a weekly event, one of the other session.
        cls.weekly = c.add_event("--session", "Offsite", "--when", "WEEKLY 21:00:00 MON",
                                 "--description", "Offsite copy")
        cls.browser_tmp = tempfile.mkdtemp(prefix="b-", dir=os.environ.get("KJOBS_TEST_TMPDIR"))
        cls.driver = browser(cls.browser_tmp)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.console.close()
        shutil.rmtree(cls.browser_tmp, ignore_errors=True)

    def wait(self, condition, timeout=WAIT_SECONDS):
        # The pages are rendered anew on every change: an element found may be
        # gone by the time it is read.
        return WebDriverWait(self.driver, timeout, poll_frequency=0.05,
                             ignored_exceptions=(NoSuchElementException, StaleElementReferenceException)
                             ).until(condition)

    def open(self, fragment, token=None):
        """Opens the page at #fragment once rendered; with token first through the printed URL."""
        d = self.driver
        if token is not None:
            d.delete_all_cookies()
            d.get(self.console.url + "?token=" + token)
            self.wait(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-ready"))
        d.get(self.console.url + "#" + fragment)
        d.refresh()  # a page of its own even when only the fragment changed
        self.wait(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-ready") == "#" + fragment)

    def shot(self, name):
        os.makedirs(SHOTS, exist_ok=True)
        self.driver.save_screenshot(os.path.join(SHOTS, "console-%s.png" % name))

    def test_a_page_without_the_token_is_refused(self):
        d = self.driver
        d.delete_all_cookies()
        d.get(self.console.url)
        self.assertIn("a token is needed", d.find_element(By.TAG_NAME, "body").text)
        self.assertEqual(d.find_elements(By.ID, "main"), [])
        d.get(self.console.url + "?token=" + "0" * 64)
        self.assertIn("a token is needed", d.find_element(By.TAG_NAME, "body").text)

    def test_the_dashboard_opens_with_the_token(self):
        self.open("/", token=self.console.token)
        d = self.driver
        self.assertEqual(d.current_url, self.console.url + "#/")  # the token left the address
        rows = self.wait(lambda d: d.find_elements(By.CSS_SELECTOR, "#status tbody tr"))
        events = {row.get_attribute("data-event") for row in rows}
        self.assertLessEqual({str(self.console.nightly), str(self.weekly)}, events)
        self.assertIn("Nightly backup", d.find_element(By.ID, "status").text)
        self.assertEqual(d.find_element(By.ID, "zone").text, "Europe/Berlin")

    def test_the_dashboard_lists_timed_out_and_paused_events(self):
        c = self.console
        slow = c.add_event("--session", "Nightly", "--when", "DAILY 22:00:00", "--time-limit", "1s",
                           "--description", "Slow copy")
        held = c.add_event("--session", "Offsite", "--when", "DAILY 21:30:00", "--description", "Held copy")
        self.addCleanup(c.kjobs, "event", "remove", str(held))
        self.addCleanup(c.kjobs, "event", "remove", str(slow))
        ran = subprocess.run([KJOBS, "run", str(slow), "--", "/bin/sleep", "30"], env=c.env,
                             capture_output=True, timeout=WAIT_SECONDS)
        self.assertNotEqual(ran.returncode, 0)
        c.kjobs("pause", str(held), "--reason", "disk swap")
        self.open("/", token=c.token)
        d = self.driver
        item = lambda number: d.find_element(By.CSS_SELECTOR, '#attention li[data-event="%d"]' % number)
        self.assertIn("timed out", item(slow).text)
        self.assertIn("paused since", item(held).text)
        self.assertIn("(disk swap)", item(held).text)
        # A pause of every event is told once, whatever the number of events.
        c.kjobs("pause", "--all")
        self.addCleanup(c.kjobs, "resume", "--all")
        self.open("/")
        alls = d.find_elements(By.CSS_SELECTOR, '#attention li[data-kind="all-paused"]')
        self.assertEqual(len(alls), 1)
        self.assertIn("every event paused since", alls[0].text)
        self.assertIn("paused since", item(held).text)  # its own pause still says why

    def test_the_dashboard_puts_what_needs_a_look_first(self):
        c = self.console
        spring = c.add_event("--session", "Nightly", "--when", "ONCE 02:30:00 2027-03-28",
                             "--description", "Spring change")
        failing = c.add_event("--session", "Offsite", "--when", "DAILY 23:00:00", "--description", "Failing copy")
        ran = subprocess.run([KJOBS, "run", str(failing), "--", "/bin/false"], env=c.env,
                             capture_output=True, timeout=WAIT_SECONDS)
        self.assertNotEqual(ran.returncode, 0)
        self.open("/", token=c.token)
        d = self.driver
        items = d.find_elements(By.CSS_SELECTOR, "#attention li")
        self.assertEqual(items[0].get_attribute("data-kind"), "no-agent")
        self.assertEqual(items[1].get_attribute("data-event"), str(failing))
        self.assertIn("failed (exit 1)", items[1].text)
        rows = d.find_elements(By.CSS_SELECTOR, "#status tbody tr")
        self.assertEqual(rows[0].get_attribute("data-event"), str(failing))
        # The next firing of a wall time the spring change skips: at 03:00, said moved.
        cell = d.find_element(By.CSS_SELECTOR, '#status tr[data-event="%d"] td.next' % spring)
        self.assertEqual(cell.get_attribute("data-mark"), "gap")
        self.assertIn("2027-03-28 03:00:00", cell.text)
        self.assertIn("moved by the clock change", cell.text)
        nightly = d.find_element(By.CSS_SELECTOR, '#status tr[data-event="%d"] td.next' % c.nightly)
        self.assertEqual(nightly.get_attribute("data-mark"), "")
        self.assertEqual(d.find_element(By.CSS_SELECTOR, "#agents-alive b").text, "0")
        # An agent starts: the dashboard shows it alive and no longer warns.
        agent = subprocess.Popen([KJOBS, "agent", "--", c.engine], env=c.env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_until(lambda: json.loads(c.kjobs("status", "--json"))["agents"]["alive"] == 1,
                       "the agent's heartbeat")
            self.open("/")
            self.assertEqual(d.find_element(By.CSS_SELECTOR, "#agents-alive b").text, "1")
            self.assertEqual(len(d.find_elements(By.CSS_SELECTOR, '#agents tr[data-state="alive"]')), 1)
            kinds = [item.get_attribute("data-kind") for item in d.find_elements(By.CSS_SELECTOR, "#attention li")]
            self.assertEqual(kinds, ["event"])
            self.shot("dashboard")
        finally:
            agent.terminate()
            agent.wait(timeout=WAIT_SECONDS)

    def test_a_spring_change_firing_is_marked_moved(self):
        self.open("/calendar/2027-02", token=self.console.token)
        d = self.driver
        d.find_element(By.ID, "calendar-next").click()  # navigates to March
        self.wait(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-ready") == "#/calendar/2027-03")
        self.assertEqual(d.find_element(By.ID, "calendar-title").text, "March 2027")
        self.wait(lambda d: d.find_elements(By.CSS_SELECTOR, '.day[data-date="2027-03-28"]'))
        day = d.find_element(By.CSS_SELECTOR, '.day[data-date="2027-03-28"]')
        moved = day.find_elements(By.CSS_SELECTOR, 'a.firing[data-event="%d"]' % self.console.nightly)
        self.assertEqual(len(moved), 1)
        self.assertEqual(moved[0].get_attribute("data-mark"), "gap")
        self.assertIn("moved", moved[0].get_attribute("class"))
        self.assertTrue(moved[0].text.startswith("03:00"), moved[0].text)
        self.assertIn("moved from 02:30", moved[0].text)
        self.assertIn("CET \u2192 CEST", day.text)
        # The day before, the same rule fires at 02:30, unmarked.
        before = d.find_element(By.CSS_SELECTOR, '.day[data-date="2027-03-27"] a.firing[data-event="%d"]'
                                % self.console.nightly)
        self.assertTrue(before.text.startswith("02:30"))
        self.assertEqual(before.get_attribute("data-mark"), "")
        self.shot("calendar")
        # A click on a firing leads to its event.
        moved[0].click()
        self.wait(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-ready")
                  == "#/event/%d" % self.console.nightly)

    def test_an_event_added_in_the_editor_shows_in_the_calendar(self):
        self.open("/new", token=self.console.token)
        d = self.driver
        Select(d.find_element(By.ID, "session-first")).select_by_value("Offsite")
        rule = d.find_element(By.ID, "rule-input")
        # A word the reader ignores is noted beside the field, as `kjobs next` warns of it.
        rule.send_keys("MONTHLY 06:15:00 17 EXTRA")
        notes = self.wait(lambda d: d.find_elements(By.CSS_SELECTOR, "#rule-input-notes li"))
        self.assertIn("EXTRA", notes[0].text)
        # The command refuses what the reader would ignore, beside the field.
        d.find_element(By.ID, "add-event").click()
        error = self.wait(lambda d: d.find_element(By.ID, "rule-input-error").text)
        self.assertIn("EXTRA", error)
        rule.clear()
        rule.send_keys("MONTHLY 06:15:00 17")
        # The preview of the rule as typed now: no notes, no refusal.
        self.wait(lambda d: d.find_element(By.ID, "rule-input-error").text == ""
                  and not d.find_elements(By.CSS_SELECTOR, "#rule-input-notes li"))
        preview = d.find_elements(By.CSS_SELECTOR, "#rule-input-preview li")
        self.assertEqual(len(preview), 5)
        self.assertIn("06:15:00", preview[0].text)
        d.find_element(By.ID, "description").send_keys("Monthly archive")
        before = {event["number"] for event in self.console.schedule()}
        d.find_element(By.ID, "add-event").click()
        try:
            self.wait(lambda d: (d.find_element(By.TAG_NAME, "body").get_attribute("data-ready") or "")
                      .startswith("#/event/"))
        except Exception:
            self.fail("no event page after the add: %r" % d.find_element(By.ID, "main").text)
        added = [e for e in self.console.schedule() if e["number"] not in before]
        self.assertEqual(len(added), 1)
        self.assertEqual(added[0]["description"], "Monthly archive")
        self.assertEqual(added[0]["sessions"], ["Offsite"])
        number = added[0]["number"]
        self.open("/calendar/2027-04")
        days = [cell.get_attribute("data-date") for cell in d.find_elements(By.CSS_SELECTOR, ".day[data-date]")
                if cell.find_elements(By.CSS_SELECTOR, 'a.firing[data-event="%d"]' % number)]
        self.assertEqual(days, ["2027-04-17"])
        firing = d.find_element(By.CSS_SELECTOR, '.day[data-date="2027-04-17"] a.firing[data-event="%d"]' % number)
        self.assertIn("06:15", firing.text)
        self.assertIn("Monthly archive", firing.text)

    def test_run_now_shows_in_the_history(self):
        c = self.console
        self.open("/event/%d" % self.weekly, token=c.token)
        d = self.driver
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, "#event-history tr"), [])
        d.find_element(By.ID, "run-now").click()
        rows = self.wait(lambda d: d.find_elements(By.CSS_SELECTOR, "#event-history tr.history-row"))
        self.assertEqual(len(rows), 1)
        self.assertIn("succeeded", rows[0].text)
        self.assertIn("run now", rows[0].text)
        self.assertIn("succeeded", d.find_element(By.ID, "action-result").text)
        d.find_element(By.ID, "rule-input").send_keys("DAILY 02:30:00")
        self.wait(lambda d: d.find_elements(By.CSS_SELECTOR, "#rule-input-preview li"))
        self.shot("event")
        # The whole history has it too, with the engine's output a click away.
        self.open("/history")
        row = self.wait(lambda d: d.find_element(By.CSS_SELECTOR, 'tr.history-row[data-event="%d"]' % self.weekly))
        row.click()
        output = self.wait(lambda d: d.find_element(By.CSS_SELECTOR, "tr.output-row pre").text)
        self.assertIn("engine ran Offsite", output)
        self.assertIn("2.0 KiB / 1.0 MiB", row.text)  # what the engine reported
        for metric in ["duration", "new bytes"]:
            block = d.find_element(By.CSS_SELECTOR, '.chart-block[data-session="Offsite"][data-metric="%s"]' % metric)
            self.assertEqual(len(block.find_elements(By.CSS_SELECTOR, "svg.chart rect")), 1)

    def test_skip_postpone_and_pause_from_the_event_page_show_in_the_calendar(self):
        c = self.console
        number = c.add_event("--session", "Offsite", "--when", "DAILY 04:00:00", "--description", "Held back")
        self.open("/event/%d" % number, token=c.token)
        d = self.driver
        self.assertEqual(d.find_element(By.ID, "controls").text, "Nothing skipped, postponed or paused.")
        self.assertEqual(d.find_element(By.ID, "run-policy").text, "Runs with " + c.event(number)["policy"]["summary"])

        def click_and_wait(button, control):
            d.find_element(By.ID, button).click()
            return self.wait(lambda d: d.find_elements(By.CSS_SELECTOR, '#controls li[data-control="%s"]' % control))

        skip = click_and_wait("skip-next", "skip")[0]
        skipped = c.event(number)["controls"]["skips"]
        self.assertEqual(len(skipped), 1)
        self.assertIn(skipped[0].replace("T", " "), skip.text)
        postpone_by = d.find_element(By.ID, "postpone-by")
        postpone_by.clear()
        postpone_by.send_keys("2h")
        click_and_wait("postpone", "postpone")
        postponed = c.event(number)["controls"]["postpones"][0]
        self.assertNotEqual(postponed["firing"], skipped[0])  # the next firing not skipped
        # A refusal stays beside the buttons.
        postpone_by = d.find_element(By.ID, "postpone-by")  # the page was drawn anew
        postpone_by.clear()
        postpone_by.send_keys("soon")
        d.find_element(By.ID, "postpone").click()
        self.wait(lambda d: "--by" in d.find_element(By.ID, "control-error").text)

        def calendar_firing(instant):
            day = instant[:10]
            self.open("/calendar/" + day[:7])
            return d.find_element(By.CSS_SELECTOR, '.day[data-date="%s"] a.firing[data-event="%d"]' % (day, number))

        firing = calendar_firing(skipped[0])
        self.assertEqual(firing.get_attribute("data-control"), "skipped")
        self.assertIn("(skipped)", firing.text)
        firing = calendar_firing(postponed["firing"])
        self.assertEqual(firing.get_attribute("data-control"), "postponed")
        self.assertIn("(postponed to 06:00)", firing.text)
        self.shot("calendar-held")
        # Paused from now on: the firings to come are marked, until a resume.
        self.open("/event/%d" % number)
        click_and_wait("pause", "pause")
        later = c.kjobs("agenda", "--json", "--count", "50")
        third = [f for f in json.loads(later) if f["event"] == number][2]
        self.assertTrue(third["paused"])
        firing = calendar_firing(third["instant"])
        self.assertEqual(firing.get_attribute("data-control"), "paused")
        self.open("/event/%d" % number)
        d.find_element(By.ID, "resume").click()
        self.wait(lambda d: d.find_elements(By.ID, "pause"))
        self.assertIsNone(c.event(number)["controls"]["paused"])
        self.assertEqual(calendar_firing(third["instant"]).get_attribute("data-control"), "")
        c.kjobs("event", "remove", str(number))

    def test_the_read_only_token_changes_nothing(self):
        c = self.console
        before = c.schedule()
        self.open("/event/%d" % c.nightly, token=c.read_only_token)
        d = self.driver
        self.assertIn("Nightly backup", d.find_element(By.TAG_NAME, "h1").text)
        for button in ["disable", "run-now"]:
            d.find_element(By.ID, button).click()
            said = self.wait(lambda d: d.find_element(By.ID, "action-result").text not in ("", "\u2026")
                             and d.find_element(By.ID, "action-result").text)
            self.assertIn("read-only token changes nothing", said)
        # The run controls say it beside their buttons.
        for button in ["skip-next", "postpone", "pause"]:
            d.execute_script("document.getElementById('control-error').textContent = ''")
            d.find_element(By.ID, button).click()
            said = self.wait(lambda d: d.find_element(By.ID, "control-error").text)
            self.assertIn("read-only token changes nothing", said)
        d.find_element(By.ID, "rule-input").send_keys("DAILY 05:00:00")
        self.wait(lambda d: d.find_elements(By.CSS_SELECTOR, "#rule-input-preview li"))
        d.find_element(By.ID, "add-rule").click()
        self.wait(lambda d: "read-only" in d.find_element(By.ID, "rule-input-error").text)
        # Even a request the page does not make: the token is not enough.
        answer = d.execute_async_script("""
            const done = arguments[arguments.length - 1];
            fetch('/api/events', {method: 'POST', credentials: 'same-origin',
                headers: {'Content-Type': 'application/json'},
                body: JSON.stringify({sessions: ['Nightly'], rules: ['DAILY 04:00']})})
              .then((r) => done(r.status));""")
        self.assertEqual(answer, 403)
        self.assertEqual(c.schedule(), before)
        self.assertEqual(json.loads(c.kjobs("history", "--json", str(c.nightly))), [])


if __name__ == "__main__":
    unittest.main()
