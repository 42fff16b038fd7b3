#!/usr/bin/env python3
"""Reference upload receiver for the demo and the tests.

Serves POST on 127.0.0.1, parses the multipart/form-data body with the standard
library's MIME parser, saves the three files and answers "OK" as the first line
when every field is present (and the credentials match, when given). Prints the
port it listens on as its first line of output, so it can be started on port 0.
"""

import argparse
import email.parser
import email.policy
import http.server
import os
import sys
import threading

FILE_FIELDS = ("stock", "delivery", "openorder")
TEXT_FIELDS = ("coduser", "password")


def parse_form(content_type, body):
    """Returns {name: (filename or None, bytes)} for every part of the body."""
    head = b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n"
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + body)
    if not message.is_multipart():
        raise ValueError("body is not multipart")
    fields = {}
    for part in message.iter_parts():
        name = part.get_param("name", header="content-disposition")
        if name is None:
            continue
        fields[name] = (part.get_filename(), part.get_payload(decode=True) or b"")
    return fields


class Receiver(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    server_version = "upload-receiver"
    sessions = 0
    lock = threading.Lock()

    def log_message(self, fmt, *args):
        if self.server.verbose:
            super().log_message(fmt, *args)

    def reply(self, status, lines):
        body = "".join(line + "\r\n" for line in lines).encode("utf-8", "surrogateescape")
        with Receiver.lock:
            Receiver.sessions += 1
            session = Receiver.sessions
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Set-Cookie", "upload-session=%d; Path=/" % session)
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        if self.path.split("?")[0] != self.server.upload_path:
            self.reply(404, ["ERROR not found: " + self.path])
            return
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        try:
            fields = parse_form(self.headers.get("Content-Type", ""), body)
        except Exception as error:  # a malformed body is the sender's fault: say so
            self.reply(400, ["ERROR bad body: %s" % error])
            return
        missing = [n for n in TEXT_FIELDS + FILE_FIELDS if n not in fields]
        cookie = self.headers.get("Cookie", "none")
        if missing:
            self.reply(200, ["ERROR missing: " + ", ".join(missing), "cookie: " + cookie])
            return
        user = fields["coduser"][1].decode("latin-1")
        password = fields["password"][1].decode("latin-1")
        expected = self.server.credentials
        if expected and (user, password) != expected:
            self.reply(200, ["ERROR wrong user code or password", "cookie: " + cookie])
            return
        lines = ["OK", "coduser: " + user]
        for name in FILE_FIELDS:
            filename, content = fields[name]
            if self.server.save_dir:
                with open(os.path.join(self.server.save_dir, name), "wb") as out:
                    out.write(content)
            lines.append("%s: %s %d bytes" % (name, filename, len(content)))
        lines.append("cookie: " + cookie)
        self.reply(200, lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--path", default="/uploadmanager/ricevifile.asp")
    parser.add_argument("--save-dir", help="folder that receives the three files")
    parser.add_argument("--user", help="expected user code")
    parser.add_argument("--password", help="expected password")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    server = http.server.ThreadingHTTPServer((args.host, args.port), Receiver)
    server.upload_path = args.path
    server.save_dir = args.save_dir
    server.credentials = None
    if args.user is not None or args.password is not None:
        server.credentials = (args.user or "", args.password or "")
    server.verbose = args.verbose
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
