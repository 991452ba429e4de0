#!/usr/bin/env python3
"""Loopback peers for the network tests. Each mode prints "port N" on its
first line once it listens (servers), then runs until it is stopped or its
work is done. Exit status 0 means every check of the mode held."""
import asyncio
import http.server
import os
import socket
import ssl
import sys
import threading
import time


def announce(port):
    print("port %d" % port, flush=True)


def tls_server_context(cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    return ctx


# ---- WebSocket echo server (the engine's client connects to it) ----------------------

async def ws_echo(args):
    import websockets
    cert = args[0] if args else None
    key = args[1] if len(args) > 1 else None
    ctx = tls_server_context(cert, key) if cert else None

    async def handler(ws, path=None):
        try:
            async for message in ws:
                if message == "close-me":
                    await ws.close(code=4001, reason="asked")
                    return
                if message == "burst":
                    # Three messages the client gets back to back.
                    await ws.send("one")
                    await ws.send(b"\x02two")
                    await ws.send("three")
                    continue
                await ws.send(message)
        except websockets.ConnectionClosed:
            pass

    async with websockets.serve(handler, "127.0.0.1", 0, ssl=ctx, max_size=None) as server:
        announce(server.sockets[0].getsockname()[1])
        await asyncio.Future()


# ---- WebSocket client (against the engine's server) ----------------------------------

async def ws_client(args):
    import websockets
    port = int(args[0])
    failures = []

    def check(cond, what):
        if not cond:
            failures.append(what)

    async with websockets.connect("ws://127.0.0.1:%d/game?x=1" % port, max_size=None) as ws:
        await ws.send("hello")
        check(await ws.recv() == "hello", "text echo")
        await ws.send(b"\x00\x01\x02binary")
        check(await ws.recv() == b"\x00\x01\x02binary", "binary echo")
        # One message in three frames.
        await ws.send(iter(["par", "ts ", "joined"]))
        check(await ws.recv() == "parts joined", "fragmented message")
        pong = await ws.ping(b"are you there")
        await asyncio.wait_for(pong, 5)
        big = bytes(range(256)) * 4096  # 1 MiB
        await ws.send(big)
        check(await ws.recv() == big, "large binary echo")
        await ws.close(code=4000, reason="done")
    if failures:
        print("FAILED: " + ", ".join(failures), flush=True)
        return 1
    print("OK", flush=True)
    return 0


# ---- HTTP server -----------------------------------------------------------------------

def solid_png(w, h, rgba):
    import struct
    import zlib

    def chunk(tag, body):
        return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body) & 0xFFFFFFFF)

    rows = b"".join(b"\x00" + rgba * w for _ in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def reply(self, code, body, headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def body(self):
        n = int(self.headers.get("Content-Length", "0"))
        return self.rfile.read(n) if n else b""

    def do_GET(self):
        p = self.path
        if p.startswith("/hello"):
            self.reply(200, b"hello world", [("X-Test", "yes")])
        elif p.startswith("/zero"):
            self.reply(200, b"before\x00after")
        elif p.startswith("/slow"):
            time.sleep(0.3)
            self.reply(200, b"slow " + p.encode())
        elif p.startswith("/nolength"):
            # The body runs to the end of the connection.
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"x" * 300000)
            self.close_connection = True
        elif p.startswith("/short"):
            # Announces more than it sends, then closes.
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"y" * 5000)
            self.wfile.flush()
            self.close_connection = True
        elif p.startswith("/huge"):
            self.send_response(200)
            self.send_header("Content-Length", "900000000000")
            self.end_headers()
            self.wfile.write(b"z" * 1000)
            self.wfile.flush()
            self.close_connection = True
        elif p.startswith("/bytes/"):
            n = int(p[len("/bytes/"):])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            chunk = b"b" * 65536
            left = n
            while left > 0:
                k = min(left, len(chunk))
                self.wfile.write(chunk[:k])
                left -= k
        elif p.startswith("/png/"):
            # /png/W/H/RRGGBBAA: a PNG image of one colour.
            w, h, colour = p[len("/png/"):].split("/")[:3]
            self.reply(200, solid_png(int(w), int(h), bytes.fromhex(colour)), [("Content-Type", "image/png")])
        elif p.startswith("/drip"):
            # 2000 bytes in 40 pieces, one every 25 ms: a second of progress.
            self.send_response(200)
            self.send_header("Content-Length", "2000")
            self.end_headers()
            for _ in range(40):
                self.wfile.write(b"d" * 50)
                self.wfile.flush()
                time.sleep(0.025)
        elif p.startswith("/stall"):
            # A few bytes, then nothing for longer than any test runs.
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"s" * 100)
            self.wfile.flush()
            time.sleep(60)
        elif p.startswith("/echo"):
            self.reply(200, (self.command + " ").encode() + self.body())
        elif p.startswith("/headers"):
            lines = "".join("%s: %s\n" % (k, v) for k, v in self.headers.items())
            self.reply(200, (self.command + "\n" + lines).encode())
        else:
            self.reply(404, b"not here")

    def do_POST(self):
        data = self.body()
        ctype = self.headers.get("Content-Type", "")
        self.reply(200, b"POST " + ctype.encode() + b" " + data)

    def do_PUT(self):
        data = self.body()
        lines = "".join("%s: %s\n" % (k, v) for k, v in self.headers.items())
        self.reply(201, b"PUT " + data + b"\n" + lines.encode())


def http_server(args):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if args:
        server.socket = tls_server_context(args[0], args[1]).wrap_socket(server.socket, server_side=True)
    announce(server.server_address[1])
    server.serve_forever()


# ---- Raw TCP server that answers with fixed bytes ---------------------------------------

def raw_server(args):
    """Modes: 'http200' answers any request with a 200 page; 'frames'
    completes the upgrade and writes three frames in one send; 'silent'
    accepts and never answers."""
    mode = args[0]
    import base64
    import hashlib
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(5)
    announce(s.getsockname()[1])
    conns = []
    while True:
        c, _ = s.accept()
        conns.append(c)
        if mode == "silent":
            continue
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = c.recv(4096)
            if not chunk:
                break
            data += chunk
        if mode == "http200":
            body = b"first line\nsecond line\n"
            c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
            c.close()
            continue
        key = ""
        for line in data.decode().split("\r\n"):
            if line.lower().startswith("sec-websocket-key:"):
                key = line.split(":", 1)[1].strip()
        accept = base64.b64encode(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
        c.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        if mode == "frames":
            frames = b"\x81\x03one" + b"\x82\x03two" + b"\x81\x05three"
            c.sendall(frames)


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    if mode == "ws-echo":
        asyncio.run(ws_echo(args))
    elif mode == "ws-client":
        sys.exit(asyncio.run(ws_client(args)))
    elif mode == "http":
        http_server(args)
    elif mode == "raw":
        raw_server(args)
    elif mode == "wallpaper":
        import wallpaper_host
        sys.exit(wallpaper_host.run(args))
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
