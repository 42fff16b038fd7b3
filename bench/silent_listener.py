#!/usr/bin/env python3
"""An address that never answers: listens on ADDRESS PORT with a queue of connections that it
fills itself and never takes from, so the system drops every further attempt unanswered, as
from an address without a route. Prints "ready" once the queue is full; runs until killed.

    silent_listener.py ADDRESS PORT
"""

import signal
import socket
import sys


def main():
    address, port = sys.argv[1], int(sys.argv[2])
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    listener = socket.socket(family, socket.SOCK_STREAM)
    listener.bind((address, port))
    listener.listen(0)
    queued = []
    # A queue of length 0 takes one connection; connect until one goes unanswered.
    for _ in range(16):
        attempt = socket.socket(family, socket.SOCK_STREAM)
        attempt.settimeout(0.2)
        try:
            attempt.connect((address, port))
        except socket.timeout:
            attempt.close()
            break
        queued.append(attempt)
    else:
        sys.exit(f"the queue on {address} port {port} never filled")
    print("ready", flush=True)
    signal.sigwait({signal.SIGTERM, signal.SIGINT})


if __name__ == "__main__":
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    main()
