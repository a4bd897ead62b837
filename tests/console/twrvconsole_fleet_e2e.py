#!/usr/bin/env python3
"""One twrvconsole watching two trace-mode monitors.

    twrvconsole_fleet_e2e.py MONITOR_BINARY CONSOLE_BINARY BUILD_DIR

Two fresh instances (as twrvconsole_e2e.py makes them), only the first
running when the console starts. Checks that the console registers with the
first and prints its alerts while it keeps retrying the second, registers
with the second once it runs, prints the second's stop notice and goes on
with the first while the second is down, registers again after the second
restarts, begins every line with the HOST:PORT it came from, and ends with
status 0 on CTRL-C. Wrong monitor arguments are refused with a reason.
Everything started is stopped and the directory removed.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile

from twrvconsole_e2e import Check, make_instance, start_monitor, stop, wait_for


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    monitor, console, build = (os.path.abspath(a) for a in argv[1:4])
    root = tempfile.mkdtemp(prefix="twrv_fleet_e2e_")
    procs = {}
    check = Check()
    out_path = os.path.join(root, "console.out")
    try:
        inst = {}
        for name in ("a", "b"):
            os.mkdir(os.path.join(root, name))
            env, port = make_instance(build, os.path.join(root, name))
            inst[name] = (env, port, "127.0.0.1:%d" % port)
        a, b = inst["a"][2], inst["b"][2]

        refused = [
            (["127.0.0.1:0"], "is not HOST:PORT"),
            ([a, "--port", "80"], "not both"),
            ([a, a], "named twice"),
            ([a, b, "--get", "twRVWebServer.ini"], "--get fetches from one monitor"),
        ]
        for args, reason in refused:
            r = subprocess.run([console] + args, stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=30)
            check.expect(r.returncode == 1 and reason.encode() in r.stderr,
                         "refused with '%s': %s" % (reason, " ".join(args)))

        def start(name):
            env, port, _ = inst[name]
            out = open(os.path.join(root, "monitor-%s.out" % name), "ab")
            procs[name] = start_monitor(monitor, env, port, out)
            return procs[name] is not None

        if not start("a"):
            check.expect(False, "monitor a listens")
            return 1
        procs["console"] = subprocess.Popen(
            [console, a, b, "--activity"], stdin=subprocess.DEVNULL,
            stdout=open(out_path, "wb"), stderr=subprocess.STDOUT, start_new_session=True)

        def lines():
            with open(out_path, errors="replace") as f:
                return f.read().splitlines()

        def count(label, *texts):
            return sum(1 for l in lines()
                       if l.startswith(label + " ") and all(t in l for t in texts))

        def at_least(n, label, *texts):
            return lambda: count(label, *texts) >= n

        alert = ("ALERT", "High no. Running processes")
        check.expect(wait_for(at_least(1, a, "register monitor " + a), 20), "registers with a")
        check.expect(wait_for(at_least(1, b, "waiting", "not reachable"), 20),
                     "says b is not reachable")
        check.expect(wait_for(at_least(1, a, *alert), 30), "prints a's alert while b is down")

        if not start("b"):
            check.expect(False, "monitor b listens")
            return 1
        check.expect(wait_for(at_least(1, b, "register monitor " + b), 30),
                     "registers with b once it runs")
        check.expect(wait_for(at_least(1, b, *alert), 30), "prints b's alert")

        stop(procs["b"], signal.SIGTERM, 40)
        check.expect(wait_for(at_least(1, b, "is stopping"), 20), "prints b's stop notice")
        check.expect(wait_for(at_least(2, b, "waiting", "not reachable"), 20),
                     "retries b after its stop")
        before = count(a, *alert)
        check.expect(wait_for(at_least(before + 1, a, *alert), 30),
                     "goes on with a while b is down")

        registered = count(b, "register monitor " + b)
        b_alerts = count(b, *alert)
        if not start("b"):
            check.expect(False, "monitor b listens again")
            return 1
        check.expect(wait_for(at_least(registered + 1, b, "register monitor " + b), 30),
                     "registers with b again after its restart")
        check.expect(wait_for(at_least(b_alerts + 1, b, *alert), 30),
                     "prints b's alerts after its restart")

        check.expect(stop(procs["console"], signal.SIGINT, 20) == 0,
                     "ends with status 0 on CTRL-C")
        strays = [l for l in lines() if not l.startswith((a + " ", b + " "))]
        check.expect(not strays and len(lines()) > 0,
                     "every line begins with its monitor's HOST:PORT %r" % strays[:3])
        return 1 if check.failures else 0
    finally:
        for name in ("console", "a", "b"):
            stop(procs.get(name), signal.SIGTERM, 40)
        if check.failures:
            for name in ("console.out", "monitor-a.out", "monitor-b.out"):
                path = os.path.join(root, name)
                if os.path.exists(path):
                    with open(path, errors="replace") as f:
                        sys.stdout.write("---- %s (tail)\n%s" % (name, f.read()[-3000:]))
        if os.environ.get("KEEP"):
            print("kept", root)
        else:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
