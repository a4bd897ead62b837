#!/usr/bin/python3
"""The local SMTP server of tests/net/smtp_sink.py, on a chosen port.

Usage: smtp_sink_on_port.py OUTPUT_DIR [the options of smtp_sink.py]

Behaves exactly as smtp_sink.py (same message files, same "PORT <n>" line,
same options, same ways to end), but listens on 127.0.0.1 at the port named
by the environment variable TWRV_SMTP_SINK_PORT, or on a free port when it
is not set. The e-mail tests use it to stand in for a server on the standard
port 25. When the port cannot be bound the server prints "BIND-FAILED
<reason>" and ends with status 3.
"""
import asyncio
import os
import sys
import warnings

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
from smtp_sink import main, parse_args  # noqa: E402


async def run(args, port):
    try:
        await main(args, port)
    except OSError as e:
        print("BIND-FAILED %s" % e, flush=True)
        sys.exit(3)


if __name__ == "__main__":
    warnings.simplefilter("ignore")
    asyncio.run(run(parse_args(), int(os.environ.get("TWRV_SMTP_SINK_PORT", "0"))))
