#!/usr/bin/env python3
"""The update server of the online-update tests: HTTP on 127.0.0.1.

Usage: update_server.py CONTROL_PORT [ROUTE ...]
  ROUTE is PATH|HOW|BODY:
    HOW   an HTTP status ("200", "404"), "hang" (read the request, never answer) or
          "short" (status 200, a Content-Length 100 bytes longer than the body sent,
          then the connection closes)
    BODY  "file:<host path>", "text:<text with backslash escapes>" or empty
  Any other path is answered 404 with an empty body.

It is the network probes' server (tests/net/probe_server.py) with answers by path, so
the same control protocol and test class drive it: "PORT <n>", then "REQUEST <method>
<path> <user agent>" for every request before it is answered; "SYNC" and "STOP". It
ends when the control connection closes or fails, and after five minutes in any case.
"""
import codecs
import http
import os
import socket
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
from probe_server import LIFETIME_S, MAX_HEADER_BYTES, ProbeServer  # noqa: E402


def parse_route(route):
    path, how, body = (route.split("|", 2) + ["", ""])[:3]
    if body.startswith("file:"):
        with open(body[5:], "rb") as f:
            data = f.read()
    elif body.startswith("text:"):
        data = codecs.decode(body[5:], "unicode_escape").encode("latin-1")
    else:
        data = b""
    return path, (how, data)


class UpdateServer(ProbeServer):
    def __init__(self, control, routes):
        super().__init__(control, "update", routes)
        self.routes = dict(parse_route(r) for r in routes)

    def answer(self, conn):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(4096)
            if not chunk or len(data) > MAX_HEADER_BYTES:
                return
            data += chunk
        head = data.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
        method, path = (head[0].split(" ") + ["", ""])[:2]
        agent = ""
        for line in head[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "user-agent":
                agent = value.strip()
        self.say("REQUEST %s %s %s" % (method, path, agent))
        how, body = self.routes.get(path, ("404", b""))
        if how == "hang":
            self.stopped.wait()
            return
        status = 200 if how == "short" else int(how)
        length = len(body) + (100 if how == "short" else 0)
        # Cacheable for an hour: a client that reads its cache asks no more.
        lines = ["HTTP/1.1 %d %s" % (status, http.HTTPStatus(status).phrase), "Connection: close",
                 "Content-Type: application/octet-stream", "Content-Length: %d" % length,
                 "Cache-Control: public, max-age=3600", "Expires: Fri, 01 Jan 2100 00:00:00 GMT",
                 "Last-Modified: Mon, 01 Jan 2001 00:00:00 GMT"]
        conn.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body)


def main():
    threading.Timer(LIFETIME_S, lambda: os._exit(2)).start()
    try:
        control = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=30)
        control.settimeout(None)
        UpdateServer(control, sys.argv[2:]).serve()
    except OSError:
        pass  # the test went away (a reset when it left lines unread): so does the server
    finally:
        # Also ends the life-time timer and every connection thread.
        os._exit(0)


if __name__ == "__main__":
    main()
