#!/usr/bin/env python3
# The HTTP(S) server the HTTP client's tests talk to, on 127.0.0.1 with a port of the system's
# choice, which it prints as "port N". It speaks HTTP/1.1 by hand, so that it can also misbehave:
# each path is one behaviour (see ROUTES below), with its parameters in the query.
#   peer.py [--cert CERT --key KEY]
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

counter_lock = threading.Lock()
requests_seen = 0


def read_request(conn, pending):
    data = pending
    while b"\r\n\r\n" not in data:
        part = conn.recv(65536)
        if not part:
            return None, b""
        data += part
        if len(data) > 4 << 20:
            return None, b""
    head, rest = data.split(b"\r\n\r\n", 1)
    if b" /stall" in head.split(b"\r\n")[0]:
        return (head, b""), b""  # the body stays unread
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        part = conn.recv(65536)
        if not part:
            return None, b""
        rest += part
    return (head, rest[:length]), rest[length:]


def response(status, body=b"", ctype=None, headers=(), chunked=False):
    lines = ["HTTP/1.1 %d X" % status]
    if ctype is not None:
        lines.append("Content-Type: " + ctype)
    lines.extend(headers)
    if chunked:
        lines.append("Transfer-Encoding: chunked")
        # Joined once: adding each piece to the whole copies it again, which for tens of
        # megabytes keeps a loaded machine busy past the client's receive time-out.
        out = [("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")]
        for i in range(0, len(body), 65536):
            piece = body[i:i + 65536]
            out.append(b"%x\r\n" % len(piece) + piece + b"\r\n")
        out.append(b"0\r\n\r\n")
        return b"".join(out)
    lines.append("Content-Length: %d" % len(body))
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


def pattern(n):
    return (bytes(range(251)) * (n // 251 + 1))[:n]


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        global requests_seen
        conn = self.request
        if self.server.tls:
            try:
                conn = self.server.tls.wrap_socket(conn, server_side=True)
            except (ssl.SSLError, OSError):
                return
        pending = b""
        try:
            while True:
                request, pending = read_request(conn, pending)
                if request is None:
                    return
                head, body = request
                target = head.split(b"\r\n")[0].split(b" ")[1].decode("latin-1")
                url = urllib.parse.urlsplit(target)
                query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
                if url.path != "/count":
                    with counter_lock:
                        requests_seen += 1
                if not self.route(conn, url.path, query, head, body):
                    return
        except (OSError, ssl.SSLError):
            return

    # Each route answers and returns whether the connection stays.
    def route(self, conn, path, q, head, body):
        if path == "/reply":
            data = bytes.fromhex(q["hex"]) if "hex" in q else q.get("text", "").encode("utf-8")
            conn.sendall(response(int(q.get("status", "200")), data, q.get("type"), chunked="chunked" in q))
        elif path == "/echo":
            conn.sendall(response(200, head + b"\r\n\r\n" + body, "application/octet-stream"))
        elif path == "/redirect":
            n = int(q["n"])
            if n == 0:
                conn.sendall(response(200, head + b"\r\n\r\n" + body, "application/octet-stream"))
            else:
                if n == 1 and "to" in q:
                    where = q["to"]
                else:
                    rest = dict(q)
                    rest["n"] = str(n - 1)
                    where = "/redirect?" + urllib.parse.urlencode(rest)
                # pad=N: a body of N pattern bytes instead of the short text.
                text = pattern(int(q["pad"])) if "pad" in q else b"redirect %d" % n
                conn.sendall(response(int(q["status"]), text, "text/plain", ["Location: " + where],
                                      chunked="chunked" in q))
        elif path == "/count":
            with counter_lock:
                seen = requests_seen
            conn.sendall(response(200, b"%d" % seen, "text/plain"))
        elif path == "/port":
            conn.sendall(response(200, b"%d" % self.client_address[1], "text/plain"))
        elif path == "/big":
            conn.sendall(response(200, pattern(int(q["n"])), "application/octet-stream", chunked="chunked" in q))
        elif path == "/cut-length":
            conn.sendall(response(200, b"x" * 100, "text/plain")[:-60])
            return False
        elif path == "/cut-chunked":
            conn.sendall(b"HTTP/1.1 200 X\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
                         b"5\r\nhello\r\n64\r\nonly part")
            return False
        elif path == "/garbled":
            conn.sendall(b"HTTX/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nhello")
            return False
        elif path == "/bigheaders":
            # prefix=P: the names begin with P instead (HTTP/ looks like a status line).
            lines = ["%s%d: %s" % (q.get("prefix", "X-Filler-"), i, "y" * 1000) for i in range(200)]
            conn.sendall(response(200, b"hello", "text/plain", lines))
        elif path == "/claim":
            # A length far beyond what follows: the client must not take memory for the claim.
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 900000000\r\n\r\nab")
            return False
        elif path == "/stall":
            time.sleep(120)
            return False
        elif path == "/silent":
            time.sleep(120)
            return False
        elif path == "/drip":
            sys.stdout.write("dripping\n")
            sys.stdout.flush()
            conn.sendall(b"HTTP/1.1 200 X\r\nContent-Type: text/plain\r\nContent-Length: 1000\r\n\r\n")
            for _ in range(1000):
                conn.sendall(b"z")
                time.sleep(0.2)
        else:
            conn.sendall(response(404, b"no such route", "text/plain"))
        return True


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    tls = None


def main():
    server = Server(("127.0.0.1", 0), Handler)
    args = sys.argv[1:]
    if "--cert" in args:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args[args.index("--cert") + 1], args[args.index("--key") + 1])
        server.tls = context
    sys.stdout.write("port %d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
