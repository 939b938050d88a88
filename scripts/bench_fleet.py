"""The fleet rows of scripts/bench: real `kjobs agent` processes on one
PostgreSQL profile of a throw-away server, on this machine.

- idle server load: 100 agents on 10,000 events that fire in 2099, nothing
  changing: the server's statements (pg_stat_statements) and transactions a
  second and its CPU time (utime + stime of the postmaster and its children,
  from /proc) over IDLE_SECONDS; beside it the floor, the same server over
  as long with as many connections open and doing nothing (every second one
  listening on the profile's channel, as the agents' are).
- change propagation: the same 100 agents; an `event add` by the command,
  timed from its start until each agent logs that it read the new event
  (its own line "schedule changed: event N read again", or a whole read
  again), over ADDS adds; beside it one NOTIFY round trip of the server.
- exactly once, firing-to-start latency: 50 agents in three pools on 10,000
  events whose firings fill a window of WINDOW seconds (about 13,300 of
  them; the pins and the bursts of the capped pool as `fleet_profile fill`
  writes them), pool c capped at CAP runs at once. Counted from the journal
  (every firing has its entry, none run twice) and from the engines' own
  start and end marks (none started twice, never more than CAP of pool c at
  once); the latency from each firing's instant to its engine's start mark,
  the capped pool's waits left out; beside it the floor, the engine script
  started directly.

Every agent and the server are stopped at the end and on failure (each
agent is a process group of its own); the scratch folder (the server's data,
the agents' log lines, the engines' marks) is the caller's to remove.
"""

import calendar
import os
import selectors
import shutil
import signal
import statistics
import subprocess
import threading
import time

IDLE_AGENTS = 100
EVENTS = 10000
IDLE_SECONDS = 60
ADDS = 5
BUSY_AGENTS = 50
WINDOW = 150
HEARTBEAT_SECONDS = 30  # the agents' default --heartbeat-interval
CAP = 3
ENGINE_SECONDS = 0.3
# Two connections an agent, the command's, the bench's own, and room.
MAX_CONNECTIONS = 2 * IDLE_AGENTS + 40
READY_SECONDS = 600  # every agent started, at most


class Server:
    """fleet_profile serve: the server, asked one line at a time."""

    def __init__(self, build, scratch):
        self.proc = subprocess.Popen(
            [os.path.join(build, "bin", "fleet_profile"), "serve", str(MAX_CONNECTIONS)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=open(os.path.join(scratch, "server.err"), "w"), text=True,
            env=dict(os.environ, TMPDIR=os.path.abspath(scratch)), start_new_session=True)
        first = self.proc.stdout.readline().split()
        if len(first) != 2 or first[0] != "postmaster":
            self.stop()
            with open(os.path.join(scratch, "server.err")) as f:
                raise RuntimeError("no PostgreSQL server: " + f.read()[-400:])
        self.postmaster = int(first[1])

    def ask(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().strip()
        if not answer:
            raise RuntimeError(f"the server's helper gave no answer to {line!r}")
        return answer

    def stats(self):
        """(statements, transactions) so far, and the server's CPU seconds."""
        words = self.ask("stats").split()
        return int(words[1]), int(words[3]), server_cpu(self.postmaster)

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
                self.proc.wait(timeout=60)
            except (OSError, subprocess.TimeoutExpired):
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()


def proc_stat(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()


def server_cpu(postmaster):
    """User and system seconds of the postmaster, of its children that ended
    (which it reaped) and of those alive."""
    tick = os.sysconf("SC_CLK_TCK")
    fields = proc_stat(postmaster)
    ticks = sum(int(fields[i]) for i in (11, 12, 13, 14))
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            fields = proc_stat(name)
        except OSError:
            continue
        if int(fields[1]) == postmaster:
            ticks += int(fields[11]) + int(fields[12])
    return ticks / tick


class Fleet:
    """Agent processes, each a process group of its own, their standard
    error read by one thread: every line with the moment it came."""

    def __init__(self, kjobs, uri, engine, env, folder):
        self.kjobs, self.uri, self.engine, self.env, self.folder = kjobs, uri, engine, env, folder
        self.agents = []
        self.lines = []  # (monotonic seconds, agent index, text)
        self.lock = threading.Lock()
        self.selector = selectors.DefaultSelector()
        self.buffers = {}
        self.done = False
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def start(self, name, pools):
        args = [self.kjobs, "--profile", self.uri, "agent", "--tz", "UTC", "--name", name]
        for pool in pools:
            args += ["--pool", pool]
        args += ["--", self.engine]
        proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, env=self.env, start_new_session=True)
        index = len(self.agents)
        self.agents.append(proc)
        os.set_blocking(proc.stderr.fileno(), False)
        with self.lock:
            self.buffers[proc.stderr.fileno()] = (index, b"")
            self.selector.register(proc.stderr.fileno(), selectors.EVENT_READ, index)

    def _read(self):
        while not self.done:
            with self.lock:
                empty = not self.buffers
            if empty:
                time.sleep(0.01)
                continue
            for key, _ in self.selector.select(timeout=0.05):
                fd = key.fd
                try:
                    data = os.read(fd, 65536)
                except BlockingIOError:
                    continue
                except OSError:
                    data = b""
                now = time.monotonic()
                with self.lock:
                    index, pending = self.buffers[fd]
                    if not data:
                        self.selector.unregister(fd)
                        del self.buffers[fd]
                        continue
                    pending += data
                    *whole, pending = pending.split(b"\n")
                    self.buffers[fd] = (index, pending)
                    for line in whole:
                        self.lines.append((now, index, line.decode(errors="replace")))

    def first_lines(self, since, matches, agents, timeout):
        """{agent: moment of its first line after since that matches}, once
        every agent of agents has one or timeout seconds passed."""
        deadline = time.monotonic() + timeout
        found = {}
        seen = 0
        while True:
            with self.lock:
                fresh = self.lines[seen:]
                seen = len(self.lines)
            for at, index, text in fresh:
                if at >= since and index in agents and index not in found and matches(text):
                    found[index] = at
            if len(found) == len(agents) or time.monotonic() > deadline:
                return found
            time.sleep(0.005)

    def log_of(self, index):
        with self.lock:
            return "\n".join(text for _, i, text in self.lines if i == index)

    def pids(self):
        return [p.pid for p in self.agents if p.poll() is None]

    def stop(self):
        """SIGTERM to every agent's group, SIGKILL to those left after 60 s."""
        for proc in self.agents:
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        deadline = time.monotonic() + 60
        for proc in self.agents:
            try:
                proc.wait(timeout=max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                proc.wait()
        self.done = True
        self.reader.join(timeout=5)
        with open(os.path.join(self.folder, "agents.log"), "w") as f:
            for at, index, text in self.lines:
                f.write(f"{at:.3f} {index} {text}\n")
        for proc in self.agents:
            proc.stderr.close()


def run(args, env):
    done = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env,
                          timeout=300)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(args)}: exit status {done.returncode}: "
                           f"{(done.stdout + done.stderr)[-400:]}")
    return done.stdout


def agent_cpu(pids):
    tick = os.sysconf("SC_CLK_TCK")
    total = 0
    for pid in pids:
        try:
            fields = proc_stat(pid)
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / tick


def resident(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1]) * 1024
        except OSError:
            pass
    return total


def start_fleet(fleet, count, pools_of):
    """Starts count agents; the seconds until every one said it started."""
    started = time.monotonic()
    for i in range(count):
        fleet.start(f"fleet-{i}", pools_of(i))
    ready = fleet.first_lines(started, lambda text: "agent started" in text, set(range(count)),
                              READY_SECONDS)
    if len(ready) < count:
        missing = min(set(range(count)) - set(ready))
        raise RuntimeError(f"only {len(ready)} of {count} agents started within "
                           f"{READY_SECONDS} s; agent {missing}: {fleet.log_of(missing)[-300:]}")
    return max(ready.values()) - started


def idle_and_propagation(build, scratch, server, env):
    kjobs = os.path.join(build, "bin", "kjobs")
    tool = os.path.join(build, "bin", "fleet_profile")
    uri = server.ask("database")
    run([kjobs, "--profile", uri, "new", "Bench", "--op", "backup"], env)
    filled = time.monotonic()
    run([tool, "fill", uri, str(EVENTS), "0", "0", str(IDLE_AGENTS)], env)
    fill_seconds = time.monotonic() - filled
    figures = {"fill": fill_seconds}

    # The floor: as many connections, doing nothing.
    server.ask(f"idle {2 * IDLE_AGENTS} {uri}")
    time.sleep(3)
    before = server.stats()
    time.sleep(IDLE_SECONDS)
    after = server.stats()
    server.ask("close")
    figures["floor"] = [b - a for a, b in zip(before, after)]

    folder = os.path.join(scratch, "idle")
    os.makedirs(folder)
    engine = os.path.join(folder, "engine.sh")
    with open(engine, "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(engine, 0o755)
    fleet = Fleet(kjobs, uri, engine, env, folder)
    try:
        figures["ready"] = start_fleet(fleet, IDLE_AGENTS, lambda i: ["p" + str(i % 3)])
        figures["rss"] = resident(fleet.pids())
        # The first agent's journals begun, every start's reads over and
        # their statistics flushed.
        time.sleep(15)
        before = server.stats()
        cpu_before = agent_cpu(fleet.pids())
        time.sleep(IDLE_SECONDS)
        after = server.stats()
        figures["agents_cpu"] = agent_cpu(fleet.pids()) - cpu_before
        figures["idle"] = [b - a for a, b in zip(before, after)]

        words = server.ask("rtt 50").split()
        figures["rtt"] = (float(words[1]) / 1e3, float(words[2]) / 1e3)
        everyone = set(range(IDLE_AGENTS))
        adds = []
        for k in range(ADDS):
            started = time.monotonic()
            out = run([kjobs, "--profile", uri, "event", "add", "--session", "Bench", "--when",
                       f"ONCE 10:00:00 2099-07-{k + 1:02d}"], env)
            ended = time.monotonic()
            number = int(out.split("added event ", 1)[1].split()[0])

            def has(text, number=number):
                if "schedule read again" in text:
                    return True
                if "schedule changed: " not in text:
                    return False
                named = text.split("schedule changed: ", 1)[1].split(" read again", 1)[0]
                named = named.replace("events ", "").replace("event ", "")
                return str(number) in [n.strip() for n in named.split(",")]
            seen = fleet.first_lines(started, has, everyone, 30)
            if len(seen) < IDLE_AGENTS:
                raise RuntimeError(f"event {number} reached {len(seen)} of {IDLE_AGENTS} agents "
                                   "within 30 s")
            moments = sorted(at - started for at in seen.values())
            adds.append({"last": moments[-1], "median": statistics.median(moments),
                         "command": ended - started})
            time.sleep(1)
        figures["adds"] = adds
    finally:
        fleet.stop()
    return figures


def busy(build, scratch, server, env, ready_seconds, fill_seconds):
    kjobs = os.path.join(build, "bin", "kjobs")
    tool = os.path.join(build, "bin", "fleet_profile")
    folder = os.path.join(scratch, "busy")
    os.makedirs(folder)
    uri = server.ask("database")
    run([kjobs, "--profile", uri, "new", "Bench", "--op", "backup"], env)
    run([kjobs, "--profile", uri, "limit", "set", "--pool", "c", "--max-running", str(CAP)], env)
    marks = os.path.join(folder, "marks")
    engine = os.path.join(folder, "engine.sh")
    with open(engine, "w") as f:
        f.write("#!/bin/sh\n"
                f"echo \"start $KJOBS_EVENT $KJOBS_SCHEDULED_AT $(date +%s%N)\" >> {marks}\n"
                f"sleep {ENGINE_SECONDS}\n"
                f"echo \"end $KJOBS_EVENT $KJOBS_SCHEDULED_AT $(date +%s%N)\" >> {marks}\n")
    os.chmod(engine, 0o755)
    floor = engine_floor(engine, folder)
    # Half as many agents as the idle fleet: their start, measured there,
    # with room, and the filling's own time.
    lead = int(max(30, ready_seconds + 20) + 2 * fill_seconds)
    first = int(time.time()) + lead
    out = run([tool, "fill", uri, str(EVENTS), str(first), str(WINDOW), str(BUSY_AGENTS)], env)
    due = {}
    for line in out.split("\n"):
        if line:
            event, at, pin = line.split()
            due[(int(event), int(at))] = pin
    fleet = Fleet(kjobs, uri, engine, env, folder)
    try:
        ready = start_fleet(fleet, BUSY_AGENTS, lambda i: ["abc"[i % 3]])
        if time.time() >= first:
            raise RuntimeError(f"the agents were ready {ready:.0f} s after their start, after "
                               "the first firing")
        time.sleep(max(0, first - time.time()))
        before = server.stats()
        cpu_before = agent_cpu(fleet.pids())
        last = max(at for _, at in due)
        deadline = last + 60
        starts = 0
        while time.time() < deadline:
            starts = count_marks(marks, "start")
            if starts >= len(due) and time.time() > last:
                break
            time.sleep(0.5)
        after = server.stats()
        busy_seconds = time.time() - first
        agents_cpu = agent_cpu(fleet.pids()) - cpu_before
        # The runs under way end.
        settle = time.monotonic() + 30
        while time.monotonic() < settle and count_marks(marks, "end") < count_marks(marks, "start"):
            time.sleep(0.2)
        time.sleep(1)
    finally:
        fleet.stop()
    journal = run([tool, "journal", uri], env)
    return {"due": due, "marks": read_marks(marks), "journal": journal, "floor": floor,
            "busy": [b - a for a, b in zip(before, after)], "seconds": busy_seconds,
            "agents_cpu": agents_cpu, "ready": ready}


def engine_floor(engine, folder):
    """Seconds from the start of the engine script, as an agent would start
    it, to its start mark: the median of 20."""
    scratch_marks = os.path.join(folder, "floor-marks")
    text = open(engine).read().replace(os.path.join(folder, "marks"), scratch_marks)
    text = text.replace(f"sleep {ENGINE_SECONDS}\n", "")
    probe = os.path.join(folder, "floor.sh")
    with open(probe, "w") as f:
        f.write(text)
    os.chmod(probe, 0o755)
    took = []
    for i in range(20):
        started = time.time()
        subprocess.run([probe], env=dict(os.environ, KJOBS_EVENT=str(i),
                                         KJOBS_SCHEDULED_AT="2027-01-01T00:00:00+00:00"),
                       check=True)
        with open(scratch_marks) as f:
            line = f.read().split("\n")[-3]  # the start mark of this run
        took.append(int(line.split()[3]) / 1e9 - started)
    return statistics.median(took)


def count_marks(path, what):
    try:
        with open(path) as f:
            return sum(1 for line in f if line.startswith(what + " "))
    except FileNotFoundError:
        return 0


def read_marks(path):
    marks = []
    try:
        with open(path) as f:
            for line in f:
                words = line.split()
                if len(words) != 4:
                    continue
                at = calendar.timegm(time.strptime(words[2][:19], "%Y-%m-%dT%H:%M:%S"))
                marks.append((words[0], int(words[1]), at, int(words[3]) / 1e9))
    except FileNotFoundError:
        pass
    return marks


def fleet_figures(build, scratch):
    """The figures of the fleet rows; raises on a failure of the bench
    itself (a server or an agent that does not start)."""
    scratch = os.path.join(scratch, "fleet")
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    # The agents' hold files too go with the scratch, not to the user's
    # runtime folder.
    env = dict(os.environ, KJOBS_KEY_FILE=os.path.join(scratch, "secret.key"), HOME=scratch,
               XDG_CONFIG_HOME=scratch, XDG_RUNTIME_DIR=os.path.abspath(scratch))
    env.pop("KJOBS_CONFIG", None)
    server = Server(build, scratch)
    try:
        idle = idle_and_propagation(build, scratch, server, env)
        busy_figures = busy(build, scratch, server, env, idle["ready"], idle["fill"])
    finally:
        server.stop()
    return idle, busy_figures


def fmt_ms(seconds):
    return f"{seconds * 1e3:,.0f} ms" if seconds >= 0.01 else f"{seconds * 1e3:.2f} ms"


def fleet_rows(t, figures):
    idle_what = f"fleet: idle server load, {IDLE_AGENTS} agents on {EVENTS:,} events"
    change_what = "fleet: change propagation"
    once_what = f"fleet: exactly once, {BUSY_AGENTS} agents"
    latency_what = f"fleet: firing-to-start latency, {BUSY_AGENTS} agents"
    # The old design: every agent read the whole schedule every 5 s, 20
    # loads a second for 100 agents, each about 140 ms of the server's time:
    # 2.8 server seconds a second. The new one, listening, reads nothing
    # while nothing changes: what is left are the agents' heartbeats, one
    # write transaction per agent every 30 s (3.3 a second for 100). Asked:
    # no more transactions than those and a quarter, and at most 1% of the
    # old server time above the floor (1.7 s in 60 s).
    heartbeats = IDLE_AGENTS / HEARTBEAT_SECONDS
    idle_target = f"<= {1.25 * heartbeats:.1f} tx/s, CPU <= floor + 1.7 s"
    change_target = "< 1 s to the last agent"
    once_target = "0 lost, 0 doubled, cap held"
    latency_target = "p99 < 1 s"
    if isinstance(figures, str):
        for what, target in [(idle_what, idle_target), (change_what, change_target),
                             (once_what, once_target), (latency_what, latency_target)]:
            t.missing(what, target, figures)
        return
    idle, busy_figures = figures
    statements, transactions, cpu = idle["idle"]
    f_statements, f_transactions, f_cpu = idle["floor"]
    per_second = transactions / IDLE_SECONDS
    met = per_second <= 1.25 * heartbeats and cpu <= f_cpu + 1.7
    t.add(idle_what, f"{per_second:.1f} tx/s, {cpu:.2f} s CPU", idle_target, met,
          f"over {IDLE_SECONDS} s: {statements / IDLE_SECONDS:.1f} statements/s "
          f"({statements / max(transactions, 1):.0f} a transaction), server CPU {cpu:.2f} s "
          f"(the old design: {2.8 * IDLE_SECONDS:.0f} s); floor ({2 * IDLE_AGENTS} connections open, "
          f"doing nothing): {f_statements / IDLE_SECONDS:.1f} stmt/s, "
          f"{f_transactions / IDLE_SECONDS:.1f} transactions/s, {f_cpu:.2f} s CPU; the agents' "
          f"own CPU {idle['agents_cpu']:.2f} s; {IDLE_AGENTS} agents ready "
          f"{idle['ready']:.0f} s after their start, {idle['rss'] / 2**20:,.0f} MB resident "
          f"({idle['rss'] / IDLE_AGENTS / 2**20:.0f} MB each)")

    lasts = [a["last"] for a in idle["adds"]]
    medians = [a["median"] for a in idle["adds"]]
    rtt_median, rtt_max = idle["rtt"]
    t.add(change_what, f"p50 {fmt_ms(statistics.median(lasts))}, max {fmt_ms(max(lasts))}",
          change_target, max(lasts) < 1,
          f"{IDLE_AGENTS} agents on {EVENTS:,} events, from the start of `kjobs event add` "
          f"until the last agent logged the new event read, {len(lasts)} adds; median agent "
          f"{fmt_ms(statistics.median(medians))}; the add itself "
          f"{fmt_ms(statistics.median(a['command'] for a in idle['adds']))}; floor: one NOTIFY "
          f"round trip {fmt_ms(rtt_median)} (max {fmt_ms(rtt_max)} of 50)")

    once_rows(t, busy_figures, once_what, once_target, latency_what, latency_target)


def once_rows(t, b, once_what, once_target, latency_what, latency_target):
    due = b["due"]
    entries = {}
    states = {}
    for line in b["journal"].split("\n"):
        words = line.split()
        if len(words) < 7:
            continue
        key = (int(words[0]), int(words[1]))
        entries.setdefault(key, []).append(words[2])
        states[words[2]] = states.get(words[2], 0) + 1
    lost = [k for k in due if k not in entries]
    interrupted = {k: sum(1 for s in v if s in ("interrupted", "running")) for k, v in entries.items()}
    succeeded = {k: sum(1 for s in v if s == "succeeded") for k, v in entries.items()}
    doubled = [k for k, v in entries.items() if len(v) - interrupted[k] > 1 or succeeded[k] > 1]
    starts = {}
    for what, event, at, moment in b["marks"]:
        if what == "start":
            starts.setdefault((event, at), []).append(moment)
    doubled_marks = [k for k, v in starts.items() if len(v) > 1 + interrupted.get(k, 0)]
    not_due = [k for k in entries if k not in due]
    # The cap, as the engines saw it.
    steps = []
    for what, event, at, moment in b["marks"]:
        if due.get((event, at)) == "pool:c":
            steps.append((moment, 1 if what == "start" else -1))
    steps.sort(key=lambda s: (s[0], s[1]))
    running = most = 0
    for _, step in steps:
        running += step
        most = max(most, running)
    statements, transactions, cpu = b["busy"]
    seconds = b["seconds"]
    ok = not lost and not doubled and not doubled_marks and not not_due and most <= CAP
    t.add(once_what, f"{len(lost)} lost, {len(doubled) + len(doubled_marks)} doubled",
          once_target, ok,
          f"{len(due):,} firings of {EVENTS:,} events due in {WINDOW} s; journal entries "
          + ", ".join(f"{n:,} {s}" for s, n in sorted(states.items()))
          + f"; {len(starts):,} started by the engines; {len(not_due)} entries of no due firing; "
          f"pool c at most {most} running at once (cap {CAP}); busy: "
          f"{statements / seconds:,.0f} stmt/s, {transactions / seconds:,.0f} transactions/s, "
          f"server CPU {cpu / seconds:.2f} s a second, the agents' {b['agents_cpu'] / seconds:.2f} "
          f"s a second; {BUSY_AGENTS} agents ready {b['ready']:.0f} s after their start")

    delays = sorted(min(v) - at for (event, at), v in starts.items() if due.get((event, at)) != "pool:c")
    capped = sorted(min(v) - at for (event, at), v in starts.items() if due.get((event, at)) == "pool:c")
    if not delays:
        t.missing(latency_what, latency_target, "no firing started")
        return
    p50 = delays[len(delays) // 2]
    p99 = delays[min(len(delays) - 1, int(len(delays) * 0.99))]
    t.add(latency_what, f"p50 {fmt_ms(p50)}, p99 {fmt_ms(p99)}", latency_target, p99 < 1,
          f"from the firing's instant to its engine's start mark, {len(delays):,} firings "
          f"outside the capped pool; max {fmt_ms(delays[-1])}; pool c (waits for its cap by "
          f"design) p50 {fmt_ms(capped[len(capped) // 2]) if capped else '-'}, max "
          f"{fmt_ms(capped[-1]) if capped else '-'}; floor: the engine script started "
          f"directly, to its mark {fmt_ms(b['floor'])}")
