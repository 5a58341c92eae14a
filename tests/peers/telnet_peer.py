#!/usr/bin/env python3
"""Loopback Telnet peers for the device-access tests.

  telnet_peer.py serve DIR
      Listens on 127.0.0.1 (free ports) with one scripted peer per mode and
      writes {"cli": port, "burst": port, "negotiate": port} to DIR/telnet_peer.ports.
      cli:       option offers, a login prompt, then the scripted device CLI.
      burst:     a prompt; the line "burst N" is answered with N bytes in one send,
                 "utf8 N" with 2047 "x" and then N times a run of 2-, 3- and
                 4-byte UTF-8 characters, in one send; any other line with the prompt.
      negotiate: a fixed series of option commands, some repeated.
      dual:      "login:" and "Password:" in one send, "Password:" again once
                 the user name came, then a prompt that answers "show clock".
      drip:      a prompt; "show drip" is answered with one line and then an
                 IAC NOP every 50 ms, never a prompt, until the connection goes.
      Every byte received is appended to DIR/tpeer-<mode>.raw.

  telnet_peer.py spawn PORTFILE -- PROGRAM ARGS...
      An inetd-style launcher: accepts on a free 127.0.0.1 port (written to
      PORTFILE) and runs PROGRAM with the connection as its stdin and stdout
      (used for inetutils telnetd).
"""
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import device_cli  # noqa: E402

IAC, DONT, DO, WONT, WILL, SB, SE, NOP = 255, 254, 253, 252, 251, 250, 240, 241


def listen():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(16)
    return s


def write_atomic(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
        f.flush()
        os.fsync(f.fileno())
    os.rename(tmp, path)


class Conn:
    """A connection whose received bytes are logged raw and stripped of Telnet commands."""

    def __init__(self, sock, raw_path):
        self.sock = sock
        self.raw_path = raw_path
        self.pending = bytearray()

    def recv(self):
        try:
            data = self.sock.recv(4096)
        except OSError:
            data = b""
        if data:
            with open(self.raw_path, "ab") as f:
                f.write(data)
        return data

    def read1(self):
        while True:
            while len(self.pending) >= 1:
                b = self.pending[0]
                if b != IAC:
                    del self.pending[0]
                    return bytes([b])
                if len(self.pending) < 2:
                    break
                cmd = self.pending[1]
                if cmd == IAC:
                    del self.pending[:2]
                    return bytes([IAC])
                if cmd in (WILL, WONT, DO, DONT):
                    if len(self.pending) < 3:
                        break
                    del self.pending[:3]
                    continue
                del self.pending[:2]
            data = self.recv()
            if not data:
                return b""
            self.pending += data

    def write(self, data):
        self.sock.sendall(data)


def serve_cli(sock, d):
    conn = Conn(sock, os.path.join(d, "tpeer-cli.raw"))
    conn.write(bytes([IAC, DO, 24, IAC, WILL, 1, IAC, WILL, 3]))
    cli = device_cli.DeviceCli(conn, "ios", os.path.join(d, "tpeer-cli.log"), None,
                               ("admin", "Tel-pw-5521"), None, "tpeer")
    cli.run_interactive()


# Cut by every read size: 12 bytes, characters of 3, 3, 4 and 2 bytes.
UTF8_RUN = "中文\U0001F642é"


def serve_burst(sock, d):
    conn = Conn(sock, os.path.join(d, "tpeer-burst.raw"))
    conn.write(b"R1#")
    line = bytearray()
    while True:
        b = conn.read1()
        if not b:
            return
        if b in (b"\r", b"\n"):
            words = line.decode("latin-1").split()
            line.clear()
            if len(words) == 2 and words[0] == "burst":
                n = int(words[1])
                pattern = b"0123456789abcdef"
                conn.write((pattern * (n // len(pattern) + 1))[:n])
            elif len(words) == 2 and words[0] == "utf8":
                conn.write(b"x" * 2047 + UTF8_RUN.encode() * int(words[1]))
            elif words:
                conn.write(b"\r\nR1#")
            continue
        line += b


def serve_negotiate(sock, d):
    conn = Conn(sock, os.path.join(d, "tpeer-negotiate.raw"))
    conn.write(bytes([IAC, DO, 24, IAC, WILL, 1, IAC, DONT, 1, IAC, WONT, 3])
               + b"a" + bytes([IAC, IAC]) + b"b"
               + b"a" + bytes([IAC, NOP]) + b"b"
               + bytes([IAC, SB, 24, 1, IAC, SE]))
    time.sleep(0.3)
    # The same refusals again: a client must not answer them a second time.
    for _ in range(3):
        conn.write(bytes([IAC, DONT, 1, IAC, WONT, 3]))
        time.sleep(0.05)
    conn.write(b"\r\nready\r\n")
    while conn.recv():
        pass


def read_line(conn):
    """One line up to CR or LF (a LF right after a CR is skipped by the next call)."""
    line = bytearray()
    while True:
        b = conn.read1()
        if not b:
            return None
        if b in (b"\r", b"\n"):
            if line:
                return line.decode("utf-8", "replace")
            continue
        line += b


def serve_dual(sock, d):
    conn = Conn(sock, os.path.join(d, "tpeer-dual.raw"))
    conn.write(b"\r\nlogin: \r\nPassword: ")
    user = read_line(conn)
    conn.write(b"\r\nPassword: ")
    password = read_line(conn)
    if (user, password) != ("admin", "Tel-pw-5521"):
        conn.write(b"\r\nLogin incorrect\r\n\r\nlogin: ")
        while conn.recv():
            pass
        return
    conn.write(b"\r\nR1#")
    while True:
        line = read_line(conn)
        if line is None or line == "exit":
            return
        if line == "show clock":
            conn.write(b"\r\n*10:00:00.000 UTC Mon Dec 14 2026\r\nR1#")
        else:
            conn.write(b"\r\nR1#")


def serve_drip(sock, d):
    conn = Conn(sock, os.path.join(d, "tpeer-drip.raw"))
    conn.write(b"R1#")
    while True:
        line = read_line(conn)
        if line is None:
            return
        if line.strip() != "show drip":
            conn.write(b"\r\nR1#")
            continue
        conn.write(b"\r\nline one\r\n")
        try:
            while True:
                time.sleep(0.05)
                conn.write(bytes([IAC, NOP]))
        except OSError:
            return


def accept_loop(srv, handler, d):
    while True:
        try:
            sock, _ = srv.accept()
        except OSError:
            return

        def run(s=sock):
            try:
                handler(s, d)
            except Exception:
                pass
            finally:
                try:
                    s.close()
                except OSError:
                    pass

        threading.Thread(target=run, daemon=True).start()


def serve(d):
    modes = {"cli": serve_cli, "burst": serve_burst, "negotiate": serve_negotiate,
             "dual": serve_dual, "drip": serve_drip}
    ports = {}
    for name, handler in modes.items():
        srv = listen()
        ports[name] = srv.getsockname()[1]
        threading.Thread(target=accept_loop, args=(srv, handler, d), daemon=True).start()
    write_atomic(os.path.join(d, "telnet_peer.ports"), json.dumps(ports))
    while True:
        time.sleep(3600)


def spawn(portfile, argv):
    signal.signal(signal.SIGCHLD, signal.SIG_IGN)  # children are never waited for
    srv = listen()
    write_atomic(portfile, str(srv.getsockname()[1]))
    while True:
        sock, _ = srv.accept()
        subprocess.Popen(argv, stdin=sock.fileno(), stdout=sock.fileno(),
                         stderr=subprocess.DEVNULL, close_fds=True)
        sock.close()


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "serve":
        serve(sys.argv[2])
    elif len(sys.argv) >= 5 and sys.argv[1] == "spawn" and sys.argv[3] == "--":
        spawn(sys.argv[2], sys.argv[4:])
    else:
        sys.stderr.write(__doc__)
        sys.exit(2)


if __name__ == "__main__":
    main()
