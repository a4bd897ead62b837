#!/usr/bin/env python3
"""End-to-end check of the report pages in headless Chromium.

    pages_e2e.py MONITOR_BINARY BUILD_DIR

Creates a fresh instance in a temporary directory (web reports on, logon
mode 3, a free loopback port), runs the monitor there in trace mode, loads
every report page with `chromium --dump-dom` and checks the titles and the
live data; then raises the test alert from the configuration check page and
waits for its record (error type 15) to appear with the error icon on the
recent errors page. Exits 77 (skipped) when Chromium is not installed.
Everything started is stopped and the directory removed, whatever happens.
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PRODUCT_KEY = ("HKEY_LOCAL_MACHINE\\Software\\Korvel\\Tarnwell Ravelin Performance Monitor"
               "\\CurrentVersion")
MONITOR = "Tarnwell Ravelin Performance Monitor"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_group(args, timeout, env=None):
    """Runs a command in its own process group; the group is killed on timeout."""
    p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         stdin=subprocess.DEVNULL, start_new_session=True, env=env)
    try:
        out, _ = p.communicate(timeout=timeout)
        return p.returncode, out.decode("latin-1")
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.communicate()
        return -1, ""


def dump_dom(url):
    profile = tempfile.mkdtemp(prefix="twrv_chromium_")
    try:
        args = [CHROMIUM, "--headless", "--disable-gpu"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        args += ["--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--no-first-run", "--user-data-dir=" + profile,
                 "--dump-dom", url]
        rc, out = run_group(args, 90)
        if rc != 0:
            raise AssertionError("chromium failed (%d) on %s" % (rc, url))
        return out
    finally:
        shutil.rmtree(profile, ignore_errors=True)


class Check:
    def __init__(self):
        self.failures = []

    def expect(self, condition, what):
        print(("ok   " if condition else "FAIL ") + what, flush=True)
        if not condition:
            self.failures.append(what)


def wait_for(predicate, seconds):
    end = time.monotonic() + seconds
    while True:
        value = predicate()
        if value or time.monotonic() > end:
            return value
        time.sleep(0.5)


def start_monitor(monitor, build, root, env, settings):
    """Creates an instance in root with the settings (name, kind, value[, key]),
    gives it a free loopback port and starts the monitor there in trace mode.
    Returns (process, port); port is None when it does not listen within 60 s
    (the process is still returned, for stop_monitor)."""
    reg = os.path.join(build, "src", "twRVREG", "twrvreg")
    subprocess.run([os.path.join(SOURCE, "scripts", "init-instance.sh"), build], env=env,
                   check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    for name, kind, value, *key in settings:
        subprocess.run([reg, "--create", "set", key[0] if key else PRODUCT_KEY, name, kind, str(value)],
                       env=env, check=True, stdout=subprocess.DEVNULL)
    port = free_port()
    ini = os.path.join(root, "var", "lib", "twrv", "twRVWebServer.ini")
    with open(ini) as f:
        text = f.read()
    with open(ini, "w") as f:
        f.write(text.replace("Port=8080", "Port=%d" % port))

    with open(os.path.join(root, "monitor.out"), "wb") as log:
        proc = subprocess.Popen([monitor, "/TRACE"], env=env, stdin=subprocess.DEVNULL,
                                stdout=log, stderr=subprocess.STDOUT, start_new_session=True)

    def listening():
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            return proc.poll() is not None and None
    return proc, (port if wait_for(listening, 60) else None)


def stop_monitor(proc):
    """Stops a monitor started by start_monitor, killing it when it hangs."""
    if proc is not None and proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=40)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


def print_monitor_output(root):
    out = os.path.join(root, "monitor.out")
    if os.path.exists(out):
        with open(out, errors="replace") as f:
            sys.stdout.write("---- monitor output (tail)\n" + f.read()[-4000:])


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    monitor, build = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    if not CHROMIUM:
        print("chromium is not installed: skipped")
        return SKIP
    root = tempfile.mkdtemp(prefix="twrv_e2e_")
    env = dict(os.environ, TWRV_ROOT=root, TWRV_SCM_BACKEND="builtin")
    proc = None
    check = Check()
    try:
        proc, port = start_monitor(monitor, build, root, env, [
            ("EnableWebReports", "dword", 1), ("WebSessionLogon", "dword", 3),
            ("Address1", "sz", "127.0.0.1", PRODUCT_KEY + "\\WebAccess")])
        if not port:
            check.expect(False, "the monitor listens")
            return 1

        base = "http://127.0.0.1:%d/" % port
        host = socket.gethostname().split(".")[0]

        home = dump_dom(base)
        check.expect("<title>Tarnwell Ravelin Monitor Home Page - Monitoring Made Easy</title>"
                     in home, "home page title")
        check.expect("Welcome to Tarnwell." in home and "Version 4.3" not in home
                     and ">4.3<" in home, "home page generic header")
        check.expect(("http://%s:%d/PerfStatus.htm" % (host, port)) in home,
                     "home page lists the status report of this monitor")

        # The status page once the first sampling cycle has ended.
        status = wait_for(lambda: (lambda p: p if "Last Checked: N/A" not in p else "")(
            dump_dom(base + "PerfStatus.htm")), 60)
        check.expect(bool(status), "status page shows a finished sampling cycle")
        status = status or ""
        check.expect(("<title>%s - %s - Current Status Report</title>" % (host, MONITOR))
                     in status, "status page title")
        check.expect("CPU Usage" in status and "noshade" in status and
                     'size="10"' in status, "status page rows with status bars")
        check.expect("Version 4.3" in status, "status page version line")

        perflog = wait_for(lambda: (lambda p: p if "Date/Time" in p else "")(
            dump_dom(base + "PerfPerfLog.htm")), 60) or ""
        check.expect(("<title>%s - %s - Performance History Report</title>" % (host, MONITOR))
                     in perflog, "performance log page title")
        check.expect('name="NoLinesForm"' in perflog and "Date/Time" in perflog,
                     "performance log page shows the logged rows")

        errors = dump_dom(base + "PerfErrors.htm")
        check.expect(("<title>%s - %s - Recent Errors Report</title>" % (host, MONITOR))
                     in errors, "recent errors page title")

        config = dump_dom(base + "RVConfigCheck.htm")
        check.expect(("<title>%s - %s - Verify Configuration Options</title>" % (host, MONITOR))
                     in config, "configuration check page title")
        check.expect('name="hTriggerAlert"' in config, "configuration check page form")

        # Images come with a short status line and their content type.
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            s.sendall(b"GET /images/RavelinMonitor.jpg HTTP/1.0\r\n\r\n")
            banner = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                banner += chunk
        head, _, body = banner.partition(b"\r\n\r\n")
        check.expect(b"Content-Type: image/jpeg" in head and body[:3] == b"\xff\xd8\xff",
                     "banner image served as JPEG")

        data = os.path.join(root, "var", "lib", "twrv", "data")

        def test_record():
            for name in (os.listdir(data) if os.path.isdir(data) else []):
                if name.startswith("PRF") and name.endswith(".err"):
                    with open(os.path.join(data, name), errors="replace") as f:
                        text = f.read()
                    if "ErrorType=15" in text and "Configuration Test Alert" in text:
                        return text
            return ""
        # A link that asks for the test alert (what another site's page could
        # make a browser follow) raises nothing; the page's own form does.
        linked = dump_dom(base + "RVConfigCheck.twp?hAlertLevel=512&hTriggerAlert=Click+Here")
        check.expect("The test alert was not raised" in linked and not test_record(),
                     "a link to the configuration check page raises no test alert")
        from rexec_e2e import Browser  # Chromium driven over DevTools, with its cookies
        browser = Browser(os.environ.copy())
        try:
            browser.open(base + "RVConfigCheck.htm")
            browser.page_with('name="hTriggerAlert"')
            browser.fill_and_press({"hAlertLevel": "512"}, "hTriggerAlert")
            raised = browser.page_with("The requested alert has been triggered.")
        finally:
            browser.close()
        check.expect("The requested alert has been triggered." in raised,
                     "test alert raised from the configuration check page's form")

        record = wait_for(test_record, 10)
        check.expect("AlertLevel=512" in record and "alert level 10" in record,
                     "type-15 record of level 512 written")

        # The administrator's command for the same: the page, then its form.
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                              "test-alert.sh")
        said = subprocess.run([script, "2", base.rstrip("/")], capture_output=True, text=True,
                              timeout=120)
        check.expect(said.returncode == 0 and "level 2 was raised" in said.stdout,
                     "scripts/test-alert.sh raises the test alert: " + said.stdout + said.stderr)

        def listed():
            page = dump_dom(base + "PerfErrors.htm")
            return page if "Configuration Test Alert" in page else ""
        errors = wait_for(listed, 60) or ""
        check.expect("images/Error.bmp" in errors and "Configuration Test Alert" in errors,
                     "test alert on the recent errors page with the error icon")
        return 1 if check.failures else 0
    finally:
        stop_monitor(proc)
        if check.failures:
            print_monitor_output(root)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
