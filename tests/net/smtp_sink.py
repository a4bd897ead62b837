#!/usr/bin/python3
"""A local SMTP server for the tests and benchmarks of the SMTP client.

Usage: smtp_sink.py OUTPUT_DIR [--tls starttls|implicit --cert PEM --key PEM]
                     [--user NAME --password SECRET] [--mechanisms PLAIN,LOGIN,...]

Listens on 127.0.0.1 on a free port, prints "PORT <n>" on standard output
once it accepts connections, and writes every message it receives to
OUTPUT_DIR as msgNNNNN.eml: the lines "HELO name", "FROM sender", one
"TO recipient" per recipient and an empty line, then the message data
exactly as received (after the server has undone dot-stuffing). With TLS
or a user the head also holds "TLS yes|no" and "AUTH login". --tls starttls
offers STARTTLS, --tls implicit speaks TLS from the first byte; --user makes
authentication required (and offered only inside TLS); --mechanisms limits
the AUTH mechanisms offered (XOAUTH2 is an extra one the client does not
speak). A file appears complete (written
beside its name, then renamed). The server ends on SIGTERM or when its
standard input reaches end of file (the parent went away).
"""
import argparse
import asyncio
import os
import signal
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Sink:
    def __init__(self, out_dir):
        self.out_dir = out_dir
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        name = os.path.join(self.out_dir, "msg%05d.eml" % self.count)
        head = "HELO %s\nFROM %s\n" % (session.host_name, envelope.mail_from)
        tls = session.ssl or server.transport.get_extra_info("ssl_object") is not None
        head += "TLS %s\n" % ("yes" if tls else "no")
        if session.authenticated:
            head += "AUTH %s\n" % session.auth_data.login.decode()
        head += "".join("TO %s\n" % r for r in envelope.rcpt_tos) + "\n"
        with open(name + ".part", "wb") as f:
            f.write(head.encode("utf-8", "surrogateescape"))
            f.write(envelope.original_content)
        os.rename(name + ".part", name)
        return "250 Message accepted"

    async def auth_XOAUTH2(self, server, args):
        await server.push("535 5.7.8 not supported here")
        return AuthResult(success=False, handled=True)


class Checker:
    def __init__(self, user, password):
        self.user, self.password = user.encode(), password.encode()

    def __call__(self, server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == self.user
              and auth_data.password == self.password)
        return AuthResult(success=ok, handled=False, auth_data=auth_data)


async def main(args, port=0):
    loop = asyncio.get_running_loop()
    handler = Sink(args.out_dir)
    context = None
    if args.tls:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
    kwargs = {}
    if args.tls == "starttls":
        kwargs["tls_context"] = context
    if args.user:
        kwargs.update(authenticator=Checker(args.user, args.password), auth_required=True,
                      auth_require_tls=args.tls == "starttls")
    if args.mechanisms:
        offered = set(args.mechanisms.split(","))
        kwargs["auth_exclude_mechanism"] = [m for m in ("PLAIN", "LOGIN") if m not in offered]

    def factory():
        smtp = SMTP(handler, hostname="sink.test", loop=loop, **kwargs)
        return smtp

    server = await loop.create_server(
        factory, "127.0.0.1", port, ssl=context if args.tls == "implicit" else None)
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


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("out_dir")
    parser.add_argument("--tls", choices=("starttls", "implicit"))
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--user")
    parser.add_argument("--password", default="")
    parser.add_argument("--mechanisms")
    return parser.parse_args()


if __name__ == "__main__":
    # aiosmtpd warns about its own use of a deprecated session field.
    warnings.simplefilter("ignore")
    asyncio.run(main(parse_args()))
