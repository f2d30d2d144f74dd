"""Random signals at random moments: runs inside and outside the window, each
sent one signal of a terminating kind (an ending signal, a crash, or SIGINT)
at a random moment from its verdict to a little past its end, on a
pseudo-terminal of the test's own. After each: the terminal's settings and
modes as they were, nothing on standard error, the run's time bounded, exit
status 0 (a crash: its own death, or 0 when it came too late to matter).

HORALUX_SIGNAL_TRIES sets the number of runs (default 60),
HORALUX_SIGNAL_SEED the seed; a failure names both."""

import collections
import concurrent.futures
import os
import random
import signal
import unittest

import harness
from fixtures import faults, pty_run

TRIES = int(os.environ.get("HORALUX_SIGNAL_TRIES", "60"))
BOUND_S = 10.0
# The inside run's command: long enough for signals to land while it runs.
INSIDE_COMMAND = "sleep 0.3"
# Moments up to this long after the verdict: the runs last 1.4 to 1.7 s.
LATEST_S = 1.9

ENDING = [signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2,
          signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF, signal.SIGXCPU, signal.SIGXFSZ,
          signal.SIGIO, signal.SIGPWR, signal.SIGRTMIN, signal.SIGRTMIN + 3, signal.SIGRTMAX]
if hasattr(signal, "SIGSTKFLT"):
    ENDING.append(signal.SIGSTKFLT)
CRASH = [signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE, signal.SIGILL, signal.SIGABRT,
         signal.SIGTRAP, signal.SIGSYS]
KINDS = [("ending", s) for s in ENDING] + [("crash", s) for s in CRASH] + [("break",
                                                                           signal.SIGINT)]


def name_of(number):
    try:
        return signal.Signals(number).name
    except ValueError:
        return f"SIGRTMIN+{number - signal.SIGRTMIN}"


class RandomSignalTest(unittest.TestCase):
    def test_random_signals_at_random_moments(self):
        seed = int(os.environ.get("HORALUX_SIGNAL_SEED") or random.SystemRandom().randrange(1 << 30))
        rng = random.Random(seed)
        tries = []
        for i in range(TRIES):
            inside = rng.random() < 0.5
            kind, number = rng.choice(KINDS)
            tries.append((i, inside, kind, number, rng.uniform(0.0, LATEST_S)))

        def one(trial):
            _, inside, _, number, delay = trial
            args = [*faults.WINDOW, INSIDE_COMMAND if inside else "x"]
            verdict = b"ejecutese!" if inside else b"FUERA DE HORA"
            steps = [(verdict, ("signal_after", delay, number)),
                     (faults.PROMPT.encode(), ("key_until_end", b" "))]
            return pty_run.run([harness.horalux_binary(), *args],
                               pty_run.horalux_env(faults.INSIDE_AT if inside else faults.OUTSIDE_AT),
                               when_text=steps)

        with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
            runs = list(pool.map(one, tries))
        outcomes = collections.Counter()
        failures = []
        for (i, inside, kind, number, delay), run in zip(tries, runs):
            what = (f"try {i} (seed {seed}): {name_of(number)} {delay:.3f} s after the verdict, "
                    f"{'inside' if inside else 'outside'}")
            problems = run.terminal_problems()
            if run.err:
                problems.append(f"standard error {run.err!r}")
            if run.seconds > BOUND_S:
                problems.append(f"took {run.seconds:.1f} s")
            if kind == "crash" and run.signal is not None:
                outcome = "died of the crash"
                if run.signal != number:
                    problems.append(f"died of signal {run.signal}")
            elif run.signal is not None or run.status != 0:
                outcome = "wrong ending"
                problems.append(f"status {run.status}, signal {run.signal}")
            elif faults.PROMPT.encode() in run.out:
                outcome = "status 0 after the closing prompt"
            else:
                outcome = "status 0"
            outcomes[outcome] += 1
            if problems:
                failures.append(f"{what}: {problems}; output tail {run.out[-160:]!r}")
        print(f"\n{TRIES} runs, seed {seed}: {dict(outcomes)}")
        self.assertEqual([], failures)
        # The moments cover the run: some signals must have ended it early.
        self.assertGreater(outcomes["died of the crash"] + outcomes["status 0"], 0)


if __name__ == "__main__":
    unittest.main()
