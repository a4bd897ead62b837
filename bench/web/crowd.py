#!/usr/bin/python3
"""Crowd probe of a web server on the loopback: holds IDLE idle connections
and SLOW slow-loris clients (a header byte between fetches) from the
admitted address, and REFUSED slow clients from a second loopback address
the access list refuses, then times status pages fetched by an admitted
client meanwhile. Prints the connections actually held and the latencies.

    crowd.py PORT PATH [IDLE [SLOW [REFUSED [FETCHES]]]]

Everything goes to 127.0.0.1 / 127.0.0.2 and ends within about a minute."""
import resource
import socket
import statistics
import sys
import time


def connect(port, source):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((source, 0))
    s.settimeout(5)
    s.connect(("127.0.0.1", port))
    s.setblocking(False)
    return s


def fetch(port, path):
    start = time.monotonic()
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(("GET %s HTTP/1.0\r\nConnection: close\r\n\r\n" % path).encode())
    data = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    s.close()
    return time.monotonic() - start, data.split(b"\r\n", 1)[0].decode(errors="replace")


def main():
    port, path = int(sys.argv[1]), sys.argv[2]
    idle = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    slow = int(sys.argv[4]) if len(sys.argv) > 4 else 60
    refused = int(sys.argv[5]) if len(sys.argv) > 5 else 20
    fetches = int(sys.argv[6]) if len(sys.argv) > 6 else 15
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))

    held = []
    for _ in range(idle):
        try:
            held.append(connect(port, "127.0.0.1"))
        except OSError:
            break
    loris = []
    for i in range(slow + refused):
        try:
            loris.append(connect(port, "127.0.0.1" if i < slow else "127.0.0.2"))
        except OSError:
            break
    req = b"POST /PerfStatus.htm HTTP/1.0\r\nX-Slow: " + b"a" * 200
    times, statuses = [], []
    end = time.monotonic() + 45
    step = 0
    for n in range(fetches):
        for s in loris:  # one more byte each, never the end of the headers
            try:
                s.send(req[step % len(req):step % len(req) + 1])
            except OSError:
                pass
        step += 1
        t, status = fetch(port, path)
        times.append(t * 1000)
        statuses.append(status)
        if time.monotonic() > end:
            break
        time.sleep(0.4)
    alive = 0
    for s in held + loris:
        try:
            if s.recv(1) == b"":
                continue
        except BlockingIOError:
            alive += 1
            continue
        except OSError:
            continue
    print("crowd: %d idle and %d slow connections opened (%d from a refused address), "
          "%d still open at the end" % (len(held), len(loris), max(0, len(loris) - slow), alive))
    ok = sum(1 for s in statuses if " 200 " in s + " ")
    print("crowd: %d status pages fetched meanwhile, %d answered 200; latency ms: "
          "median %.1f, max %.1f" % (len(times), ok, statistics.median(times), max(times)))
    for s in held + loris:
        s.close()


if __name__ == "__main__":
    main()
