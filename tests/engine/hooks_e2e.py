#!/usr/bin/env python3
"""The shipped alerting integrations against the real monitor.

    hooks_e2e.py alertmanager MONITOR_BINARY BUILD_DIR
    hooks_e2e.py prometheus MONITOR_BINARY BUILD_DIR

Creates a fresh instance in a temporary directory with a check that fails
at every sample ("High no. Running processes" over a threshold of 1,
sampled every 2 seconds) and runs the monitor there in trace mode.

alertmanager: starts Debian's prometheus-alertmanager on a free loopback
port (throw-away configuration and storage, clustering off), points the
shipped share/engine/alertmanager.txt at it by editing only its
"RV-HTTPServer:" and "RV-Port:" lines, configures it as the monitor's HTTP
alert-engine file for every level, and waits until Alertmanager lists the
check's alert (GET /api/v2/alerts) with its alertname, instance and
severity labels, its description and its start time.

prometheus: starts Debian's prometheus on a free loopback port with the
shipped share/prometheus/twrv-rules.yml, a 1 s scrape and evaluation
interval and its storage in the temporary directory, scraping the
monitor's /metrics, and waits until the failing-check rule fires for that
check (GET /api/v1/alerts).

Exits 77 (skipped) when the program needed is not installed. Everything
started is stopped and the directory removed, whatever happens.
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "web"))
from pages_e2e import (PRODUCT_KEY, free_port, start_monitor, stop_monitor,  # noqa: E402
                       wait_for)

SKIP = 77
ALERTMANAGER = "/usr/bin/prometheus-alertmanager"
PROMETHEUS = "/usr/bin/prometheus"
CHECK = "High no. Running processes"
CHECK_KEY = PRODUCT_KEY + "\\Performance\\" + CHECK
ENGINE_KEY = PRODUCT_KEY + "\\AlertEngine"


def get_json(url):
    try:
        with urllib.request.urlopen(url, timeout=5) as answer:
            return json.load(answer)
    except (OSError, ValueError):
        return None


def start_child(args, log_path):
    log = open(log_path, "wb")
    try:
        return subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT, start_new_session=True)
    finally:
        log.close()


def stop_child(proc):
    if proc is not None and proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def print_file(title, path):
    if os.path.exists(path):
        with open(path, errors="replace") as f:
            sys.stdout.write("---- %s (tail)\n%s\n" % (title, f.read()[-3000:]))


def print_monitor_log(root):
    for folder in (os.path.join(root, "var", "log", "twrv"), os.path.join(root, "var", "lib", "twrv")):
        if os.path.isdir(folder):
            for name in sorted(os.listdir(folder)):
                if name.endswith(".log"):
                    print_file(name, os.path.join(folder, name))


def failing_check_settings():
    # Performance alerts reach the alert engine when "NotifyRunningActions" is 2.
    return [("PerfInterval", "dword", 2), ("NotifyRunningActions", "dword", 2),
            ("Enabled", "dword", 1, CHECK_KEY), ("Threshold", "dword", 1, CHECK_KEY),
            ("AlertLevel", "dword", 4, CHECK_KEY), ("ActionToTake", "dword", 0, CHECK_KEY),
            ("CountBeforeAction", "dword", 0, CHECK_KEY),
            ("NonNotificationPeriod", "dword", 0, CHECK_KEY)]


def edited_engine_file(name, server, port, root):
    """The shipped file with only its server and port lines changed."""
    with open(os.path.join(SOURCE, "share", "engine", name)) as f:
        lines = f.read().split("\n")
    for i, line in enumerate(lines):
        if line.startswith("RV-HTTPServer:"):
            lines[i] = "RV-HTTPServer: " + server
        elif line.startswith("RV-Port:"):
            lines[i] = "RV-Port: %d" % port
    path = os.path.join(root, name)
    with open(path, "w") as f:
        f.write("\n".join(lines))
    return path


def run_alertmanager(monitor, build, root, env):
    if not os.access(ALERTMANAGER, os.X_OK):
        print("prometheus-alertmanager is not installed: skipped")
        return SKIP
    am_port = free_port()
    config = os.path.join(root, "alertmanager.yml")
    with open(config, "w") as f:
        f.write("route:\n  receiver: nobody\nreceivers:\n  - name: nobody\n")
    am = start_child([ALERTMANAGER, "--config.file=" + config,
                      "--storage.path=" + os.path.join(root, "am"),
                      "--web.listen-address=127.0.0.1:%d" % am_port,
                      "--cluster.listen-address="], os.path.join(root, "am.log"))
    proc = None
    try:
        if not wait_for(lambda: listening(am_port), 30):
            print("FAIL alertmanager listens")
            print_file("alertmanager", os.path.join(root, "am.log"))
            return 1
        engine_file = edited_engine_file("alertmanager.txt", "127.0.0.1", am_port, root)
        proc, port = start_monitor(monitor, build, root, env, failing_check_settings() + [
            ("ScriptHTTPLevel1", "dword", 1023, ENGINE_KEY),
            ("ScriptHTTP1", "sz", engine_file, ENGINE_KEY)])
        if not port:
            print("FAIL the monitor listens")
            return 1
        url = "http://127.0.0.1:%d/api/v2/alerts" % am_port

        def our_alert():
            for alert in get_json(url) or []:
                if alert.get("labels", {}).get("alertname") == CHECK:
                    return alert
            return None
        alert = wait_for(our_alert, 45)
        if not alert:
            print("FAIL alertmanager lists the check's alert: %s" % get_json(url))
            print_monitor_log(root)
            return 1
        labels, notes = alert["labels"], alert["annotations"]
        host = socket.gethostname().split(".")[0]
        ok = (labels.get("instance") == host and labels.get("severity") == "3"
              and CHECK in notes.get("description", "")
              and alert.get("startsAt", "")[:2] == "20")
        print(("ok   " if ok else "FAIL ") + "labels %s, annotations %s, startsAt %s"
              % (labels, notes, alert.get("startsAt")))
        if not ok:
            print_monitor_log(root)
        return 0 if ok else 1
    finally:
        stop_monitor(proc)
        stop_child(am)


def run_prometheus(monitor, build, root, env):
    if not os.access(PROMETHEUS, os.X_OK):
        print("prometheus is not installed: skipped")
        return SKIP
    proc, port = start_monitor(monitor, build, root, env, failing_check_settings())
    prom = None
    try:
        if not port:
            print("FAIL the monitor listens")
            return 1
        prom_port = free_port()
        config = os.path.join(root, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                    "rule_files:\n  - %s\n"
                    "scrape_configs:\n  - job_name: twrv\n    static_configs:\n"
                    "      - targets: ['127.0.0.1:%d']\n"
                    % (os.path.join(SOURCE, "share", "prometheus", "twrv-rules.yml"), port))
        prom = start_child([PROMETHEUS, "--config.file=" + config,
                            "--storage.tsdb.path=" + os.path.join(root, "tsdb"),
                            "--web.listen-address=127.0.0.1:%d" % prom_port],
                           os.path.join(root, "prometheus.log"))
        url = "http://127.0.0.1:%d/api/v1/alerts" % prom_port

        def firing():
            answer = get_json(url) or {}
            for alert in answer.get("data", {}).get("alerts", []):
                labels = alert.get("labels", {})
                if (labels.get("alertname") == "TwrvCheckFailing"
                        and alert.get("state") == "firing" and labels.get("job") == "twrv"
                        and labels.get("id") == "builtin5"):
                    return alert
            return None
        alert = wait_for(firing, 45)
        print(("ok   " if alert else "FAIL ") + "the failing-check rule fires: %s"
              % (alert or get_json(url)))
        if not alert:
            print_file("prometheus", os.path.join(root, "prometheus.log"))
            print_monitor_log(root)
        return 0 if alert else 1
    finally:
        stop_child(prom)
        stop_monitor(proc)


def main(argv):
    if len(argv) != 4 or argv[1] not in ("alertmanager", "prometheus"):
        sys.stderr.write(__doc__)
        return 2
    mode, monitor, build = argv[1], os.path.abspath(argv[2]), os.path.abspath(argv[3])
    root = tempfile.mkdtemp(prefix="twrv_hooks_")
    env = dict(os.environ, TWRV_ROOT=root, TWRV_SCM_BACKEND="builtin")
    try:
        run = run_alertmanager if mode == "alertmanager" else run_prometheus
        return run(monitor, build, root, env)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
