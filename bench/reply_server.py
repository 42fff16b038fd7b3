#!/usr/bin/env python3
"""Loopback HTTP server that answers every request with a large reply, to measure what
taking it in costs the client.

    reply_server.py --bytes N [--until-close]

Reads each request (its head, then as many body bytes as its Content-Length names, thrown
away) and answers "HTTP/1.0 200 OK" with a body of N bytes: "OK", CR LF, then filler lines.
The body has a Content-Length, or with --until-close none: the close ends it. Prints its
port, then serves one connection after another until killed.
"""

import argparse
import socket

PIECE = 1 << 20


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        got = conn.recv(65536)
        if not got:
            return False
        data += got
    head, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    left = length - len(rest)
    while left > 0:
        got = conn.recv(min(left, PIECE))
        if not got:
            return False
        left -= len(got)
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bytes", type=int, required=True)
    parser.add_argument("--until-close", action="store_true")
    args = parser.parse_args()

    filler = (b"x" * 62 + b"\r\n") * (PIECE // 64)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        with conn:
            if not read_request(conn):
                continue
            head = b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n"
            if not args.until_close:
                head += b"Content-Length: %d\r\n" % args.bytes
            conn.sendall(head + b"\r\nOK\r\n")
            left = args.bytes - 4
            try:
                while left > 0:
                    piece = filler[:min(left, len(filler))]
                    conn.sendall(piece)
                    left -= len(piece)
            except OSError:
                pass


if __name__ == "__main__":
    main()
