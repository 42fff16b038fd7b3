#!/usr/bin/env python3
"""A deliberately slow upload receiver for the window tests.

Takes one request at a time on 127.0.0.1, reads the body in small pieces with a pause
after each, waits before answering, then replies "OK" and the number of body bytes it got.
Prints the port it listens on as its first line of output.
"""

import argparse
import re
import socket
import time


def serve(listener, piece, pause, delay):
    while True:
        conn, _ = listener.accept()
        with conn:
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = conn.recv(piece)
                if not chunk:
                    break
                data += chunk
            head, _, body = data.partition(b"\r\n\r\n")
            match = re.search(rb"(?im)^content-length:\s*(\d+)", head)
            length = int(match.group(1)) if match else 0
            received = len(body)
            while received < length:
                chunk = conn.recv(min(piece, length - received))
                if not chunk:
                    break
                received += len(chunk)
                time.sleep(pause)
            time.sleep(delay)
            reply = b"OK\r\nslow: %d bytes\r\n" % received
            try:
                conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n"
                             b"Content-Length: %d\r\n\r\n%s" % (len(reply), reply))
            except OSError:
                pass  # the sender gave up


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--piece", type=int, default=65536, help="bytes read at a time")
    parser.add_argument("--pause", type=float, default=0.008, help="seconds after each piece")
    parser.add_argument("--delay", type=float, default=2.0, help="seconds before answering")
    args = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    # A small receive buffer keeps most of the body waiting on the sender's side.
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, args.piece)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    print(listener.getsockname()[1], flush=True)
    try:
        serve(listener, args.piece, args.pause, args.delay)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
