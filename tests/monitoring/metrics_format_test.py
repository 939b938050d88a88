"""`kjobs metrics` read back by the Prometheus client's own parser of the text
exposition format: a real profile, a run by hand of a succeeding and of a
failing event, and a heartbeat written by a live agent."""
import os
import subprocess
import tempfile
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


if __name__ == "__main__":
    unittest.main()
