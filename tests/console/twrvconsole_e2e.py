#!/usr/bin/env python3
"""A trace-mode monitor watched by twrvconsole.

    twrvconsole_e2e.py MONITOR_BINARY CONSOLE_BINARY BUILD_DIR

Creates a fresh instance (console support on, a free loopback port, one check
that always fails: more than one running process), runs the monitor in trace
mode and two consoles, one on the activity feed and one not. Checks that both
register, both print the failing check's alert, only the first prints
activity lines, a file of the home directory can be fetched, and both print
the stop notice when the monitor stops; CTRL-C ends each console with exit
status 0. Everything started is stopped and the directory removed.
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

PRODUCT_KEY = ("HKEY_LOCAL_MACHINE\\Software\\Korvel\\Tarnwell Ravelin Performance Monitor"
               "\\CurrentVersion")
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECKS = ["High CPU usage", "Memory low", "% Paging File in use high",
          "System Registry size near or at maximum", "Suspicious no. Server Access attempts",
          "Suspicious no. Server Logon attempts", "High no. Internal Server Errors",
          "High Disk Queue Length"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, seconds):
    end = time.monotonic() + seconds
    while True:
        value = predicate()
        if value or time.monotonic() > end:
            return value
        time.sleep(0.2)


class Check:
    def __init__(self):
        self.failures = []

    def expect(self, condition, what):
        print(("ok   " if condition else "FAIL ") + what, flush=True)
        if not condition:
            self.failures.append(what)


def stop(proc, sig, seconds):
    if proc is None or proc.poll() is not None:
        return proc.returncode if proc else None
    proc.send_signal(sig)
    try:
        return proc.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        return None


def make_instance(build, root):
    """A fresh instance under root (console support on, a free loopback port,
    one check that always fails); returns its environment and web port."""
    reg = os.path.join(build, "src", "twRVREG", "twrvreg")
    env = dict(os.environ, TWRV_ROOT=root, TWRV_SCM_BACKEND="builtin")
    subprocess.run([os.path.join(SOURCE, "scripts", "init-instance.sh"), build], env=env,
                   check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)

    def setting(name, kind, value, key=PRODUCT_KEY):
        subprocess.run([reg, "--create", "set", key, name, kind, str(value)], env=env, check=True,
                       stdout=subprocess.DEVNULL)

    port = free_port()
    setting("EnableConsoleSupport", "dword", 1)
    setting("PerfInterval", "dword", 2)
    for name in CHECKS:
        setting("Enabled", "dword", 0, PRODUCT_KEY + "\\Performance\\" + name)
    failing = PRODUCT_KEY + "\\Performance\\High no. Running processes"
    setting("Threshold", "dword", 1, failing)
    setting("CountBeforeAction", "dword", 0, failing)
    setting("NonNotificationPeriod", "dword", 0, failing)
    ini = os.path.join(root, "var", "lib", "twrv", "twRVWebServer.ini")
    with open(ini) as f:
        text = f.read()
    with open(ini, "w") as f:
        f.write(text.replace("Port=8080", "Port=%d" % port))
    return env, port


def start_monitor(monitor, env, port, out):
    """Starts a monitor in trace mode and waits until its web port listens;
    returns the process, or None when it did not come up."""
    proc = subprocess.Popen([monitor, "/TRACE"], env=env, stdin=subprocess.DEVNULL,
                            stdout=out, stderr=subprocess.STDOUT, start_new_session=True)

    def listening():
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            return proc.poll() is not None and None
    if not wait_for(listening, 60):
        stop(proc, signal.SIGTERM, 40)
        return None
    return proc


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    monitor, console, build = (os.path.abspath(a) for a in argv[1:4])
    root = tempfile.mkdtemp(prefix="twrv_console_e2e_")
    procs = {}
    outputs = {}
    check = Check()
    try:
        env, port = make_instance(build, root)
        log = open(os.path.join(root, "monitor.out"), "wb")
        procs["monitor"] = start_monitor(monitor, env, port, log)
        if procs["monitor"] is None:
            check.expect(False, "the monitor listens on port %d" % port)
            return 1

        for name, extra in (("feed", ["--activity"]), ("plain", [])):
            outputs[name] = os.path.join(root, name + ".out")
            procs[name] = subprocess.Popen(
                [console, "--port", str(port)] + extra, env=env, stdin=subprocess.DEVNULL,
                stdout=open(outputs[name], "wb"), stderr=subprocess.STDOUT,
                start_new_session=True)

        def output(name):
            with open(outputs[name], errors="replace") as f:
                return f.read()

        def has(name, text):
            return lambda: text in output(name)

        for name in ("feed", "plain"):
            check.expect(wait_for(has(name, "register monitor 127.0.0.1:"), 20), name + " console registers")
        for name in ("feed", "plain"):
            check.expect(wait_for(has(name, "High no. Running processes"), 30),
                         name + " console prints the failing check's alert")
        check.expect(wait_for(has("feed", "activity "), 20), "feed console prints activity lines")
        check.expect("activity " not in output("plain"), "plain console prints no activity")

        fetched = subprocess.run([console, "--port", str(port), "--get", "twRVWebServer.ini"],
                                 env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                 timeout=30)
        check.expect(fetched.returncode == 0 and b"[RavelinPerformance]" in fetched.stdout,
                     "a home directory file is fetched")
        missing = subprocess.run([console, "--port", str(port), "--get", "../../etc/passwd"],
                                 env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                 timeout=30)
        check.expect(missing.returncode == 1 and b"not found" in missing.stderr,
                     "a name outside the home directory is not found")

        stop(procs["monitor"], signal.SIGTERM, 40)
        for name in ("feed", "plain"):
            check.expect(wait_for(has(name, "is stopping"), 20),
                         name + " console prints the stop notice")
        for name in ("feed", "plain"):
            check.expect(stop(procs[name], signal.SIGINT, 20) == 0,
                         name + " console ends with status 0 on CTRL-C")
        return 1 if check.failures else 0
    finally:
        for name in ("feed", "plain", "monitor"):
            stop(procs.get(name), signal.SIGTERM, 40)
        if check.failures:
            for name, path in [("monitor", os.path.join(root, "monitor.out"))] + \
                    sorted(outputs.items()):
                if os.path.exists(path):
                    with open(path, errors="replace") as f:
                        sys.stdout.write("---- %s output (tail)\n%s" % (name, f.read()[-3000:]))
        if os.environ.get("KEEP"): print("kept", root)
        else: shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
