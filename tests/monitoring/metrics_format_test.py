"""`kjobs metrics` read back by the Prometheus client's own parser of the text
exposition format: a real profile, a run by hand of a succeeding and of a
failing event, and a heartbeat written by a live agent; and the agent's
metrics file, set in the configuration file, read the same way while the
agent rewrites it."""
import datetime
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from prometheus_client.parser import text_string_to_metric_families

KJOBS = os.environ["KJOBS_CLI_BINARY"]


class MetricsFormatTest(unittest.TestCase):
    def setUp(self):
        base = os.environ.get("KJOBS_TEST_TMPDIR", tempfile.gettempdir())
        os.makedirs(base, exist_ok=True)
        self.folder = tempfile.mkdtemp(dir=base)
        self.env = dict(os.environ, KJOBS_PROFILE=os.path.join(self.folder, "profile.db"),
                        KJOBS_TZ="UTC", HOME=self.folder, XDG_RUNTIME_DIR=self.folder)

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def kjobs(self, *args, code=0):
        done = subprocess.run([KJOBS, *args], env=self.env, capture_output=True, text=True,
                              timeout=60)
        self.assertEqual(done.returncode, code, done.stderr)
        return done.stdout

    def test_the_output_parses_and_carries_each_family(self):
        self.kjobs("new", 'Nightly "home"', "--op", "backup")
        self.kjobs("event", "add", "--session", 'Nightly "home"', "--when", "DAILY 02:30:00")
        self.kjobs("event", "add", "--session", 'Nightly "home"', "--when", "DAILY 03:30:00")
        self.kjobs("run", "1", "--", "/bin/true")
        self.kjobs("run", "2", "--", "/bin/false", code=1)
        agent = subprocess.Popen([KJOBS, "agent", "--", "/bin/true"], env=self.env,
                                 stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 10
            while "alive" not in self.kjobs("agents") and time.monotonic() < deadline:
                time.sleep(0.05)
            text = self.kjobs("metrics")
        finally:
            agent.terminate()
            agent.wait(timeout=30)
        families = {family.name: family for family in text_string_to_metric_families(text)}
        for name, kind in [("kjobs_event_last_success_timestamp_seconds", "gauge"),
                           ("kjobs_event_last_run_timestamp_seconds", "gauge"),
                           ("kjobs_event_last_run_duration_seconds", "gauge"),
                           ("kjobs_event_next_firing_timestamp_seconds", "gauge"),
                           ("kjobs_event_runs", "counter"),
                           ("kjobs_event_missed_firings", "counter"),
                           ("kjobs_agent_up", "gauge"),
                           ("kjobs_agent_last_heartbeat_timestamp_seconds", "gauge"),
                           ("kjobs_agents_alive", "gauge")]:
            self.assertIn(name, families, text)
            self.assertEqual(families[name].type, kind, name)

        def samples(name):
            return [s for f in families.values() for s in f.samples if s.name == name]

        success = {s.labels["event"]: s.value
                   for s in samples("kjobs_event_last_success_timestamp_seconds")}
        self.assertEqual(set(success), {"1"}, "only event 1 succeeded")
        self.assertLess(abs(success["1"] - time.time()), 60)
        runs = {(s.labels["event"], s.labels["result"]): s.value
                for s in samples("kjobs_event_runs_total")}
        self.assertEqual(runs, {("1", "succeeded"): 1, ("2", "failed"): 1})
        self.assertEqual(samples("kjobs_event_runs_total")[0].labels["sessions"], 'Nightly "home"')
        nxt = samples("kjobs_event_next_firing_timestamp_seconds")
        self.assertEqual(len(nxt), 2)
        for sample in nxt:
            self.assertGreater(sample.value, time.time())
        self.assertEqual(samples("kjobs_agents_alive")[0].value, 1)
        up = samples("kjobs_agent_up")
        self.assertEqual([(s.labels["pid"], s.value) for s in up], [(str(agent.pid), 1)])

    def test_the_agent_keeps_a_metrics_file_whole_at_its_start_after_each_run_and_at_its_stop(self):
        metrics = os.path.join(self.folder, "textfile", "kjobs.prom")
        os.makedirs(os.path.dirname(metrics))
        config = os.path.join(self.folder, "config")
        with open(config, "w") as out:
            out.write("KJOBS_AGENT_METRICS_FILE=%s\n" % metrics)
        self.env["KJOBS_CONFIG"] = config
        self.kjobs("new", "Nightly", "--op", "backup")
        at = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=4)
        self.kjobs("event", "add", "--session", "Nightly", "--when",
                   at.strftime("ONCE %H:%M:%S %Y-%m-%d"))

        # Every read of the file while the agent lives parses whole: each one
        # ends its last line and carries the last family the document writes.
        reads, faults, stop = [], [], threading.Event()

        def watch():
            while not stop.is_set():
                try:
                    with open(metrics) as given:
                        text = given.read()
                except FileNotFoundError:
                    continue
                try:
                    names = {f.name for f in text_string_to_metric_families(text)}
                    if not text.endswith("\n") or "kjobs_agents_alive" not in names:
                        faults.append(text)
                except Exception as error:  # a parser's refusal is the fault sought
                    faults.append("%s: %r" % (error, text))
                reads.append(text)
                time.sleep(0.002)

        agent = subprocess.Popen([KJOBS, "agent", "--", "/bin/sh", "-c", "sleep 0.3"],
                                 env=self.env, stderr=subprocess.PIPE, text=True)
        watcher = threading.Thread(target=watch)
        watcher.start()
        try:
            def families():
                with open(metrics) as given:
                    return {f.name: f for f in text_string_to_metric_families(given.read())}

            def samples(found, name):
                return [s for f in found.values() for s in f.samples if s.name == name]

            deadline = time.monotonic() + 10
            while not os.path.exists(metrics) and time.monotonic() < deadline:
                time.sleep(0.02)
            first = families()
            first_inode = os.stat(metrics).st_ino
            self.assertEqual([(s.labels["pid"], s.value) for s in samples(first, "kjobs_agent_up")],
                             [(str(agent.pid), 1)], "written at the start, the agent up")
            self.assertEqual(samples(first, "kjobs_event_runs_total"), [])

            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                runs = samples(families(), "kjobs_event_runs_total")
                if runs:
                    break
                time.sleep(0.05)
            after = families()
            self.assertNotEqual(os.stat(metrics).st_ino, first_inode,
                                "a rewrite is a new file renamed over the old one")
            self.assertEqual([(s.labels["event"], s.labels["result"], s.value)
                              for s in samples(after, "kjobs_event_runs_total")],
                             [("1", "succeeded", 1)])
            success = samples(after, "kjobs_event_last_success_timestamp_seconds")
            self.assertEqual(len(success), 1)
            self.assertLess(abs(success[0].value - at.timestamp()), 30)
            duration = samples(after, "kjobs_event_last_run_duration_seconds")
            self.assertEqual(len(duration), 1)
            self.assertGreaterEqual(duration[0].value, 0.3)
        finally:
            agent.terminate()
            err = agent.communicate(timeout=30)[1]
            stop.set()
            watcher.join()
        self.assertEqual(agent.returncode, 0, err)
        self.assertEqual(faults, [])
        self.assertGreater(len(reads), 10)
        last = {f.name: f for f in text_string_to_metric_families(open(metrics).read())}
        self.assertEqual([s.value for f in last.values() for s in f.samples
                          if s.name == "kjobs_agents_alive"], [0], "rewritten at the stop")
        self.assertEqual(os.listdir(os.path.dirname(metrics)), ["kjobs.prom"],
                         "no temporary file is left")

    def test_an_agent_whose_metrics_file_cannot_be_written_does_not_start(self):
        done = subprocess.run([KJOBS, "agent", "--metrics-file",
                               os.path.join(self.folder, "missing", "kjobs.prom"), "--", "/bin/true"],
                              env=self.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 78, done.stderr)
        self.assertIn("--metrics-file", done.stderr)


if __name__ == "__main__":
    unittest.main()
