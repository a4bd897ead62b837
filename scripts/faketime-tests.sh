#!/usr/bin/env bash
# Runs the tests that read dates or times under libfaketime at the days where
# text dates, day counts and year changes go wrong: a month's first day, the
# 31st, New Year's Eve a minute before midnight, a leap day. Not part of CI:
# run it after changing anything that formats, compares or rolls over dates.
#
# Usage: scripts/faketime-tests.sh [CTEST_REGEX]
#   BUILD_DIR  the build to test (default build/; built first if missing)
#   DATES      the start times, one per line, "YYYY-MM-DD HH:MM:SS"
#
# libfaketime starts every process at the given time (a child started later
# starts there again) and keeps a descriptor of its own open, so a test that
# compares file times written by two processes, or counts open descriptors,
# can fail under it for that reason alone: read such a failure before mending.
# Two of its effects are switched off here because they break tests that are
# right: file times it shifts by each process's own offset (NO_FAKE_STAT; the
# delivered-record marker compares a record's mtime across a restart), and the
# monotonic clock (timed waits on it never end when it is moved). Python's
# time.sleep fails with EINVAL under it, so the Python-driven end-to-end tests
# are not in the default set; their dates come from the monitor's C++ code,
# which the other tests cover.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
regex="${1:-^(alerts_|shared_summary|performance_perf_(log|pages|monitor)|web_(web_sessions|report_pages|metrics_pages)|console_console|twRVGen|twRVLog|net_(syslog|smtp_client)|engine_script_files_test|service_main_test|config_(alerting_page|test_runs))}"
dates="${DATES:-2027-01-01 08:00:00
2027-01-31 12:00:00
2026-12-31 23:59:30
2028-02-29 10:00:00}"

command -v faketime >/dev/null || { echo "faketime is not installed (Debian package faketime)" >&2; exit 2; }
[ -f "$build/CTestTestfile.cmake" ] || BUILD_DIR="$build" "$root/scripts/build.sh"

status=0
while IFS= read -r when; do
  [ -z "$when" ] && continue
  echo "== $when"
  if ! (cd "$build" && NO_FAKE_STAT=1 FAKETIME_DONT_FAKE_MONOTONIC=1 faketime -f "@$when" ctest -R "$regex" --output-on-failure \
          -j"$(nproc)" --timeout 600 >"$build/faketime-$(echo "$when" | tr ' :' '_-').log" 2>&1); then
    status=1
  fi
  grep -E "tests passed|Failed|\*\*\*Timeout|Exception" \
    "$build/faketime-$(echo "$when" | tr ' :' '_-').log" || true
done <<<"$dates"
exit $status
