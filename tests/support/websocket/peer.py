#!/usr/bin/env python3
"""A WebSocket server for the WebSocket tests, good or deliberately bad.

Usage: peer.py MODE [--tls CERT KEY] [--size N]

Listens on 127.0.0.1, port 0, prints "PORT <n>" and serves every connection by MODE. What it
sees is printed one line each: "REQUEST <target>", "HEADER <name>: <value>", "TEXT <n>" for a
received text message of n bytes, "CLOSE <code>" for a close frame, "PONG <payload>".

Modes, after the upgrade unless named otherwise:
  echo       sends every text message back; answers a close frame with one
  status200  answers the upgrade with 200 OK                       (no upgrade)
  badaccept  answers 101 with a wrong Sec-WebSocket-Accept         (no upgrade)
  silent     reads the request and never answers                   (no upgrade)
  huge       a text frame claiming 2^63 bytes
  cut        a text frame cut short by the end of the connection
  masked     a masked text frame, which a server must never send
  badutf8    a text frame that is not UTF-8
  binary     a binary message, then the text "after"
  ping       a ping "hi", then "after" once the pong came
  noclose    the text "hello", then reads on and never answers a close
  big        one text message of --size bytes, fragmented in three, then echoes
  hangup     the text "hello", then ends the connection without a close frame
  flood      text messages of --size bytes as fast as the client takes them, "SENT <n>"
             after the n-th
  noread     never reads after the upgrade
  pingflood  --size thousand pings of 125 bytes each, "PINGED" once sent, and never reads
  pingwindow --size bursts of a thousand pings of 125 bytes, each burst sent once the pongs of the
             one before were read, "PONGS <n>" after the last pong, then echoes
  mute       takes the TCP connection and never answers anything, a TLS handshake included
             (no upgrade)
  slowtls    with --tls: starts the TLS handshake --size ms after the TCP connection came, then
             echoes
  full       a listening socket whose queue of connections waiting to be taken is full: a TCP
             connect to it never completes
  close3000  a close frame with code 3000, then reads the answer ("CLOSE <code>"); with --size 1
             it then ends the connection, else keeps it open
  emptyflood empty text messages as fast as the client takes them, "SENT <n>" after each
             n-th hundred thousand
  engineio   an Engine.IO open packet (ping interval 300 ms, time-out 400 ms), then answers
             the first --size client pings "2" with "3" ("PING <n>" each) and stays silent
"""
import base64
import hashlib
import socket
import ssl
import struct
import sys
import threading

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
out_lock = threading.Lock()


def say(line):
    with out_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_frame(conn):
    b0, b1 = read_exact(conn, 2)
    opcode = b0 & 0x0F
    length = b1 & 0x7F
    if length == 126:
        length = struct.unpack(">H", read_exact(conn, 2))[0]
    elif length == 127:
        length = struct.unpack(">Q", read_exact(conn, 8))[0]
    mask = read_exact(conn, 4) if b1 & 0x80 else None
    payload = read_exact(conn, length)
    if mask:
        payload = bytes(c ^ mask[i % 4] for i, c in enumerate(payload))
    return b0 & 0x80, opcode, payload


def frame(opcode, payload, fin=True, masked=False):
    head = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload)
    mbit = 0x80 if masked else 0
    if n < 126:
        head += bytes([mbit | n])
    elif n < 65536:
        head += bytes([mbit | 126]) + struct.pack(">H", n)
    else:
        head += bytes([mbit | 127]) + struct.pack(">Q", n)
    if masked:
        key = b"\x01\x02\x03\x04"
        payload = bytes(c ^ key[i % 4] for i, c in enumerate(payload))
        head += key
    return head + payload


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            raise EOFError
        data += chunk
    lines = data.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
    say("REQUEST " + lines[0].split(" ")[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
        if name.lower().startswith("x-"):
            say("HEADER %s: %s" % (name.strip(), value.strip()))
    return headers


def upgrade(conn, headers, accept=None):
    key = headers.get("sec-websocket-key", "").encode()
    if accept is None:
        accept = base64.b64encode(hashlib.sha1(key + GUID).digest()).decode()
    conn.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: %s\r\n\r\n" % accept).encode())


def serve_frames(conn, answer_close=True, echo=True):
    """Reads frames until the connection ends, echoing and answering as the mode wants."""
    message = b""
    while True:
        fin, opcode, payload = read_frame(conn)
        if opcode == 8:
            code = struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else 1005
            say("CLOSE %d" % code)
            if answer_close:
                conn.sendall(frame(8, payload[:2]))
                return
            continue
        if opcode == 10:
            say("PONG " + payload.decode("latin-1"))
            continue
        if opcode == 9:
            conn.sendall(frame(10, payload))
            continue
        message += payload
        if fin:
            say("TEXT %d" % len(message))
            if echo:
                conn.sendall(frame(1, message))
            message = b""


def handle(conn, mode, size, context):
    if mode == "mute":
        while conn.recv(4096):
            pass
        return
    if mode == "slowtls":
        # The peer's own slowness under test, not a wait for anything.
        threading.Event().wait(size / 1000.0)
        conn = context.wrap_socket(conn, server_side=True)
        mode = "echo"
    headers = read_request(conn)
    if mode == "status200":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
        read_exact(conn, 1)
        return
    if mode == "silent":
        while conn.recv(4096):
            pass
        return
    if mode == "badaccept":
        upgrade(conn, headers, accept=base64.b64encode(b"x" * 20).decode())
        read_exact(conn, 1)
        return
    upgrade(conn, headers)
    if mode == "echo":
        serve_frames(conn)
    elif mode == "huge":
        conn.sendall(b"\x81\x7f" + struct.pack(">Q", 1 << 63) + b"abc")
        serve_frames(conn)
    elif mode == "cut":
        conn.sendall(frame(1, b"x" * 100)[:30])
    elif mode == "masked":
        conn.sendall(frame(1, b"masked", masked=True))
        serve_frames(conn)
    elif mode == "badutf8":
        conn.sendall(frame(1, b"ab\xff\xfe"))
        serve_frames(conn)
    elif mode == "binary":
        conn.sendall(frame(2, b"\x00\x01\x02") + frame(1, b"after"))
        serve_frames(conn)
    elif mode == "ping":
        conn.sendall(frame(9, b"hi"))
        while True:
            fin, opcode, payload = read_frame(conn)
            if opcode == 10:
                say("PONG " + payload.decode("latin-1"))
                break
        conn.sendall(frame(1, b"after"))
        serve_frames(conn)
    elif mode == "noclose":
        conn.sendall(frame(1, b"hello"))
        serve_frames(conn, answer_close=False)
    elif mode == "big":
        body = bytes(ord("a") + i % 26 for i in range(size))
        third = max(1, size // 3)
        conn.sendall(frame(1, body[:third], fin=False) + frame(0, body[third:2 * third], fin=False) +
                     frame(0, body[2 * third:]))
        serve_frames(conn)
    elif mode == "engineio":
        conn.sendall(frame(1, b'0{"sid":"s1","upgrades":[],"pingInterval":300,"pingTimeout":400}'))
        pings = 0
        while True:
            fin, opcode, payload = read_frame(conn)
            if opcode == 8:
                say("CLOSE %d" % struct.unpack(">H", payload[:2])[0])
                conn.sendall(frame(8, payload[:2]))
                return
            if opcode == 1 and payload == b"2":
                pings += 1
                say("PING %d" % pings)
                if pings <= size:
                    conn.sendall(frame(1, b"3"))
    elif mode == "hangup":
        conn.sendall(frame(1, b"hello"))
    elif mode == "flood":
        message = frame(1, b"f" * size)
        sent = 0
        while True:
            conn.sendall(message)
            sent += 1
            say("SENT %d" % sent)
    elif mode == "close3000":
        conn.sendall(frame(8, struct.pack(">H", 3000)))
        while True:
            fin, opcode, payload = read_frame(conn)
            if opcode == 8:
                say("CLOSE %d" % struct.unpack(">H", payload[:2])[0])
                break
        if size != 1:
            threading.Event().wait()
    elif mode == "emptyflood":
        chunk = frame(1, b"") * 100000
        sent = 0
        while True:
            conn.sendall(chunk)
            sent += 1
            say("SENT %d" % sent)
    elif mode == "noread":
        threading.Event().wait()
    elif mode == "pingflood":
        burst = frame(9, b"p" * 125) * 1000
        for _ in range(size):
            conn.sendall(burst)
        say("PINGED")
        threading.Event().wait()
    elif mode == "pingwindow":
        burst = frame(9, b"p" * 125) * 1000
        # A masked pong of 125 bytes is 131 bytes on the wire, and nothing else comes meanwhile.
        pongs = 131 * 1000
        for _ in range(size):
            conn.sendall(burst)
            read_exact(conn, pongs)
        say("PONGS %d" % (size * 1000))
        serve_frames(conn)
    else:
        raise SystemExit("unknown mode " + mode)


def worker(conn, mode, size, context):
    try:
        handle(conn, mode, size, context)
    except (EOFError, OSError, ssl.SSLError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    args = sys.argv[1:]
    mode = args.pop(0)
    context = None
    size = 0
    while args:
        flag = args.pop(0)
        if flag == "--tls":
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(args.pop(0), args.pop(0))
        elif flag == "--size":
            size = int(args.pop(0))
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    if mode == "full":
        # A backlog of 0 queues one connection, and the peer's own takes that place; Linux drops
        # the SYNs of any other while the queue is full.
        server.listen(0)
        filler = socket.create_connection(server.getsockname())
        say("PORT %d" % server.getsockname()[1])
        threading.Event().wait()
    server.listen(16)
    say("PORT %d" % server.getsockname()[1])
    while True:
        conn, _ = server.accept()
        # These two hold the TLS handshake back themselves.
        if context is not None and mode not in ("mute", "slowtls"):
            try:
                conn = context.wrap_socket(conn, server_side=True)
            except (ssl.SSLError, OSError):
                conn.close()
                continue
        threading.Thread(target=worker, args=(conn, mode, size, context), daemon=True).start()


if __name__ == "__main__":
    main()
