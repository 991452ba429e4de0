#!/usr/bin/env python3
"""A wallpaper host for the tests (peer.py wallpaper PORT STEPS, or run on its
own with PORT STEPS): listens on 127.0.0.1 (port 0: a free one), prints "port N" once
it listens, then runs the steps of a JSON file against each connection the
game makes. Frames both ways: a 32-bit little-endian length, then the JSON
text. Every message received is printed as "recv <text>".

Steps (a list; each an object with one key):
  {"accept": seconds}          wait for the next connection of the game
  {"send": value}              send value as one JSON message
  {"raw": "hex"}               send these bytes as they are
  {"frames": [text, ...]}      send these texts as frames in one write
  {"expect": type, "seconds": s, "count": n}
                               wait until n messages of that type arrived
  {"close": true}              close the connection
  {"sleep": seconds}
  {"print": text}
Exit status 0 when every expectation was met, else 1 (with "missing ...")."""
import json
import socket
import struct
import sys
import time


class Link:
    def __init__(self, conn):
        self.conn = conn
        self.buffer = b""
        self.counts = {}

    def send(self, data):
        self.conn.sendall(data)

    def frame(self, text):
        data = text.encode("utf-8")
        return struct.pack("<i", len(data)) + data

    def read(self, deadline):
        self.conn.settimeout(max(0.01, min(0.2, deadline - time.time())))
        try:
            chunk = self.conn.recv(65536)
        except socket.timeout:
            return True
        except OSError:
            return False
        if not chunk:
            return False
        self.buffer += chunk
        while len(self.buffer) >= 4:
            (n,) = struct.unpack("<i", self.buffer[:4])
            if len(self.buffer) < 4 + n:
                break
            text = self.buffer[4:4 + n].decode("utf-8", "replace")
            self.buffer = self.buffer[4 + n:]
            print("recv " + text, flush=True)
            try:
                kind = json.loads(text).get("type")
            except (ValueError, AttributeError):
                kind = None
            self.counts[kind] = self.counts.get(kind, 0) + 1
        return True


def run(args):
    port = int(args[0])
    steps = json.load(open(args[1]))
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(4)
    print("port %d" % server.getsockname()[1], flush=True)
    link = None
    ok = True
    for step in steps:
        if "accept" in step:
            server.settimeout(step["accept"])
            try:
                conn, _ = server.accept()
            except socket.timeout:
                print("missing connection", flush=True)
                return 1
            link = Link(conn)
            print("accepted", flush=True)
        elif "send" in step:
            link.send(link.frame(json.dumps(step["send"])))
        elif "raw" in step:
            link.send(bytes.fromhex(step["raw"]))
        elif "frames" in step:
            link.send(b"".join(link.frame(t) for t in step["frames"]))
        elif "expect" in step:
            kind = step["expect"]
            want = step.get("count", 1)
            deadline = time.time() + step.get("seconds", 20)
            while link.counts.get(kind, 0) < want and time.time() < deadline:
                if not link.read(deadline):
                    break
            if link.counts.get(kind, 0) < want:
                print("missing %s" % kind, flush=True)
                ok = False
            else:
                link.counts[kind] -= want
        elif "close" in step:
            link.conn.close()
            link = None
        elif "sleep" in step:
            time.sleep(step["sleep"])
        elif "print" in step:
            print(step["print"], flush=True)
    print("done", flush=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(run(sys.argv[1:]))
