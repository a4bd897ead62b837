#!/usr/bin/python3
"""A local SMTP server for the tests and benchmarks of the SMTP client.

Usage: smtp_sink.py OUTPUT_DIR

Listens on 127.0.0.1 on a free port, prints "PORT <n>" on standard output
once it accepts connections, and writes every message it receives to
OUTPUT_DIR as msgNNNNN.eml: the lines "HELO name", "FROM sender", one
"TO recipient" per recipient and an empty line, then the message data
exactly as received (after the server has undone dot-stuffing). A file appears complete (written
beside its name, then renamed). The server ends on SIGTERM or when its
standard input reaches end of file (the parent went away).
"""
import asyncio
import os
import signal
import sys

from aiosmtpd.smtp import SMTP


class Sink:
    def __init__(self, out_dir):
        self.out_dir = out_dir
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        name = os.path.join(self.out_dir, "msg%05d.eml" % self.count)
        head = "HELO %s\nFROM %s\n" % (session.host_name, envelope.mail_from)
        head += "".join("TO %s\n" % r for r in envelope.rcpt_tos) + "\n"
        with open(name + ".part", "wb") as f:
            f.write(head.encode("utf-8", "surrogateescape"))
            f.write(envelope.original_content)
        os.rename(name + ".part", name)
        return "250 Message accepted"


async def main(out_dir):
    loop = asyncio.get_running_loop()
    handler = Sink(out_dir)
    server = await loop.create_server(
        lambda: SMTP(handler, hostname="sink.test", loop=loop), "127.0.0.1", 0)
    stop = loop.create_future()

    def finish():
        if not stop.done():
            stop.set_result(None)

    loop.add_signal_handler(signal.SIGTERM, finish)
    loop.add_reader(sys.stdin.fileno(),
                    lambda: finish() if not os.read(sys.stdin.fileno(), 4096) else None)
    port = server.sockets[0].getsockname()[1]
    print("PORT %d" % port, flush=True)
    await stop
    server.close()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1]))
