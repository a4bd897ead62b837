#!/usr/bin/env python3
"""The remote command page end to end, in headless Chromium.

    rexec_e2e.py MONITOR_BINARY BUILD_DIR [SCREENSHOT.png]

Creates a fresh instance in a temporary directory (remote commands on, logon
mode 3, a free loopback port) and runs the monitor there in trace mode. As
root a throw-away account with a random password is created (and removed at
the end); otherwise account_test.sh has put the monitor under pam_wrapper and
names the account. Headless Chromium, driven over its DevTools pipe, opens
the page, fills its form with a logon and commands and presses Run; the
results are checked, and a screenshot of the page is written (default
BUILD_DIR/rexec-page.png). Then the same browser, still logged on, opens a
page of another origin (a second HTTP server on another loopback port) whose
form posts itself to the remote command page: nothing may run. A loopback
port is the same site to the browser, so its SameSite cookie is sent along:
the page's form token alone stops it. Exits 77 (skipped) when Chromium is not
installed. Everything started is stopped, whatever happens.
"""

import base64
import fcntl
import html
import http.server
import json
import os
import pwd
import re
import secrets
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

import pages_e2e as e2e

WRAPPER_VARIABLES = ("LD_PRELOAD", "PAM_WRAPPER", "PAM_WRAPPER_SERVICE_DIR")


class Browser:
    """Headless Chromium driven over its DevTools pipe (--remote-debugging-pipe:
    the browser reads NUL-ended JSON commands on descriptor 3 and answers on
    4), with one tab. One browser keeps its cookies across the pages it opens."""

    def __init__(self, env):
        self.profile = tempfile.mkdtemp(prefix="twrv_chromium_")
        to_browser, self.w = os.pipe()
        self.r, from_browser = os.pipe()

        def descriptors():
            a = fcntl.fcntl(to_browser, fcntl.F_DUPFD, 100)
            b = fcntl.fcntl(from_browser, fcntl.F_DUPFD, 100)
            os.dup2(a, 3)
            os.dup2(b, 4)
        cmd = [e2e.CHROMIUM, "--headless", "--disable-gpu", "--hide-scrollbars"]
        if os.geteuid() == 0:
            cmd.append("--no-sandbox")
        cmd += ["--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--no-first-run", "--user-data-dir=" + self.profile,
                "--window-size=1100,1250", "--remote-debugging-pipe", "about:blank"]
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True, env=env,
                                     preexec_fn=descriptors, pass_fds=(3, 4))
        os.close(to_browser)
        os.close(from_browser)
        self.buf = b""
        self.last = 0
        self.session = None
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget",
                                 {"targetId": target, "flatten": True})["sessionId"]

    def call(self, method, params=None, timeout=30):
        self.last += 1
        msg = {"id": self.last, "method": method, "params": params or {}}
        if self.session:
            msg["sessionId"] = self.session
        os.write(self.w, json.dumps(msg).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            while b"\0" not in self.buf:
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([self.r], [], [], left)[0]:
                    raise AssertionError("chromium did not answer " + method)
                chunk = os.read(self.r, 1 << 16)
                if not chunk:
                    raise AssertionError("chromium closed its pipe")
                self.buf += chunk
            text, _, self.buf = self.buf.partition(b"\0")
            answer = json.loads(text)
            if answer.get("id") == self.last:
                if "error" in answer:
                    raise RuntimeError(answer["error"].get("message", "error"))
                return answer.get("result", {})

    def evaluate(self, expression):
        """The value of a script in the tab; None while a page is loading."""
        try:
            r = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        except RuntimeError:
            return None
        return None if "exceptionDetails" in r else r.get("result", {}).get("value")

    def open(self, url):
        self.call("Page.navigate", {"url": url})

    def page_with(self, text, seconds=60):
        """The tab's document once it holds text ("" when it does not in time)."""
        probe = "document.readyState == 'complete' && document.documentElement.outerHTML"

        def ready():
            page = self.evaluate(probe)
            return page if page and text in page else ""
        return e2e.wait_for(ready, seconds) or ""

    def fill_and_press(self, fields, button):
        """Sets the page form's fields and presses one of its buttons."""
        script = "".join("document.getElementsByName(%s)[0].value = %s;" %
                         (json.dumps(k), json.dumps(v)) for k, v in fields.items())
        self.evaluate(script + "document.getElementsByName(%s)[0].click(); true" %
                      json.dumps(button))

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", {"format": "png"})["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        try:
            self.call("Browser.close", timeout=10)
        except (AssertionError, RuntimeError, OSError):
            pass
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        os.close(self.r)
        os.close(self.w)
        shutil.rmtree(self.profile, ignore_errors=True)


def forging_site(target, fields):
    """An HTTP server on another loopback port whose every page posts a form
    with the fields to target as soon as it loads. Returns (server, url)."""
    inputs = "".join('<input type="hidden" name="%s" value="%s">' %
                     (html.escape(k), html.escape(v)) for k, v in fields.items())
    body = ('<html><body><form id="f" method="POST" action="%s">%s</form>'
            '<script>document.getElementById("f").submit()</script></body></html>'
            % (html.escape(target), inputs)).encode()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d/prize.html" % server.server_address[1]


def own_form_post(port, fields):
    """Posts the fields as the page's own form does: with the session cookie
    and the form token of a first GET of the page. The answer page."""
    base = "http://127.0.0.1:%d/" % port
    with urllib.request.urlopen(base + "RVRExec.htm", timeout=30) as r:
        cookie = r.headers["Set-Cookie"].split(";")[0]
        token = re.search(r'name="hFormToken" value="([0-9a-f]+)"', r.read().decode()).group(1)
    data = urllib.parse.urlencode(dict(fields, hFormToken=token)).encode()
    request = urllib.request.Request(base + "RVRExec.twp", data=data, headers={"Cookie": cookie})
    with urllib.request.urlopen(request, timeout=60) as r:
        return r.read().decode("latin-1")


def account_processes(uid):
    pids = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                if os.stat("/proc/" + name).st_uid == uid:
                    pids.append(int(name))
            except OSError:
                pass
    return pids


def main(argv):
    if len(argv) not in (3, 4):
        sys.stderr.write(__doc__)
        return 2
    monitor, build = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    shot = os.path.abspath(argv[3]) if len(argv) == 4 else os.path.join(build, "rexec-page.png")
    if not e2e.CHROMIUM:
        print("chromium is not installed: skipped")
        return e2e.SKIP
    root = tempfile.mkdtemp(prefix="twrv_rexec_e2e_")
    os.chmod(root, 0o711)  # the account reaches its batch file through the instance
    created = None
    proc = None
    browser = None
    site = None
    check = e2e.Check()
    result = 1
    try:
        if os.geteuid() == 0:
            user = "twrve" + secrets.token_hex(4)
            password = "Pw&" + secrets.token_hex(8)
            subprocess.run(["useradd", "-m", "-s", "/bin/sh", user], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            created = user
            subprocess.run(["chpasswd"], input=("%s:%s\n" % (user, password)).encode(),
                           check=True)
        else:
            user = os.environ.get("TWRV_TEST_ACCOUNT")
            password = os.environ.get("TWRV_TEST_PASSWORD")
            if not user or not password:
                print("without root this test runs under pam_wrapper: use account_test.sh")
                return 1  # nothing was started
        account = pwd.getpwnam(user)

        env = dict(os.environ, TWRV_ROOT=root, TWRV_SCM_BACKEND="builtin")
        # pam_wrapper (without root) is for the monitor alone.
        browser_env = {k: v for k, v in env.items() if k not in WRAPPER_VARIABLES}
        proc, port = e2e.start_monitor(monitor, build, root, env, [
            ("EnableWebReports", "dword", 1), ("WebSessionLogon", "dword", 3),
            ("EnableRExecSessions", "dword", 1)])
        if not port:
            check.expect(False, "the monitor listens")
            return 1  # the cleanup below still runs

        base = "http://127.0.0.1:%d/" % port
        browser = Browser(browser_env)
        browser.open(base + "RVRExec.htm")
        check.expect(bool(browser.page_with('name="hFormToken"')),
                     "the page's form carries its token")
        browser.fill_and_press({
            "hUserID": user, "hPassword": password,
            "hCommands": "id -un; pwd; echo out; echo err >&2; exit 3",
            "hTimeout": "20", "hOutputLines": "12", "hCommandLines": "4"}, "RunBtn")
        page = browser.page_with("The command returned the code")
        check.expect("Virtual Command Session</title>" in page, "remote command page title")
        check.expect("The command returned the code 3. Any results are shown below." in page,
                     "the return code line")
        check.expect(("%s\n%s\nout\n" % (user, account.pw_dir)) in page,
                     "the account's name and home, then the output")
        check.expect("The Following Errors Occurred" in page and "\nerr\n" in page,
                     "the error section")
        check.expect("Logoff the Remote Session (user %s)" % user in page,
                     "logged on as the account")
        check.expect(password not in page, "the password is not in the page")
        browser.screenshot(shot)
        check.expect(os.path.getsize(shot) > 10000, "screenshot written to " + shot)

        # Still logged on, the browser opens another origin's page that posts
        # a form to the remote command page: the session's cookie goes along,
        # but not the form's token, so nothing runs.
        forged = os.path.join(account.pw_dir, "twrv_e2e_forged_" + secrets.token_hex(4))
        site, url = forging_site(base + "RVRExec.twp", {
            "hUserID": user, "hCommands": "touch " + forged, "hTimeout": "20",
            "RunBtn": "Run"})
        browser.open(url)
        page = browser.page_with("The request was not sent by this page's own form")
        check.expect(bool(page), "the forged post is answered with the note")
        check.expect("Logoff the Remote Session (user %s)" % user in page,
                     "the forged post came with the session's cookie")
        # A run would have ended before its page was answered.
        check.expect(not os.path.exists(forged), "the forged post ran nothing")

        # The page's own form, on the same page, still runs (the session kept
        # its logon: no password is asked for).
        own = os.path.join(account.pw_dir, "twrv_e2e_own_" + secrets.token_hex(4))
        browser.fill_and_press({"hCommands": "touch " + own, "hTimeout": "20"}, "RunBtn")
        page = browser.page_with("The command executed successfully")
        check.expect(bool(page) and os.path.exists(own), "the page's own form runs")
        for name in (forged, own):
            if os.path.exists(name):
                os.unlink(name)

        # The monitor stopped during a run: the page answers -3 and the
        # commands are ended (with a throw-away account, whose processes
        # can be told apart from everyone else's).
        if created:
            answer = {}

            def run_long():
                answer["page"] = own_form_post(port, {
                    "hUserID": user, "hPassword": password, "hCommands": "sleep 60",
                    "hTimeout": "0", "RunBtn": "Run"})
            runner = threading.Thread(target=run_long)
            runner.start()
            e2e.wait_for(lambda: account_processes(account.pw_uid), 20)
            check.expect(bool(account_processes(account.pw_uid)), "the long command runs")
            proc.send_signal(signal.SIGTERM)
            runner.join(90)
            check.expect("The command returned the code -3. Any results are shown below."
                         in answer.get("page", ""), "stopping the monitor answers -3")
            proc.wait(timeout=60)
            check.expect(proc.returncode == 0, "the monitor stopped cleanly")
            deadline = time.monotonic() + 5
            while account_processes(account.pw_uid) and time.monotonic() < deadline:
                time.sleep(0.1)
        result = 0
    finally:
        if browser:
            browser.close()
        if site:
            site.shutdown()
            site.server_close()
        e2e.stop_monitor(proc)
        if created:
            left = account_processes(pwd.getpwnam(created).pw_uid)
            check.expect(not left, "no process of the account is left")
            subprocess.run(["userdel", "-r", "-f", created], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        if check.failures:
            e2e.print_monitor_output(root)
        shutil.rmtree(root, ignore_errors=True)
    return 1 if check.failures else result


if __name__ == "__main__":
    sys.exit(main(sys.argv))
