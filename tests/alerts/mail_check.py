#!/usr/bin/python3
"""Checks the messages an SMTP sink stored against RFC 5322.

Usage: mail_check.py MESSAGE_FILE...

Each file is one message as tests/net/smtp_sink.py stores it (its own head
lines, an empty line, then the data as received). The data is parsed with
the email package's standard policy; every defect it finds, of the message
or of a header, is printed, as is a missing or repeated From, Date,
Message-ID, To or Subject, a Date without its offset and a Message-ID that
two messages share. Prints "OK <n>" and ends with status 0 when there is
nothing to say; status 1 otherwise.
"""
import email
import email.policy
import sys

REQUIRED = ("From", "Date", "Message-ID", "To", "Subject")


def check(path, seen_ids):
    with open(path, "rb") as f:
        raw = f.read()
    data = raw.split(b"\n\n", 1)[1]
    msg = email.message_from_bytes(data, policy=email.policy.default)
    problems = ["message: %r" % d for d in msg.defects]
    for name in REQUIRED:
        count = len(msg.get_all(name, []))
        if count != 1:
            problems.append("%s appears %d times" % (name, count))
    for name, value in msg.items():
        problems += ["%s: %r" % (name, d) for d in getattr(value, "defects", ())]
    date = msg["Date"]
    if date is not None and (date.datetime is None or date.datetime.utcoffset() is None):
        problems.append("Date %r has no usable time and offset" % str(date))
    message_id = str(msg["Message-ID"])
    if message_id in seen_ids:
        problems.append("Message-ID %s also in %s" % (message_id, seen_ids[message_id]))
    seen_ids[message_id] = path
    return ["%s: %s" % (path, p) for p in problems]


def main():
    seen_ids = {}
    problems = []
    for path in sys.argv[1:]:
        problems += check(path, seen_ids)
    for p in problems:
        print(p)
    if not problems:
        print("OK %d" % len(sys.argv[1:]))
    return 1 if problems or len(sys.argv) < 2 else 0


if __name__ == "__main__":
    sys.exit(main())
