#!/usr/bin/env python3
"""The remote command page end to end, in headless Chromium.

    rexec_e2e.py MONITOR_BINARY BUILD_DIR [SCREENSHOT.png]

Creates a fresh instance in a temporary directory (remote commands on, logon
mode 3, a free loopback port) and runs the monitor there in trace mode. As
root a throw-away account with a random password is created (and removed at
the end); otherwise account_test.sh has put the monitor under pam_wrapper and
names the account. Chromium loads the page with a logon and commands, the
results are checked, and a screenshot of the page is written (default
BUILD_DIR/rexec-page.png). Exits 77 (skipped) when Chromium is not installed.
Everything started is stopped, whatever happens.
"""

import os
import pwd
import secrets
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


def chromium(args, env):
    profile = tempfile.mkdtemp(prefix="twrv_chromium_")
    try:
        cmd = [e2e.CHROMIUM, "--headless", "--disable-gpu", "--hide-scrollbars"]
        if os.geteuid() == 0:
            cmd.append("--no-sandbox")
        cmd += ["--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--no-first-run", "--user-data-dir=" + profile] + args
        rc, out = e2e.run_group(cmd, 90, env)
        if rc != 0:
            raise AssertionError("chromium failed (%d)" % rc)
        return out
    finally:
        shutil.rmtree(profile, ignore_errors=True)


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

        query = urllib.parse.urlencode({
            "hUserID": user, "hPassword": password,
            "hCommands": "id -un; pwd; echo out; echo err >&2; exit 3",
            "hTimeout": "20", "hOutputLines": "12", "hCommandLines": "4", "RunBtn": "Run"})
        url = "http://127.0.0.1:%d/RVRExec.twp?%s" % (port, query)
        page = chromium(["--dump-dom", url], browser_env)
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

        chromium(["--window-size=1100,1250", "--screenshot=" + shot, url], browser_env)
        check.expect(os.path.getsize(shot) > 10000, "screenshot written to " + shot)

        # The monitor stopped during a run: the page answers -3 and the
        # commands are ended (with a throw-away account, whose processes
        # can be told apart from everyone else's).
        if created:
            answer = {}

            def run_long():
                query = urllib.parse.urlencode({
                    "hUserID": user, "hPassword": password, "hCommands": "sleep 60",
                    "hTimeout": "0", "RunBtn": "Run"})
                with urllib.request.urlopen("http://127.0.0.1:%d/RVRExec.twp?%s" % (port, query),
                                            timeout=60) as r:
                    answer["page"] = r.read().decode("latin-1")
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
