"""A real `kjobs serve` on loopback over a real SQLite profile, for the
console's tests: the profile is made with the command itself (two sessions,
the schedule's zone Europe/Berlin, a nightly event at 02:30), and the
console's start lines give its address and its two tokens."""

import http.client
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import urllib.parse

KJOBS = os.environ.get("KJOBS_CLI_BINARY", "kjobs")
# How long any one wait of the tests may take before it fails.
WAIT_SECONDS = 20


class Console:
    def __init__(self):
        parent = os.environ.get("KJOBS_TEST_TMPDIR")
        if parent:
            os.makedirs(parent, exist_ok=True)
        self.folder = tempfile.mkdtemp(prefix="kjobs-console-", dir=parent)
        self.env = dict(os.environ)
        self.env.update({
            "KJOBS_PROFILE": os.path.join(self.folder, "profile.db"),
            "KJOBS_KEY_FILE": os.path.join(self.folder, "secret.key"),
            "HOME": self.folder,
            # the runs' hold files: in the scratch, never in /tmp
            "XDG_RUNTIME_DIR": self.folder,
            "XDG_CONFIG_HOME": os.path.join(self.folder, "config"),
        })
        self.env.pop("KJOBS_TZ", None)
        self.env.pop("KJOBS_ENGINE", None)
        # What "run now" runs: a script that says which session it ran, and
        # what it stored.
        self.engine = os.path.join(self.folder, "engine.sh")
        with open(self.engine, "w") as script:
            script.write('#!/bin/sh\necho "engine ran $KJOBS_SESSION"\n'
                         # the result document an engine leaves for the journal
                         'if [ -n "$KJOBS_RESULT_FILE" ]; then\n'
                         '  echo \'{"files_new": 3, "files_total": 40, "bytes_new": 2048, "bytes_total": 1048576}\''
                         ' > "$KJOBS_RESULT_FILE"\nfi\n')
        os.chmod(self.engine, 0o755)
        self.kjobs("new", "Nightly", "--op", "backup")
        self.kjobs("new", "Offsite", "--op", "backup")
        self.kjobs("zone", "set", "Europe/Berlin")
        self.nightly = self.add_event("--session", "Nightly", "--when", "DAILY 02:30:00",
                                      "--description", "Nightly backup")
        self.token_file = os.path.join(self.folder, "config", "kjobs", "console.token")
        self.read_only_file = os.path.join(self.folder, "read-only.token")
        self.log_file = open(os.path.join(self.folder, "serve.log"), "w")
        self.process = subprocess.Popen(
            [KJOBS, "serve", "--listen", "127.0.0.1:0", "--read-only-token-file", self.read_only_file,
             "--", self.engine],
            env=self.env, stdout=subprocess.PIPE, stderr=self.log_file, text=True)
        lines = [self.process.stdout.readline() for _ in range(3)]
        start = "".join(lines)
        found = re.search(r"console at (http://127\.0\.0\.1:(\d+)/)", start)
        if not found:
            self.close()
            raise RuntimeError("kjobs serve did not start: " + start)
        self.url = found.group(1)
        self.port = int(found.group(2))
        self.origin = self.url.rstrip("/")
        self.token = re.search(r"open .*\?token=([0-9a-f]{64})", start).group(1)
        self.read_only_token = re.search(r"read-only: .*\?token=([0-9a-f]{64})", start).group(1)

    def kjobs(self, *args):
        done = subprocess.run([KJOBS, *args], env=self.env, capture_output=True, text=True, timeout=WAIT_SECONDS)
        if done.returncode != 0:
            raise RuntimeError("kjobs %s: %s" % (" ".join(args), done.stderr))
        return done.stdout

    def add_event(self, *args):
        return json.loads(self.kjobs("event", "add", "--json", *args))["event"]

    def event(self, number):
        return json.loads(self.kjobs("event", "show", "--json", str(number)))

    def schedule(self):
        return json.loads(self.kjobs("events", "--json"))

    def request(self, method, path, body=None, headers=None, token=None, timeout=WAIT_SECONDS):
        """One request on a connection of its own: (status, headers, body)."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        sent = {"Host": "127.0.0.1:%d" % self.port}
        if token is not None:
            sent["Authorization"] = "Bearer " + token
        sent.update(headers or {})
        try:
            connection.request(method, path, body=body, headers=sent)
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def change(self, path, body=b"{}", token=None, origin=True, headers=None):
        sent = {"Content-Type": "application/json"}
        if origin:
            sent["Origin"] = self.origin
        sent.update(headers or {})
        return self.request("POST", path, body=body, headers=sent,
                            token=self.token if token is None else token)

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=WAIT_SECONDS)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        self.log_file.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def log(self):
        with open(os.path.join(self.folder, "serve.log")) as log:
            return log.read()


def wait_until(condition, what):
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)
