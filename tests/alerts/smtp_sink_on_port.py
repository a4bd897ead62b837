#!/usr/bin/python3
"""The local SMTP server of tests/net/smtp_sink.py, on a chosen port.

Usage: smtp_sink_on_port.py OUTPUT_DIR

Behaves exactly as smtp_sink.py (same message files, same "PORT <n>" line,
same ways to end), but listens on 127.0.0.1 at the port named by the
environment variable TWRV_SMTP_SINK_PORT, or on a free port when it is not
set. The e-mail tests use it to stand in for a server on the standard port
25. When the port cannot be bound the server prints "BIND-FAILED <reason>"
and ends with status 3.
"""
import asyncio
import os
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
from smtp_sink import Sink  # noqa: E402

from aiosmtpd.smtp import SMTP  # noqa: E402


async def main(out_dir, port):
    loop = asyncio.get_running_loop()
    handler = Sink(out_dir)
    try:
        server = await loop.create_server(
            lambda: SMTP(handler, hostname="sink.test", loop=loop), "127.0.0.1", port)
    except OSError as e:
        print("BIND-FAILED %s" % e, flush=True)
        sys.exit(3)
    stop = loop.create_future()

    def finish():
        if not stop.done():
            stop.set_result(None)

    loop.add_signal_handler(signal.SIGTERM, finish)
    loop.add_reader(sys.stdin.fileno(),
                    lambda: finish() if not os.read(sys.stdin.fileno(), 4096) else None)
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    await stop
    server.close()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], int(os.environ.get("TWRV_SMTP_SINK_PORT", "0"))))
