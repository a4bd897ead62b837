#!/usr/bin/python3
"""A local HTTP server that records raw requests, for the HTTP client's tests.

Usage: http_recorder.py OUTPUT_DIR [--tls CERT KEY [--tls1.1-only]]

Built on python3's http.server (its HTTPServer and a StreamRequestHandler):
listens on 127.0.0.1 on a free port, prints "PORT <n>" once it accepts
connections, and writes the bytes of each request, exactly as received, to
OUTPUT_DIR/reqNNNNN.txt (written beside, then renamed). A request is read to
the end of its header block and its Content-Length body, then on for 50 ms
so that any trailing bytes are kept too.

The answer is the content of OUTPUT_DIR/answer (raw bytes, read at each
request), or "HTTP/1.0 200 OK" with the body "OK" when there is none. When
OUTPUT_DIR/split exists the answer goes out in two writes, the header block
first; when OUTPUT_DIR/silent exists no answer is sent and the connection is
held until the client closes it. With --tls every connection is wrapped in
TLS (python3's ssl, the given PEM certificate and key) before the request is
read; a failed handshake drops that connection only. --tls1.1-only serves
TLS 1.1 and nothing newer, with AES128-SHA (an RSA certificate): its key
exchange has no signature, so a client that takes it is held back by its
protocol floor alone. The server ends on SIGTERM or when its standard input
reaches end of file.
"""
import http.server
import os
import select
import signal
import socket
import ssl
import sys
import threading
import warnings

OUT = sys.argv[1]
COUNT = [0]
LOCK = threading.Lock()


def exists(name):
    return os.path.exists(os.path.join(OUT, name))


class Recorder(http.server.socketserver.StreamRequestHandler):
    def handle(self):
        sock = self.connection
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip() or 0)
        while len(body) < length:
            chunk = sock.recv(65536)
            if not chunk:
                break
            body += chunk
            data += chunk
        while select.select([sock], [], [], 0.05)[0]:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
        with LOCK:
            COUNT[0] += 1
            name = os.path.join(OUT, "req%05d.txt" % COUNT[0])
        with open(name + ".part", "wb") as f:
            f.write(data)
        os.rename(name + ".part", name)

        if exists("silent"):
            while sock.recv(65536):
                pass
            return
        try:
            with open(os.path.join(OUT, "answer"), "rb") as f:
                answer = f.read()
        except FileNotFoundError:
            answer = b"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nOK"
        if exists("split") and b"\r\n\r\n" in answer:
            cut = answer.index(b"\r\n\r\n") + 4
            sock.sendall(answer[:cut])
            threading.Event().wait(0.05)
            sock.sendall(answer[cut:])
        else:
            sock.sendall(answer)
        try:
            sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    tls = None

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a client
        # that never finishes it holds up no one else.
        if self.tls is not None:
            try:
                request.settimeout(10)
                request = self.tls.wrap_socket(request, server_side=True)
                request.settimeout(None)
            except (OSError, ssl.SSLError):
                return
        super().finish_request(request, client_address)


def main():
    server = Server(("127.0.0.1", 0), Recorder)
    if len(sys.argv) >= 5 and sys.argv[2] == "--tls":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
        if sys.argv[5:6] == ["--tls1.1-only"]:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", DeprecationWarning)
                context.minimum_version = ssl.TLSVersion.TLSv1_1
                context.maximum_version = ssl.TLSVersion.TLSv1_1
            context.set_ciphers("AES128-SHA:@SECLEVEL=0")
        server.tls = context
    signal.signal(signal.SIGTERM, lambda *a: os._exit(0))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    while os.read(sys.stdin.fileno(), 4096):
        pass
    os._exit(0)


if __name__ == "__main__":
    main()
