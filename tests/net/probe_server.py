#!/usr/bin/env python3
"""A small HTTP or HTTPS server on 127.0.0.1 for the network-probe tests.

Usage: probe_server.py CONTROL_PORT MODE [ARGS]
  http STATUS [LOCATION]  answers every request with STATUS (and a Location header)
  https                   TLS with the key and certificate the test sends; answers 200
  hang                    accepts connections and never answers

The test listens on CONTROL_PORT on 127.0.0.1. The server connects to it (for https
it first reads "PEM <length>" and that many bytes of PEM key and certificate), binds a
free port and sends "PORT <n>"; then "REQUEST <method> <path> <user agent>" for every
request it sees, before it answers it. On "SYNC" it answers "SYNCED"; on "STOP" it
closes its listener and every open connection, keeps the port bound so that it refuses,
and answers "STOPPED". It ends when the control connection closes, and after five
minutes in any case.
"""
import http
import os
import socket
import ssl
import sys
import tempfile
import threading

LIFETIME_S = 300
CLIENT_TIMEOUT_S = 30
MAX_HEADER_BYTES = 65536


class ProbeServer:
    def __init__(self, control, mode, args):
        self.control = control
        self.control_in = control.makefile("rb")
        self.mode = mode
        self.args = args
        self.say_lock = threading.Lock()
        self.conn_lock = threading.Lock()
        self.conns = set()
        self.stopped = threading.Event()
        self.tls = self.read_tls_context() if mode == "https" else None
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)

    def read_tls_context(self):
        word, length = self.control_in.readline().split()
        assert word == b"PEM"
        pem = self.control_in.read(int(length))
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        with tempfile.NamedTemporaryFile(suffix=".pem", delete=False) as f:
            f.write(pem)
        try:
            context.load_cert_chain(f.name)
        finally:
            os.unlink(f.name)
        return context

    def say(self, line):
        with self.say_lock:
            self.control.sendall((line + "\n").encode("latin-1"))

    def serve(self):
        self.say("PORT %d" % self.listener.getsockname()[1])
        threading.Thread(target=self.accept_loop, daemon=True).start()
        for raw in self.control_in:
            word = raw.strip()
            if word == b"SYNC":
                self.say("SYNCED")
            elif word == b"STOP":
                self.stop()
                self.say("STOPPED")

    def stop(self):
        self.stopped.set()
        port = self.listener.getsockname()[1]
        self.listener.close()
        # Keep the port bound without listening: it refuses, and no other server of a
        # test running beside this one can be given it.
        self.placeholder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.placeholder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            self.placeholder.bind(("127.0.0.1", port))
        except OSError:
            pass
        with self.conn_lock:
            conns, self.conns = self.conns, set()
        for conn in conns:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            conn.close()

    def accept_loop(self):
        while not self.stopped.is_set():
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with self.conn_lock:
                if self.stopped.is_set():
                    conn.close()
                    return
                self.conns.add(conn)
            threading.Thread(target=self.handle, args=(conn,), daemon=True).start()

    def handle(self, conn):
        try:
            if self.mode == "hang":
                self.stopped.wait()
                return
            conn.settimeout(CLIENT_TIMEOUT_S)
            if self.tls:
                conn = self.tls.wrap_socket(conn, server_side=True)
            self.answer(conn)
        except (OSError, ssl.SSLError, ValueError):
            pass
        finally:
            conn.close()

    def answer(self, conn):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(4096)
            if not chunk:
                return
            data += chunk
            # Like a real server, refuse at once what cannot be an HTTP request (a TLS
            # hello on the plain port) instead of waiting for a blank line.
            if not data[:1].isupper() or len(data) > MAX_HEADER_BYTES:
                conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                return
        head = data.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
        method, path = (head[0].split(" ") + ["", ""])[:2]
        agent = ""
        for line in head[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "user-agent":
                agent = value.strip()
        self.say("REQUEST %s %s %s" % (method, path, agent))
        status = int(self.args[0]) if self.mode == "http" else 200
        try:
            phrase = http.HTTPStatus(status).phrase
        except ValueError:
            phrase = "Status"
        # Cacheable for an hour: a client that reads its cache asks no more.
        lines = ["HTTP/1.1 %d %s" % (status, phrase), "Connection: close", "Cache-Control: public, max-age=3600",
                 "Expires: Fri, 01 Jan 2100 00:00:00 GMT", "Last-Modified: Mon, 01 Jan 2001 00:00:00 GMT"]
        if status not in (204, 304):
            lines.append("Content-Length: 0")
        if self.mode == "http" and len(self.args) > 1:
            lines.append("Location: " + self.args[1])
        conn.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))


def main():
    threading.Timer(LIFETIME_S, lambda: os._exit(2)).start()
    # However the control connection ends (closed, or reset by a test that left lines
    # unread), the server ends with it: a server left running would hold the test's
    # output open until its lifetime is over.
    try:
        control = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=30)
        control.settimeout(None)
        ProbeServer(control, sys.argv[2], sys.argv[3:]).serve()
    except OSError:
        pass
    finally:
        os._exit(0)


if __name__ == "__main__":
    main()
