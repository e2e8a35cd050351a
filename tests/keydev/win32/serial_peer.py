#!/usr/bin/env python3
"""A serial key on a pseudo-terminal for the serial-port tests under Wine.

Usage: serial_peer.py CONTROL_PORT COM_NAME

It opens a pseudo-terminal in raw mode, links COM_NAME (for example com41) in the Wine
prefix's dosdevices folder to its slave side, connects to the test on 127.0.0.1
CONTROL_PORT and says "READY". The test's port then reaches the master side, which is
this peer. Commands, one a line, each answered with one line:
  EXPECT N HEX [GAP_MS HEX ...]  the next N bytes from the port are a request; when they
                                 have come, the pieces are written, GAP_MS apart -> OK
  RESULT                         waits for the expected request and its answer to be
                                 done -> "REQUEST <hex>", or "NONE <hex>" with what came
  WRITE HEX                      writes bytes to the port at once -> OK
  XOFF / XON                     stops / restarts the port's output with the flow-control
                                 characters, as a key's receiver would -> OK
  RESET                          drops what came and what is expected, output on -> OK
  QUIT                           removes the link -> BYE, and ends
It also removes the link and ends when the control connection closes, and after five
minutes in any case; a link that another peer has made since is left alone.
"""
import os
import pty
import select
import socket
import sys
import termios
import threading
import time
import tty

LIFETIME_S = 300
WAIT_S = 15
XOFF = b"\x13"
XON = b"\x11"


class Peer:
    def __init__(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        self.lock = threading.Condition()
        self.received = bytearray()
        self.expected = None  # (n, pieces)
        self.request = None
        self.busy = False
        self.ending = False

    def set_flow(self, on):
        attrs = termios.tcgetattr(self.slave)
        if on:
            attrs[0] |= termios.IXON
        else:
            attrs[0] &= ~termios.IXON
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)

    def reader(self):
        while not self.ending:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            data = os.read(self.master, 4096) if ready else b""
            with self.lock:
                self.received += data
                if self.expected is None or len(self.received) < self.expected[0]:
                    continue
                n, pieces = self.expected
                self.request = bytes(self.received[:n])
                del self.received[:n]
                self.expected = None
                self.busy = True
            for i, piece in enumerate(pieces):
                if i % 2:
                    time.sleep(int(piece) / 1000.0)
                else:
                    os.write(self.master, bytes.fromhex(piece))
            with self.lock:
                self.busy = False
                self.lock.notify_all()

    def command(self, words):
        if words[0] == "EXPECT":
            with self.lock:
                self.request = None
                self.expected = (int(words[1]), words[2:])
            return "OK"
        if words[0] == "RESULT":
            deadline = time.monotonic() + WAIT_S
            with self.lock:
                while (self.expected is not None or self.busy) and time.monotonic() < deadline:
                    self.lock.wait(0.05)
                if self.request is None:
                    return "NONE " + bytes(self.received).hex().upper()
                return "REQUEST " + self.request.hex().upper()
        if words[0] == "WRITE":
            os.write(self.master, bytes.fromhex(words[1]))
            return "OK"
        if words[0] == "XOFF":
            self.set_flow(True)
            os.write(self.master, XOFF)
            return "OK"
        if words[0] == "XON":
            os.write(self.master, XON)
            self.set_flow(False)
            return "OK"
        if words[0] == "RESET":
            with self.lock:
                self.expected = None
                self.request = None
                self.received.clear()
            termios.tcflush(self.slave, termios.TCIOFLUSH)
            return "OK"
        return "UNKNOWN"


def unlink_own(link, peer):
    try:
        if os.readlink(link) == os.ttyname(peer.slave):
            os.unlink(link)
    except OSError:
        pass


def main():
    control_port = int(sys.argv[1])
    link = os.path.join(os.environ["WINEPREFIX"], "dosdevices", sys.argv[2].lower())
    peer = Peer()
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(os.ttyname(peer.slave), link)
    try:
        control = socket.create_connection(("127.0.0.1", control_port), timeout=WAIT_S)
        control.settimeout(LIFETIME_S)
        threading.Thread(target=peer.reader, daemon=True).start()
        stream = control.makefile("rwb")
        stream.write(b"READY\n")
        stream.flush()
        deadline = time.monotonic() + LIFETIME_S
        while time.monotonic() < deadline:
            line = stream.readline()
            if not line:
                break
            words = line.decode().split()
            if words == ["QUIT"]:
                unlink_own(link, peer)
                stream.write(b"BYE\n")
                stream.flush()
                break
            stream.write((peer.command(words) + "\n").encode())
            stream.flush()
    finally:
        peer.ending = True
        unlink_own(link, peer)


if __name__ == "__main__":
    main()
