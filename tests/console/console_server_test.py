"""The console's server as a client meets it: tokens, the origin of a
change, the Host it answers, asset names that try to leave the table, a
body far too large, and a thousand requests at once; each with the
expected status and the schedule unchanged where a change was refused."""

import concurrent.futures
import json
import os
import re
import socket
import stat
import subprocess
import unittest

from console_fixture import Console, WAIT_SECONDS


class ConsoleServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.console = Console()

    @classmethod
    def tearDownClass(cls):
        cls.console.close()

    def setUp(self):
        self.before = self.console.schedule()

    def assertScheduleUnchanged(self):
        self.assertEqual(self.console.schedule(), self.before)

    def test_every_request_needs_a_token(self):
        c = self.console
        wrong = "0" * 64
        for path in ["/", "/api/status", "/assets/console.js", "/api/events/1", "/nowhere"]:
            for token in [None, wrong, c.token[:-1], c.token + "0"]:
                status, _, _ = c.request("GET", path, token=token)
                self.assertEqual(status, 401, (path, token))
        self.assertEqual(c.request("GET", "/api/status", token=c.token)[0], 200)
        self.assertEqual(c.request("GET", "/api/status", token=c.read_only_token)[0], 200)
        # The printed URL's token becomes a cookie the page keeps, and leaves the address.
        status, headers, _ = c.request("GET", "/?token=" + c.token)
        self.assertEqual(status, 303)
        self.assertEqual(headers["Location"], "/")
        cookie = headers["Set-Cookie"]
        self.assertIn("HttpOnly", cookie)
        self.assertIn("SameSite=Strict", cookie)
        name_value = cookie.split(";")[0]
        self.assertEqual(c.request("GET", "/api/status", headers={"Cookie": name_value})[0], 200)
        # The token file is the owner's alone.
        self.assertEqual(stat.S_IMODE(os.stat(c.token_file).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(c.read_only_file).st_mode), 0o600)

    def test_every_answer_has_a_strict_content_policy(self):
        c = self.console
        for path, token in [("/", c.token), ("/assets/console.js", c.token), ("/api/status", c.token),
                            ("/api/status", None), ("/assets/missing.js", c.token)]:
            _, headers, _ = c.request("GET", path, token=token)
            policy = headers["Content-Security-Policy"]
            self.assertIn("default-src 'none'", policy)
            self.assertIn("script-src 'self'", policy)
            self.assertIn("frame-ancestors 'none'", policy)
            self.assertNotIn("unsafe-inline", policy)
            self.assertNotIn("http", policy)
            self.assertEqual(headers["X-Content-Type-Options"], "nosniff")

    def test_a_host_that_is_not_the_console_is_refused(self):
        c = self.console
        for host in ["evil.example:%d" % c.port, "127.0.0.1:1", "127.0.0.1"]:
            status, _, _ = c.request("GET", "/api/status", token=c.token, headers={"Host": host})
            self.assertEqual(status, 421, host)
        self.assertEqual(c.request("GET", "/api/status", token=c.token,
                                   headers={"Host": "localhost:%d" % c.port})[0], 200)

    def test_a_change_needs_the_full_token_and_the_consoles_origin(self):
        c = self.console
        for path in ["/api/events/%d/%s" % (c.nightly, action) for action in ["skip", "postpone", "pause", "resume"]] + \
                ["/api/pause", "/api/resume"]:
            for case in [dict(origin=False), dict(token=c.read_only_token)]:
                self.assertEqual(c.change(path, body=b'{"by": "1h"}', **case)[0], 403, (path, case))
        path = "/api/events/%d/disable" % c.nightly
        refused = [
            dict(origin=False),
            dict(headers={"Origin": "http://evil.example"}),
            dict(headers={"Origin": "null"}),
            dict(headers={"Origin": "http://localhost:%d" % c.port}),  # another origin than the Host's
            dict(headers={"Origin": "https://127.0.0.1:%d" % c.port}),
            dict(token=c.read_only_token),
        ]
        for case in refused:
            status, _, body = c.change(path, **case)
            self.assertEqual(status, 403, (case, body))
        self.assertEqual(c.change(path, token="1" * 64)[0], 401)
        for method in ["PUT", "DELETE", "PATCH"]:
            status, _, _ = c.request(method, path, body=b"{}", token=c.read_only_token,
                                     headers={"Origin": c.origin})
            self.assertEqual(status, 403, method)
        self.assertScheduleUnchanged()
        # With both, it is the command's own answer.
        status, _, body = c.change(path)
        self.assertEqual(status, 200, body)
        self.assertFalse(c.event(c.nightly)["active"])
        status, _, body = c.change("/api/events/%d/enable" % c.nightly)
        self.assertEqual(status, 200, body)
        self.assertScheduleUnchanged()

    def test_the_commands_refusals_keep_their_meaning(self):
        c = self.console
        cases = [
            ("/api/events/999/enable", b"{}", 404),
            ("/api/events", json.dumps({"sessions": ["Nightly"], "rules": ["DAILY 25:00:00"]}).encode(), 422),
            ("/api/events", json.dumps({"sessions": ["Nobody"], "rules": ["DAILY 10:00:00"]}).encode(), 404),
            ("/api/events", b"not json", 400),
            ("/api/events", json.dumps({"sessions": [1]}).encode(), 400),
            # A value is a value, never an option of the command.
            ("/api/events", json.dumps({"sessions": ["--profile=/tmp/other.db"], "rules": ["DAILY 10:00"]}).encode(), 404),
        ]
        for path, body, expected in cases:
            status, _, answer = c.change(path, body=body)
            self.assertEqual(status, expected, (path, body, answer))
            self.assertIn("error", json.loads(answer))
        self.assertScheduleUnchanged()
        status, headers, body = c.request("GET", "/api/next?rule=DAILY%2002:30:00%20FOO&count=2", token=c.token)
        self.assertEqual(status, 200)
        self.assertEqual(len(json.loads(body)), 2)
        self.assertIn("FOO", json.loads(headers["Kjobs-Warnings"])[0])

    def test_each_view_is_the_commands_document_byte_for_byte(self):
        c = self.console
        # One event pinned where no agent runs: the status flags it.
        pinned = c.add_event("--session", "Offsite", "--when", "DAILY 06:00:00", "--run-on", "nowhere")
        self.addCleanup(c.kjobs, "event", "remove", str(pinned))
        from_ = "2027-03-27T12:00"
        cases = [
            ("/api/events?from=" + from_, ["events", "--json", "--from", from_]),
            ("/api/events/%d?from=%s" % (c.nightly, from_), ["event", "show", "--json", "--from", from_, str(c.nightly)]),
            ("/api/agenda?from=%s&count=3" % from_, ["agenda", "--json", "--from", from_, "--count", "3"]),
            ("/api/agenda?from=%s&until=2027-03-30" % from_, ["agenda", "--json", "--from", from_, "--until", "2027-03-30"]),
            ("/api/calendar?month=2027-03&per-day=2", ["calendar", "--json", "--month", "2027-03", "--per-day", "2"]),
            ("/api/calendar?week=2027-03-28", ["calendar", "--json", "--week", "2027-03-28"]),
            ("/api/next?rule=DAILY%2002:30:00&from=" + from_, ["next", "--json", "--from", from_, "DAILY 02:30:00"]),
            ("/api/history", ["history", "--json"]),
            ("/api/history?event=%d&since=2027-01-01" % c.nightly, ["history", "--json", "--since", "2027-01-01", str(c.nightly)]),
            ("/api/sessions?op=backup", ["sessions", "--json", "--op", "backup"]),
            ("/api/sessions/Nightly", ["show", "--json", "Nightly"]),
            ("/api/zone", ["zone", "--json"]),
            ("/api/version", ["version", "--json"]),
        ]
        for path, command in cases:
            status, _, body = c.request("GET", path, token=c.token)
            self.assertEqual(status, 200, (path, body))
            self.assertEqual(body.decode(), c.kjobs(*command), path)
        # The status moves with the clock: its counts of seconds left aside.
        status, _, body = c.request("GET", "/api/status", token=c.token)
        self.assertEqual(status, 200)
        def steady(text):
            document = json.loads(text)
            for event in document["events"]:
                event.pop("left-seconds")
            return document
        self.assertEqual(steady(body), steady(c.kjobs("status", "--json")))
        self.assertTrue(next(e for e in json.loads(body)["events"] if e["event"] == pinned)["run-on-unserved"])
        # A parameter the command would refuse is refused alike.
        for path, expected in [("/api/agenda?from=yesterday", 400), ("/api/calendar?month=2027-13", 400),
                               ("/api/agenda?count=0", 400), ("/api/history?event=x", 400),
                               ("/api/events/77", 404), ("/api/sessions?op=nothing", 400),
                               ("/api/sessions/Nobody", 404),
                               ("/api/agenda?from=2027-03-02&until=2027-03-01", 400)]:
            status, _, body = c.request("GET", path, token=c.token)
            self.assertEqual(status, expected, (path, body))
            self.assertTrue(json.loads(body)["error"], path)

    def test_each_change_answers_the_commands_document(self):
        c = self.console
        number = c.add_event("--session", "Offsite", "--when", "DAILY 07:00:00")
        rule = "DAILY 04:00:00"

        def api(action, body=b"{}"):
            status, _, answer = c.change("/api/events/%d/%s" % (number, action), body=body)
            self.assertEqual(status, 200, (action, answer))
            return answer.decode()

        for action in ["disable", "enable"]:
            self.assertEqual(api(action), c.kjobs("event", action, "--json", str(number)), action)
        by_command = c.kjobs("event", "trigger", "add", "--json", str(number), rule)
        by_console = api("rules/remove", json.dumps({"rule": rule}).encode())
        self.assertEqual(api("rules", json.dumps({"rule": rule}).encode()), by_command)
        self.assertEqual(c.kjobs("event", "trigger", "remove", "--json", str(number), rule), by_console)
        # The refusals of the command, in its words.
        status, _, answer = c.change("/api/events/%d/rules/remove" % number, body=json.dumps({"rule": rule}).encode())
        self.assertEqual(status, 404)
        self.assertEqual(json.loads(answer)["error"],
                         'event %d has no rule "%s"; its rules: "DAILY 07:00:00"' % (number, rule))
        status, _, answer = c.change("/api/events/%d/rules" % number, body=json.dumps({"rule": "DAILY 4 o'clock"}).encode())
        self.assertEqual(status, 422, answer)
        removed = api("remove")
        self.assertEqual(json.loads(removed), {"done": "removed", "event": number})
        # A new event: the same report as the command's, but for its number.
        status, _, answer = c.change("/api/events", body=json.dumps(
            {"sessions": ["Offsite"], "rules": ["WEEKLY 05:00:00 SUN"], "description": "Sunday"}).encode())
        self.assertEqual(status, 200, answer)
        added = json.loads(answer)
        by_command = json.loads(c.kjobs("event", "add", "--json", "--session", "Offsite",
                                        "--when", "WEEKLY 05:00:00 SUN", "--description", "Sunday"))
        self.assertEqual(by_command["event"], added["event"] + 1)
        self.assertEqual(dict(added, event=None), dict(by_command, event=None))
        self.assertEqual(c.event(added["event"])["description"], "Sunday")
        for made in [added["event"], by_command["event"]]:
            c.kjobs("event", "remove", str(made))
        status, _, answer = c.change("/api/events/%d/enable" % number)
        self.assertEqual(status, 404)
        self.assertIn("no event numbered %d" % number, json.loads(answer)["error"])

    def test_the_run_controls_answer_as_the_commands_do(self):
        c = self.console
        number = c.add_event("--session", "Offsite", "--when", "DAILY 04:00:00")
        self.addCleanup(c.kjobs, "event", "remove", str(number))

        def change(path, body):
            status, _, answer = c.change(path, body=json.dumps(body).encode())
            return status, json.loads(answer)

        status, skipped = change("/api/events/%d/skip" % number, {})
        self.assertEqual(status, 200, skipped)
        self.assertEqual(skipped["done"], "skipped")
        self.assertEqual(c.event(number)["controls"]["skips"], [skipped["firing"]])
        # The same firing again: the command's own answer, then its document.
        again = c.kjobs("event", "skip", "--json", str(number), "--at", skipped["firing"])
        self.assertEqual(json.loads(again), dict(skipped, done="unchanged"))
        status, postponed = change("/api/events/%d/postpone" % number, {"by": "2h"})
        self.assertEqual(status, 200, postponed)
        self.assertEqual(c.event(number)["controls"]["postpones"],
                         [{"firing": postponed["firing"], "start": postponed["start"]}])
        status, paused = change("/api/events/%d/pause" % number, {"reason": "disk swap"})
        self.assertEqual((status, paused["done"], paused["reason"]), (200, "paused", "disk swap"))
        self.assertEqual(c.event(number)["controls"]["paused"]["reason"], "disk swap")
        status, resumed = change("/api/events/%d/resume" % number, {"catch-up": False})
        self.assertEqual(status, 200)
        self.assertEqual(resumed, json.loads(c.kjobs("resume", "--json", str(number))) | {"done": "resumed"})
        status, paused = change("/api/pause", {"until": "2099-01-01"})
        self.assertEqual((status, paused["event"]), (200, "all"))
        status, resumed = change("/api/resume", {})
        self.assertEqual((status, resumed["done"]), (200, "resumed"))
        # The refusals, in the command's words.
        for path, body, expected, words in [
            ("/api/events/%d/postpone" % number, {}, 400, "expected one of --by DURATION and --to MOMENT"),
            ("/api/events/%d/postpone" % number, {"by": "soon"}, 400, "--by: "),
            ("/api/events/%d/skip" % number, {"at": "2027-13-01"}, 400, "--at: malformed moment"),
            ("/api/events/%d/skip" % number, {"at": "2099-01-01T04:30"}, 404, "has no such firing"),
            ("/api/events/%d/pause" % number, {"until": "2001-01-01"}, 400, "--until must lie ahead"),
            ("/api/events/999/skip", {}, 404, "no event numbered 999"),
            ("/api/events/0/pause", {}, 404, "no event numbered 0"),
            ("/api/events/%d/resume" % number, {"catch-up": "yes"}, 400, "catch-up"),
        ]:
            status, answer = change(path, body)
            self.assertEqual(status, expected, (path, body, answer))
            self.assertIn(words, answer["error"], (path, body))

    def test_asset_names_never_leave_the_table(self):
        c = self.console
        self.assertEqual(c.request("GET", "/assets/console.js", token=c.token)[0], 200)
        for path in ["/assets/../../../../etc/passwd", "/assets/%2e%2e/%2e%2e/etc/passwd",
                     "/assets/..%2f..%2fetc%2fpasswd", "/assets//etc/passwd", "/assets/./console.js",
                     "/assets/console.js%00.txt", "/assets/%2fetc%2fpasswd", "/assets/CONSOLE.JS",
                     "/assets/console.js/", "/assets/", "/../../etc/passwd", "/assets/\\..\\..\\etc\\passwd"]:
            status, _, body = c.request("GET", path, token=c.token)
            self.assertIn(status, (400, 404), path)
            self.assertNotIn(b"root:", body)
            self.assertNotIn(b"use strict", body)

    def test_a_body_of_ten_megabytes_is_refused_unread(self):
        c = self.console
        size = 10 * 1024 * 1024
        head = ("POST /api/events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: Bearer %s\r\n"
                "Origin: %s\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n"
                % (c.port, c.token, c.origin, size)).encode()
        # The answer comes after the headers alone: none of the 10 MB is waited for.
        with socket.create_connection(("127.0.0.1", c.port), timeout=WAIT_SECONDS) as connection:
            connection.sendall(head)
            answer = connection.makefile("rb").readline()
        self.assertEqual(answer.split()[1], b"413", answer)
        # Sent whole, through an ordinary client, it is refused as well.
        body = json.dumps({"sessions": ["Nightly"], "rules": ["DAILY 11:00:00"],
                           "description": "x" * size}).encode()
        done = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-X", "POST",
                               "-H", "Authorization: Bearer " + c.token, "-H", "Origin: " + c.origin,
                               "-H", "Content-Type: application/json", "--data-binary", "@-",
                               c.url + "api/events"], input=body, capture_output=True, timeout=WAIT_SECONDS)
        self.assertEqual(done.stdout, b"413")
        self.assertScheduleUnchanged()
        self.assertEqual(c.request("GET", "/api/status", token=c.token)[0], 200)

    def test_a_thousand_requests_at_once(self):
        c = self.console
        path = "/api/events/%d/disable" % c.nightly

        def one(kind):
            if kind == 0:
                return kind, c.request("GET", "/api/status", token=c.token, timeout=60)[0]
            if kind == 1:
                return kind, c.change(path, token=c.read_only_token)[0]
            if kind == 2:
                return kind, c.change(path, origin=False)[0]
            return kind, c.request("GET", "/assets/console.js", timeout=60)[0]

        expected = {0: 200, 1: 403, 2: 403, 3: 401}
        with concurrent.futures.ThreadPoolExecutor(max_workers=1000) as pool:
            answers = list(pool.map(one, [i % 4 for i in range(1000)]))
        self.assertEqual(len(answers), 1000)
        for kind, status in answers:
            self.assertEqual(status, expected[kind], kind)
        self.assertScheduleUnchanged()
        self.assertEqual(c.request("GET", "/api/status", token=c.token)[0], 200)


class AgentConsoleTest(unittest.TestCase):
    """`kjobs agent --serve`: the console in the agent's own process, which
    ends with the agent."""

    def test_the_agent_serves_the_console_until_it_stops(self):
        c = Console()
        try:
            token_file = os.path.join(c.folder, "agent.token")
            agent = subprocess.Popen(
                [os.environ.get("KJOBS_CLI_BINARY", "kjobs"), "agent", "--serve", "--listen", "127.0.0.1:0",
                 "--token-file", token_file, "--", c.engine],
                env=c.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            try:
                start = agent.stdout.readline() + agent.stdout.readline()
                port = int(re.search(r"console at http://127\.0\.0\.1:(\d+)/", start).group(1))
                token = re.search(r"\?token=([0-9a-f]{64})", start).group(1)
                with open(token_file) as kept:
                    self.assertEqual(kept.read().strip(), token)
                served = Console.__new__(Console)
                served.port = port
                status, _, body = served.request("GET", "/api/status", token=token)
                self.assertEqual(status, 200)
                self.assertEqual([row["event"] for row in json.loads(body)["events"]], [c.nightly])
                self.assertEqual(served.request("GET", "/api/status")[0], 401)
                agent.terminate()
                self.assertEqual(agent.wait(timeout=WAIT_SECONDS), 0)
            finally:
                if agent.poll() is None:
                    agent.kill()
                    agent.wait()
                agent.stdout.close()
        finally:
            c.close()


if __name__ == "__main__":
    unittest.main()
