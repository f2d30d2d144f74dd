"""Helpers for the tests of the sound as it comes out: a private PulseAudio
server whose sink writes to a FIFO, the FIFO read with the arrival time of
every block, the tones measured from the samples, and a run of the real
binary whose standard output is read with arrival times too.

Samples are 48000 Hz, mono, signed 16-bit, as the program renders them and
as the pipe sink is set to take them. Times are CLOCK_MONOTONIC
nanoseconds, the program's own clock."""

import array
import fcntl
import os
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

import harness

SAMPLE_RATE_HZ = 48000
TIMER_INPUT_HZ = 1193182
PERIOD_SAMPLES = 2048 * SAMPLE_RATE_HZ / TIMER_INPUT_HZ  # one tone period
TONE_SAMPLES = 33 * PERIOD_SAMPLES
SWEEP_HZ = [281 + 20 * k for k in range(1, 26)]
BELL = b"\x07"


def pitch_hz(nominal_hz):
    """The pitch the speaker's timer gives for a frequency."""
    return TIMER_INPUT_HZ / (1193180 // nominal_hz)


def edges_of(samples, first, last):
    """Sample indices where the wave changes sign, within first..last."""
    return [i for i in range(first + 1, last + 1) if (samples[i] > 0) != (samples[i - 1] > 0)]


def fit_line(points):
    """Least squares y = a + h x over (x, y) pairs."""
    n = len(points)
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    sxx = sum((x - mx) ** 2 for x, _ in points)
    h = sum((x - mx) * (y - my) for x, y in points) / sxx
    return my - h * mx, h


def tones_of(samples, edges=None):
    """The tones in a capture, as (start, end, frequency_hz) in samples, from
    the sign changes alone (edges, those of the samples unless given): within
    a tone they fall on a straight line (a fixed half period); a new tone
    bends the line. Each boundary is then placed where the two fitted lines
    meet in phase, since the wave's phase runs on across tones."""
    sounding = [i for i, s in enumerate(samples) if s != 0]
    if not sounding:
        return []
    first, last = sounding[0], sounding[-1]
    if edges is None:
        edges = edges_of(samples, first, last)
    # Greedy split: a new tone where three sign changes in a row stray from
    # the line of the current one by more than 1.5 samples, the same way.
    groups, current = [], [0]
    j = 1
    while j < len(edges):
        if len(current) < 8:
            current.append(j)
            j += 1
            continue
        a, h = fit_line([(k, edges[k]) for k in current])
        strays = [edges[k] - (a + h * k) for k in range(j, min(j + 3, len(edges)))]
        if len(strays) == 3 and (all(s > 1.5 for s in strays) or all(s < -1.5 for s in strays)):
            groups.append(current)
            current = [j]
        else:
            current.append(j)
        j += 1
    groups.append(current)
    lines = []
    for group in groups:
        core = group[3:-3] if len(group) > 12 else group
        lines.append(fit_line([(k, edges[k]) for k in core]))
    bounds = [first]
    for (a1, h1), (a2, h2) in zip(lines, lines[1:]):
        # Same phase (edge index) at the boundary x: (x - a1) / h1 == (x - a2) / h2.
        bounds.append((a1 * h2 - a2 * h1) / (h2 - h1))
    bounds.append(last + 1)
    return [(bounds[i], bounds[i + 1], SAMPLE_RATE_HZ / (2 * lines[i][1]))
            for i in range(len(lines))]


# The program's output buffer, rendered for the instant it is asked for.
OUTPUT_BUFFER_SAMPLES = 960
# The longest underrun taken for one: the sound server played silence for
# want of samples from a client starved of processor time.
UNDERRUN_SAMPLES = 2 * OUTPUT_BUFFER_SAMPLES


def _runs_on(edges, start, end):
    """Whether the wave after the gap start..end keeps the phase it had
    before it: its first sign changes after the gap where the line of the
    last ones before it puts them, within a few samples (a wave begun
    afresh, or another tone's, would not be). Then the half period before
    it."""
    before = [e for e in edges if e < start][-6:]
    after = [e for e in edges if e > end][:3]
    if len(before) < 6 or len(after) < 3:
        return False, None
    a, h = fit_line(list(enumerate(before)))
    for e in after:
        k = round((e - a) / h)
        if abs(a + h * k - e) > 3:
            return False, h
    return True, h


def heard_tones(samples):
    """tones_of for the sweep as a starved machine may play it, with the
    gaps starvation leaves (runs of zeros within the sweep, whose square
    wave is never zero). Returns (tones, problems, slack): slack, for each
    tone, how far its length may stray beyond a period.
    - An underrun: the server played silence in place of samples it did
      not get in time, up to UNDERRUN_SAMPLES; the wave after it runs on in
      the phase it had, the clock's. The sign changes the gap hid are put
      back where the wave's line has them, so the tone keeps its length.
    - A late handover: the queue hands a tone over in the last period of
      the tone two before it; a wait that wakes more than a tone period
      late has the tone taken only in the last period of the tone before,
      within a buffer of its start, and the output may have rendered that
      instant already. That buffer then ends quiet, shorter than a buffer,
      and the tone plays whole, its wave begun afresh, from the next. An
      underrun across the start of a tone looks the same but for its
      length. Such a gap is taken out and the boundary placed where the
      wave restarts.
    A tone a gap falls in or beside may measure off by the gap's length:
    where a gap ends a tone early, or starts the next, the two cannot be
    told apart at the sample."""
    span = sound_span(samples)
    if span is None:
        return [], [], []
    first, last = span
    gaps, start = [], None
    for i in range(first, last + 1):
        if samples[i] == 0 and start is None:
            start = i
        elif samples[i] != 0 and start is not None:
            gaps.append((start, i))
            start = None
    problems = [f"a gap of {end - start} samples at {start}" for start, end in gaps
                if end - start > UNDERRUN_SAMPLES]
    if problems or not gaps:
        tones = tones_of(samples)
        return tones, problems, [0] * len(tones)
    # Underruns first: their hidden sign changes put back.
    edges = edges_of(samples, first, last)
    restarts = []
    for start, end in gaps:
        runs_on, h = _runs_on(edges, start, end)
        if runs_on:
            before = [e for e in edges if e < start]
            kept = [e for e in edges if e <= before[-1] or e > end]
            hidden, at = [], before[-1] + h
            while at < end:
                hidden.append(at)
                at += h
            j = len(before)
            edges = kept[:j] + hidden + kept[j:]
        else:
            restarts.append((start, end))
    # Then the late handovers, taken out, each wave begun afresh.
    kept, taken, at, moved = array.array("h"), 0, 0, []
    for start, end in restarts:
        kept.extend(samples[at:start])
        moved.append((start - taken, end - start))
        taken += end - start
        at = end
    kept.extend(samples[at:])
    shift = lambda x: x - sum(e - s for s, e in restarts if e <= x)
    edges = [shift(e) for e in edges if not any(s <= e <= e2 for s, e2 in restarts)]
    tones = tones_of(kept, edges)
    problems = []
    for restart, _ in moved:
        if len(tones) < 2:
            break
        k = min(range(len(tones) - 1), key=lambda k: abs(tones[k][1] - restart))
        if abs(tones[k][1] - restart) >= TONE_SAMPLES / 2:
            # Inside a tone: silence put in and the sound carried on after
            # it, the wave whole once the gap is out.
            continue
        tones[k] = (tones[k][0], restart, tones[k][2])
        tones[k + 1] = (restart, tones[k + 1][1], tones[k + 1][2])
    # In the kept samples' count: where each gap was, and how long.
    places = [(shift(s), e - s) for s, e in gaps]
    slack = []
    for start, end, _ in tones:
        near = [n for at, n in places if start - OUTPUT_BUFFER_SAMPLES <= at <= end
                + OUTPUT_BUFFER_SAMPLES]
        slack.append(max(near, default=0))
    return tones, problems, slack


def sweep_problems(tones, first_tone=0, slack=None):
    """What is wrong with the tones of a capture as the sweep from its tone
    first_tone on (0-based), back to back: their count, pitches and lengths
    (the first one too when it is the sweep's first), each length within a
    period and its slack (heard_tones). Empty when right."""
    slack = slack or [0] * len(tones)
    expected = SWEEP_HZ[first_tone:]
    if len(tones) != len(expected):
        return [f"{len(tones)} tones instead of {len(expected)}: "
                + str([(round(s), round(e), round(f, 1)) for s, e, f in tones])]
    problems = []
    for k, ((start, end, frequency_hz), nominal_hz) in enumerate(zip(tones, expected)):
        if abs(frequency_hz - pitch_hz(nominal_hz)) > 1.0:
            problems.append(f"tone {k + 1 + first_tone}: {frequency_hz:.1f} Hz")
        if (k > 0 or first_tone == 0) and \
                abs(end - start - TONE_SAMPLES) > PERIOD_SAMPLES + slack[k]:
            problems.append(f"tone {k + 1 + first_tone}: {end - start:.0f} samples")
    return problems


class Capture:
    """Reads a FIFO on a thread of its own from now on, noting when each
    block arrives. A writer end is held open by the capture itself until
    finish(), so that a writer that comes and goes does not end it.

    written() counts the samples the writer has put into the FIFO so far,
    read or not: the kernel's count of what waits in the pipe beside what
    the thread took out, so that a reader starved of processor time does
    not make the sound seem late. The pipe is made large enough to hold
    the whole sweep and more, so that the writer never waits for it."""

    PIPE_BYTES = 1 << 20

    def __init__(self, path):
        self.path = path
        self.blocks = []  # (arrival ns, bytes)
        self._taken = 0  # bytes the thread read
        self._lock = threading.Lock()
        self._read_fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        self._write_fd = os.open(path, os.O_WRONLY)
        try:
            fcntl.fcntl(self._read_fd, fcntl.F_SETPIPE_SZ, self.PIPE_BYTES)
        except OSError:
            pass  # a smaller pipe: the writer may wait for the reader
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        while True:
            select.select([self._read_fd], [], [])
            with self._lock:
                try:
                    data = os.read(self._read_fd, 65536)
                except BlockingIOError:
                    continue
                if not data:
                    return
                self._taken += len(data)
                self.blocks.append((time.monotonic_ns(), data))

    def written(self):
        """Samples written into the FIFO up to now."""
        with self._lock:
            waiting = struct.unpack("i", fcntl.ioctl(self._read_fd, termios.FIONREAD,
                                                     b"\0" * 4))[0]
            return (self._taken + waiting) // 2

    def finish(self):
        """Stops reading once every writer is gone; (samples, arrival ns of
        each sample)."""
        os.close(self._write_fd)
        self._thread.join(harness.DEADLINE_S)
        os.close(self._read_fd)
        data = b"".join(b for _, b in self.blocks)
        samples = array.array("h")
        samples.frombytes(data[:len(data) // 2 * 2])
        if sys.byteorder != "little":
            samples.byteswap()
        arrivals = []
        for at_ns, block in self.blocks:
            arrivals.extend([at_ns] * (len(block) // 2))
        # A block cut in the middle of a sample counts with the next.
        del arrivals[len(samples):]
        return samples, arrivals


def sound_span(samples):
    """Index of the first and of the last sounding sample; None when silent."""
    first = next((i for i, s in enumerate(samples) if s != 0), None)
    if first is None:
        return None
    last = len(samples) - 1
    while samples[last] == 0:
        last -= 1
    return first, last


class PulseServer:
    """A PulseAudio server of the test's own: no configuration of the
    machine's, its runtime files in a temporary directory, a native socket
    there and one sink, a module-pipe-sink timed by the system clock that
    writes to a FIFO. It runs as an ordinary user daemon would; run by root
    (CI), it says that it is not meant to and goes on."""

    def __init__(self):
        if not shutil.which("pulseaudio"):
            raise unittest.SkipTest("pulseaudio not installed")
        # Its clients read the whole of /dev/shm as they connect.
        harness.remove_faketime_leftovers()
        self.dir = tempfile.mkdtemp(prefix="horalux-pulse-")
        self.fifo = os.path.join(self.dir, "sink.raw")
        os.mkfifo(self.fifo)
        self.socket = os.path.join(self.dir, "native")
        home = os.path.join(self.dir, "home")
        os.mkdir(home)
        self.capture = Capture(self.fifo)
        env = harness.environment({"HOME": home, "XDG_RUNTIME_DIR": self.dir,
                                   "PULSE_RUNTIME_PATH": os.path.join(self.dir, "runtime"),
                                   "PULSE_STATE_PATH": os.path.join(self.dir, "state")},
                                  drop=("PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY"))
        self._log = open(os.path.join(self.dir, "log"), "wb")
        self.proc = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--disable-shm=yes", "--log-level=error", "--log-target=stderr",
             f"--load=module-native-protocol-unix socket={self.socket} auth-anonymous=1",
             f"--load=module-pipe-sink file={self.fifo} sink_name=horalux_test format=s16le "
             "rate=48000 channels=1 use_system_clock_for_timing=yes"],
            env=env, stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log,
            start_new_session=True)
        # What a client of this server needs. A server named so is never
        # spawned by the client library in its place.
        self.client_env = {"SDL_AUDIODRIVER": "pulseaudio", "PULSE_SERVER": f"unix:{self.socket}"}
        try:
            harness.wait_until(self._answers, what="the PulseAudio server")
        except BaseException:
            self.close()
            raise

    def _answers(self):
        if self.proc.poll() is not None:
            with open(os.path.join(self.dir, "log"), "rb") as f:
                raise AssertionError(f"pulseaudio ended: {f.read().decode(errors='replace')}")
        done = subprocess.run(["pactl", "info"], env=harness.environment(self.client_env),
                              capture_output=True, timeout=harness.DEADLINE_S)
        return done.returncode == 0

    def written(self):
        """Samples its sink has written so far, as Capture.written()."""
        return self.capture.written()

    def finish(self):
        """Stops the server; what its sink wrote, as Capture.finish()."""
        self.proc.terminate()
        self.proc.wait(harness.DEADLINE_S)
        return self.capture.finish()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._log.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class TimedRun:
    """The real binary with standard output on a pipe read as it comes: the
    arrival time of each byte of interest, and of the process's end; its
    processor time and peak memory. With written (a Capture's), the samples
    the output had written when each mark was seen (counts): the mark seen
    late, by a starved reader, only counts more. starved: whether the
    threads of the run, and of the processes in also_watched (a sound
    server's), waited for a processor longer than a buffer (WaitWatch)."""

    def __init__(self, args, env, marks=(), wrapper=(), written=None, also_watched=()):
        self.started_ns = time.monotonic_ns()
        self.proc = subprocess.Popen([*wrapper, harness.horalux_binary(), *args], env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, start_new_session=True)
        watch = WaitWatch(self.proc.pid, *also_watched)
        self.marks = {m: None for m in marks}  # byte string -> arrival ns of its end
        self.counts = {m: None for m in marks}  # byte string -> samples written by then
        self.out = b""
        self.err = b""
        pidfd = os.pidfd_open(self.proc.pid)
        streams = {self.proc.stdout.fileno(): "out", self.proc.stderr.fileno(): "err"}
        deadline = time.monotonic() + 30
        self.ended_ns = None
        while streams or self.ended_ns is None:
            if time.monotonic() > deadline:
                self.proc.kill()
                raise AssertionError(f"horalux {args} still running after 30 s")
            ready, _, _ = select.select([*streams, pidfd] if self.ended_ns is None else
                                        list(streams), [], [], 1.0)
            now_ns = time.monotonic_ns()
            for fd in ready:
                if fd == pidfd:
                    self.ended_ns = now_ns
                    continue
                data = os.read(fd, 65536)
                if not data:
                    del streams[fd]
                elif streams[fd] == "err":
                    self.err += data
                else:
                    self.out += data
                    for mark, seen in self.marks.items():
                        if seen is None and mark in self.out:
                            self.marks[mark] = now_ns
                            if written is not None:
                                self.counts[mark] = written()
        os.close(pidfd)
        self.waited_ns = watch.waited_ns()
        self.starved = self.waited_ns > WaitWatch.STARVED_NS
        self.proc.stdout.close()
        self.proc.stderr.close()
        # Its own processor time and peak memory, as it is reaped (the peak
        # is never below that of the process it was forked from: a wrapper
        # such as time(1) measures it better).
        _, status, usage = os.wait4(self.proc.pid, 0)
        self.proc.returncode = self.status = os.waitstatus_to_exitcode(status)
        self.cpu_s = usage.ru_utime + usage.ru_stime
        self.peak_kib = usage.ru_maxrss


def _run_queue_waits(pid):
    """{tid: ns waited on a run queue so far} for the threads of process pid
    (the kernel's schedstat)."""
    waits = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return waits
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                waits[int(tid)] = int(f.read().split()[1])
        except (OSError, IndexError, ValueError):
            pass
    return waits


class WaitWatch:
    """How long the threads that make the sound (those of the given
    processes and of every process below them) waited for a processor
    while watched: the kernel's run-queue wait of each thread, read every
    few ms on a thread of the watch's own. The kernel counts it, so a
    starved watch only reads it later. A thread first seen after the watch
    began counts from its start; the last few ms of one that ends between
    two readings are lost.

    Less than a buffer's length in all (STARVED_NS) and no thread that
    plays the sound could have been held past its buffer: a sound that is
    wrong then is the program's fault. More, and the machine may have
    starved the sound, which keeps step with the clock: its shape then
    says nothing of the program."""

    STARVED_NS = OUTPUT_BUFFER_SAMPLES * 1_000_000_000 // SAMPLE_RATE_HZ
    EVERY_S = 0.004

    def __init__(self, *pids):
        self._roots = list(pids)
        self._first, self._last = {}, {}
        self._seen_before = True
        self._read()
        self._seen_before = False
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _read(self):
        pids = list(self._roots)
        for pid in self._roots:
            pids += harness.descendants(pid)
        for pid in pids:
            for tid, ns in _run_queue_waits(pid).items():
                self._first.setdefault(tid, ns if self._seen_before else 0)
                self._last[tid] = ns

    def _watch(self):
        while not self._done.wait(self.EVERY_S):
            self._read()

    def waited_ns(self):
        """Stops the watch: the run-queue wait of the watched threads, in
        all, since it began."""
        if not self._done.is_set():
            self._read()
            self._done.set()
            self._thread.join(harness.DEADLINE_S)
        return sum(self._last[tid] - self._first[tid] for tid in self._last)

    def starved(self):
        return self.waited_ns() > self.STARVED_NS


# A capture whose checks fail on a run the machine starved is taken again,
# this many times in all, and skipped only if every one was starved.
TAKES = 3


class Take:
    """One capture among takes(): the checks run within it; starved is set
    (before them) from the run's WaitWatch."""

    def __init__(self):
        self.starved = False
        self.failure = None

    def __enter__(self):
        return self

    def __exit__(self, kind, error, trace):
        if kind is None or not issubclass(kind, AssertionError) or not self.starved:
            return False
        self.failure = str(error).splitlines()[0] if str(error) else kind.__name__
        return True


def takes(test):
    """The takes of one capture: for take in takes(self): with take: ...
    A take that passes ends them; one that fails unstarved fails the test;
    every take starved and failed skips it, with what each found."""
    failures = []
    for _ in range(TAKES):
        take = Take()
        yield take
        if take.failure is None:
            return
        failures.append(take.failure)
    test.skipTest(f"the machine starved the sound of every take: {failures}")


class SilentServer:
    """A sound server that is not one: a Unix socket that takes every
    connection and never answers on it, as a hung server would."""

    def __init__(self):
        import socket
        self.dir = tempfile.mkdtemp(prefix="horalux-silent-")
        self.path = os.path.join(self.dir, "native")
        self._listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._listener.bind(self.path)
        self._listener.listen(16)
        self._held = []
        self._thread = threading.Thread(target=self._take, daemon=True)
        self._thread.start()
        self.client_env = {"SDL_AUDIODRIVER": "pulseaudio", "PULSE_SERVER": f"unix:{self.path}"}

    def _take(self):
        while True:
            try:
                connection, _ = self._listener.accept()
            except OSError:
                return
            self._held.append(connection)

    def close(self):
        import socket
        try:
            self._listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._listener.close()
        for connection in self._held:
            connection.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
