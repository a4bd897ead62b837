#!/usr/bin/env python3
"""twrvconsole's defaults against a monitor whose console support is off.

    twrvconsole_defaults_e2e.py CONSOLE_BINARY

A stand-in for such a monitor: a loopback listener that takes each
connection and closes it without an answer, as the web server does with a
console request while "EnableConsoleSupport" is 0. Without --port the console
takes the port from the instance's twRVWebServer.ini, and it says that console
support may be off instead of calling the monitor unreachable.
"""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time


def silent_listener():
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(16)
    srv.settimeout(0.2)
    done = threading.Event()

    def serve():
        while not done.is_set():
            try:
                conn, _ = srv.accept()
            except OSError:
                continue
            conn.close()

    t = threading.Thread(target=serve, daemon=True)
    t.start()
    return srv, done, t


def output_of(console, env, args, wanted, seconds=15):
    proc = subprocess.Popen([console] + args, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            start_new_session=True)
    out = b""
    end = time.monotonic() + seconds
    os.set_blocking(proc.stdout.fileno(), False)
    while time.monotonic() < end and wanted.encode() not in out:
        chunk = proc.stdout.read()
        if chunk:
            out += chunk
        elif proc.poll() is not None:
            break
        else:
            time.sleep(0.1)
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
    rest = proc.stdout.read()
    return out + (rest or b"")


def main(argv):
    console = argv[1]
    failures = []
    srv, done, thread = silent_listener()
    port = srv.getsockname()[1]
    try:
        with tempfile.TemporaryDirectory(prefix="twrv_console_defaults_") as root:
            home = os.path.join(root, "var", "lib", "twrv")
            os.makedirs(home)
            with open(os.path.join(home, "twRVWebServer.ini"), "w") as f:
                f.write("[RavelinPerformance]\nPort=%d\n" % port)
            env = dict(os.environ, TWRV_ROOT=root)
            wanted = ("monitor 127.0.0.1:%d accepted the connection but did not answer the "
                      "registration: its console support may be off" % port)
            for args, what in (([], "the instance's port, without --port"),
                               (["--port", str(port)], "the port given")):
                out = output_of(console, env, args, wanted).decode(errors="replace")
                ok = wanted in out
                print(("ok   " if ok else "FAIL ") + what, flush=True)
                if not ok:
                    failures.append(what)
                    print(out)
    finally:
        done.set()
        thread.join()
        srv.close()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
