#!/usr/bin/python3
"""A stand-in for the hosting site, for tests and demos.

It speaks the login exchange (form POST, XML answer) and the upload exchange
(multipart POST to .../upload_flash.cgi, JSON between two wrapper characters),
checks what it receives with its own parsers, stores every image and serves it
at the link it returns.

Start:   standin_site.py [--port N] [--tls] [--login MODE] [--upload MODE] ...
         The first line on stdout is a JSON object: {"port": N, "url": ..., "cert": ...}.
Control: POST /_admin/config with a JSON object of the same settings,
         GET /_admin/log for everything received so far (also written, one JSON
         object per line, to --log FILE), POST /_admin/reset to forget it.

Login modes: ok, refuse, empty-error, error-after-server, error-truncated,
no-server, no-session, not-xml, redirect-absolute, redirect-relative,
redirect-endless, redirect-to (to --redirect-target), redirect-then-fail (to
/gone/login, which answers 500), proxy-407, http-500, http-500-xml, hang, close,
drip (the ok answer one byte every drip_seconds), oversized (an endless
answer without length), oversized-declared (a length of 500 MB, then endless),
gzip-bomb (some 260 KB of gzip, asked for or not, that unpack to 256 MB).
Setting "server_value" sends that text as ServerURL in every answer that has one.
Upload modes: ok, not-ok, ok-no-links, link-only, trailing-newline, http-500,
hang, close, drip, oversized, link (hotlink_url is the JSON value "link_value").
Answers that never end their framing (login and upload modes alike):
endless-header-line (one header line without end), endless-headers (short
header lines without end), endless-chunks (chunked,
one byte a chunk, without end), trickle-headers (a header byte every
drip_seconds, without end). Upload mode reset-mid-body reads half the body and
resets the connection. With rate_mbit set, an upload's log entry holds
"reads": [[monotonic seconds, bytes read so far], ...].
"""

import argparse
import email.parser
import email.policy
import hashlib
import json
import os
import re
import secrets
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOGIN_PATH = "/login"
UNRESERVED = re.compile(rb"^(?:[A-Za-z0-9._~-]|%[0-9A-F]{2})*$")
FILE_NAME = re.compile(r"^screen_\d{4}\.(0[1-9]|1[0-2])\.(0[1-9]|[12]\d|3[01])_([01]\d|2[0-3])\.[0-5]\d\.[0-5]\d\.(png|jpg)$")
BOUNDARY = re.compile(r"^[0-9a-f]{32}$")
PNG_MAGIC = b"\x89PNG\r\n\x1a\n"
JPEG_MAGIC = b"\xff\xd8\xff"

HOSTILE_MODES = ("endless-header-line", "endless-headers", "endless-chunks", "trickle-headers", "reset-mid-body")

DEFAULTS = {
    "login": "ok",
    "upload": "ok",
    "max_mb": 0,           # MaxUploadFilesize sent with every login answer; 0 leaves it out
    "max_text": None,      # raw MaxUploadFilesize text instead of max_mb
    "server_suffix": "/up",  # appended to the site's own address to form ServerURL
    "redirect_target": "",
    "server_value": None,  # raw ServerURL text instead of the site's own upload address
    "link_value": None,    # any JSON value sent as hotlink_url in upload mode "link"
    "drip_seconds": 1.0,   # pause between the bytes of a dripped answer
    "rate_mbit": 0,        # request bodies are read no faster than this (an uplink); 0: no limit
}


_GZIP_BOMB = []


def gzip_bomb_bytes():
    # Made in a moment: after a full flush the compressor starts afresh, so
    # the bytes of one block of padding can be repeated as they are.
    if not _GZIP_BOMB:
        head, tail = b'<?xml version="1.0"?>\n<Data>', b"</Data>\n"
        pad, count = b" " * (1024 * 1024), 256
        compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
        first = compressor.compress(head) + compressor.flush(zlib.Z_FULL_FLUSH)
        block = compressor.compress(pad) + compressor.flush(zlib.Z_FULL_FLUSH)
        again = compressor.compress(pad) + compressor.flush(zlib.Z_FULL_FLUSH)
        assert block == again
        last = compressor.compress(tail) + compressor.flush()
        crc = zlib.crc32(head)
        for _ in range(count):
            crc = zlib.crc32(pad, crc)
        crc = zlib.crc32(tail, crc)
        size = len(head) + len(pad) * count + len(tail)
        header = b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff"
        _GZIP_BOMB.append(header + first + block * count + last
                          + struct.pack("<II", crc & 0xFFFFFFFF, size & 0xFFFFFFFF))
    return _GZIP_BOMB[0]


class Site:
    def __init__(self, args):
        self.lock = threading.Lock()
        self.config = dict(DEFAULTS)
        self.config.update({k: v for k, v in vars(args).items() if k in DEFAULTS and v is not None})
        self.received = []
        self.sessions = set()
        self.store = args.store or tempfile.mkdtemp(prefix="standin-store-")
        os.makedirs(self.store, exist_ok=True)
        self.log_path = args.log
        self.counter = 0
        self.base = ""
        self.stopping = threading.Event()
        self.flooded = []  # bytes sent by each flood before the client hung up

    def record(self, entry):
        with self.lock:
            self.received.append(entry)
            if self.log_path:
                with open(self.log_path, "a", encoding="utf-8") as log:
                    log.write(json.dumps(entry) + "\n")

    def new_session(self):
        sid = secrets.token_hex(16)
        with self.lock:
            self.sessions.add(sid)
        return sid

    def next_number(self):
        with self.lock:
            self.counter += 1
            return self.counter


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "StandIn/1"
    timeout = 15

    def log_message(self, fmt, *args):
        pass

    @property
    def site(self):
        return self.server.site

    # ---- plumbing -------------------------------------------------------

    def read_body(self, entry):
        if self.headers.get("Transfer-Encoding"):
            entry["problems"].append("Transfer-Encoding " + self.headers["Transfer-Encoding"])
        declared = self.headers.get("Content-Length")
        entry["content_length"] = declared
        if declared is None or not declared.isdigit():
            entry["problems"].append("no usable Content-Length")
            return b""
        want = int(declared)
        rate = float(self.site.config.get("rate_mbit") or 0) * 1e6 / 8  # bytes a second
        piece = 1 << 20
        if rate:
            # Small reads paced to the rate; the kernel's buffer is kept small too,
            # so that the sender is held back as a real uplink would hold it.
            piece = 16 << 10
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 << 10)
        chunks, have = [], 0
        started = time.monotonic()
        entry["body_started"] = started
        reads = entry["reads"] = [] if rate else None
        stop_at = want // 2 if self.site.config["upload"] == "reset-mid-body" and entry["kind"] == "upload" else want
        try:
            while have < stop_at:
                chunk = self.rfile.read(min(stop_at - have, piece))
                if not chunk:
                    break
                chunks.append(chunk)
                have += len(chunk)
                if reads is not None:
                    reads.append([time.monotonic(), have])
                if rate:
                    ahead = started + have / rate - time.monotonic()
                    if ahead > 0:
                        time.sleep(ahead)
        except OSError:
            # Silence, or a client that hung up mid-body (a cancelled upload):
            # what arrived is recorded all the same.
            pass
        entry["body_done"] = time.monotonic()
        body = b"".join(chunks)
        entry["body_length"] = len(body)
        if len(body) != want:
            entry["problems"].append("Content-Length %d but %d bytes arrived" % (want, len(body)))
        return body

    def answer(self, status, body, content_type="text/plain", headers=()):
        if isinstance(body, str):
            body = body.encode("utf-8")
        try:
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            # The client hung up before its answer (a cancelled upload).
            self.close_connection = True

    def hang(self):
        # Never answers; ends when the client gives up or the site stops.
        self.close_connection = True
        while not self.site.stopping.is_set():
            try:
                self.connection.settimeout(0.2)
                if self.connection.recv(1, socket.MSG_PEEK) == b"":
                    return
            except socket.timeout:
                continue
            except OSError:
                return

    def drip(self, body, content_type):
        # Headers at once, then the body a byte at a time: never idle for long,
        # never done.
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.flush()
            for byte in body:
                if self.site.stopping.wait(float(self.site.config["drip_seconds"])):
                    return
                self.wfile.write(bytes([byte]))
                self.wfile.flush()
        except OSError:
            pass

    def flood(self, declared):
        # An answer without end (or with an absurd length), until the client
        # hangs up; at most 600 MB so that a broken client cannot fill a disk's worth.
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        if declared:
            self.send_header("Content-Length", str(500 * 1024 * 1024))
        self.send_header("Connection", "close")
        self.end_headers()
        chunk = b"<Pad>" + b"x" * 65530 + b"</Pad>\n"
        sent = 0
        try:
            self.wfile.write(b"<Data>")
            while sent < 600 * 1024 * 1024 and not self.site.stopping.is_set():
                self.wfile.write(chunk)
                sent += len(chunk)
        except OSError:
            pass
        with self.site.lock:
            self.site.flooded.append(sent)

    def gzip_bomb(self):
        # An answer of some 260 KB on the wire that unpacks to 256 MB of
        # padding: sent whether or not the client asked for gzip, without a
        # length, so that only the bytes themselves can tell.
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Encoding", "gzip")
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            self.wfile.write(gzip_bomb_bytes())
        except OSError:
            pass

    # ---- answers that never end their framing ---------------------------

    def hostile(self, mode):
        # Each sends until the client hangs up (at most 600 MB) and records
        # how much went out, as flood() does.
        self.close_connection = True
        sent = 0
        try:
            if mode == "reset-mid-body":
                # A reset, not an orderly close: what a dropped link looks like.
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.connection.close()
                return
            if mode == "endless-header-line":
                self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nX-Pad: ")
                pad = b"x" * 65536
                while sent < 600 * 1024 * 1024 and not self.site.stopping.is_set():
                    self.wfile.write(pad)
                    sent += len(pad)
            elif mode == "endless-headers":
                self.wfile.write(b"HTTP/1.1 200 OK\r\n")
                lines = b"X-Pad: xxxxxxxxxxxxxxxx\r\n" * 2048
                while sent < 600 * 1024 * 1024 and not self.site.stopping.is_set():
                    self.wfile.write(lines)
                    sent += len(lines)
            elif mode == "endless-chunks":
                self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n")
                piece = b"1\r\nx\r\n" * 4096
                while sent < 600 * 1024 * 1024 and not self.site.stopping.is_set():
                    self.wfile.write(piece)
                    sent += len(piece)
            elif mode == "trickle-headers":
                self.wfile.write(b"HTTP/1.1 200 OK\r\nX-Pad: ")
                self.wfile.flush()
                while not self.site.stopping.wait(float(self.site.config["drip_seconds"])):
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    sent += 1
        except OSError:
            pass
        with self.site.lock:
            self.site.flooded.append(sent)

    def drop(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def new_entry(self, kind):
        return {
            "kind": kind,
            "method": self.command,
            "path": self.path,
            "user_agent": self.headers.get("User-Agent"),
            "content_type": self.headers.get("Content-Type"),
            "accept_encoding": self.headers.get("Accept-Encoding"),
            "time": time.time(),
            "problems": [],
        }

    # ---- dispatch -------------------------------------------------------

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        if path == "/_admin/log":
            with self.site.lock:
                data = json.dumps(self.site.received)
            return self.answer(200, data, "application/json")
        if path == "/_admin/flooded":
            with self.site.lock:
                data = json.dumps(self.site.flooded)
            return self.answer(200, data, "application/json")
        if path.startswith("/files/"):
            name = os.path.basename(path)
            full = os.path.join(self.site.store, name)
            if name and os.path.isfile(full):
                with open(full, "rb") as f:
                    data = f.read()
                kind = "image/png" if name.endswith(".png") else "image/jpeg"
                return self.answer(200, data, kind)
        return self.answer(404, "not here\n")

    def do_POST(self):
        target = self.path
        path = urllib.parse.urlsplit(target).path
        if path == "/_admin/config":
            return self.admin_config()
        if path == "/_admin/reset":
            with self.site.lock:
                self.site.received.clear()
            return self.answer(200, "{}", "application/json")
        if path.endswith("/upload_flash.cgi"):
            return self.upload()
        return self.login(target, path)

    def admin_config(self):
        length = int(self.headers.get("Content-Length") or 0)
        try:
            changes = json.loads(self.rfile.read(length) or b"{}")
        except ValueError:
            return self.answer(400, "bad json\n")
        with self.site.lock:
            for key, value in changes.items():
                if key in DEFAULTS:
                    self.site.config[key] = value
            current = dict(self.site.config)
        return self.answer(200, json.dumps(current), "application/json")

    # ---- login ----------------------------------------------------------

    def login(self, target, path):
        entry = self.new_entry("login")
        mode = self.site.config["login"]
        if self.headers.get("User-Agent") != "Brindlepost":
            entry["problems"].append("User-Agent %r" % self.headers.get("User-Agent"))
        if self.headers.get("Content-Type") != "application/x-www-form-urlencoded":
            entry["problems"].append("Content-Type %r" % self.headers.get("Content-Type"))
        body = self.read_body(entry)
        entry["body_latin1"] = body.decode("latin-1")
        self.check_login_body(body, entry)
        if mode in HOSTILE_MODES:
            self.site.record(entry)
            return self.hostile(mode)
        if mode not in ("proxy-407", "hang", "close", "http-500", "not-xml", "redirect-endless", "redirect-to",
                        "oversized", "oversized-declared", "redirect-then-fail", "error-truncated", "gzip-bomb") \
                and not (path == LOGIN_PATH and mode in ("redirect-absolute", "redirect-relative")):
            entry["issued_session"] = self.site.new_session()
        self.site.record(entry)

        if mode == "proxy-407":
            return self.answer(407, "proxy says no\n", headers=[("Proxy-Authenticate", 'Basic realm="standin"')])
        if mode == "hang":
            return self.hang()
        if mode == "close":
            return self.drop()
        if mode == "http-500":
            return self.answer(500, "the site is down\n")
        if mode == "not-xml":
            return self.answer(200, "<html><body>Maintenance & stuff</p>", "text/html")
        if path == LOGIN_PATH and mode == "redirect-absolute":
            return self.redirect(302, self.site.base + "/moved/login")
        if path == LOGIN_PATH and mode == "redirect-relative":
            return self.redirect(301, "elsewhere/login")
        if mode == "redirect-endless":
            match = re.search(r"/loop(\d+)$", path)
            step = int(match.group(1)) + 1 if match else 1
            return self.redirect(307, self.site.base + "/loop%d" % step)
        if mode == "redirect-to":
            return self.redirect(302, self.site.config["redirect_target"])
        if mode == "redirect-then-fail":
            if path == LOGIN_PATH:
                return self.redirect(302, self.site.base + "/gone/login")
            return self.answer(500, "gone\n")
        if mode in ("oversized", "oversized-declared"):
            return self.flood(mode == "oversized-declared")
        if mode == "gzip-bomb":
            return self.gzip_bomb()
        if mode == "error-truncated":
            return self.answer(200, '<?xml version="1.0"?>\n<Data><Error>Wrong log', "text/xml")

        sid = entry["issued_session"]
        server = self.site.base + self.site.config["server_suffix"]
        if self.site.config["server_value"] is not None:
            server = self.site.config["server_value"]
        limit = ""
        if self.site.config["max_text"] is not None:
            limit = "<MaxUploadFilesize>%s</MaxUploadFilesize>" % self.site.config["max_text"]
        elif self.site.config["max_mb"]:
            limit = "<MaxUploadFilesize>%d</MaxUploadFilesize>" % self.site.config["max_mb"]
        parts = {
            "ok": ["<SessionID>%s</SessionID>" % sid, "<ServerURL>%s</ServerURL>" % server, limit,
                   "<ExtNotAllowed><Ext>exe</Ext></ExtNotAllowed>"],
            "refuse": ["<Error>Wrong login</Error>"],
            "empty-error": ["<Error></Error>", "<SessionID>%s</SessionID>" % sid,
                            "<ServerURL>%s</ServerURL>" % server, limit],
            "error-after-server": ["<SessionID>%s</SessionID>" % sid, "<ServerURL>%s</ServerURL>" % server,
                                   "<Error>Account locked</Error>"],
            "no-server": ["<SessionID>%s</SessionID>" % sid, limit],
            "no-session": ["<ServerURL>%s</ServerURL>" % server, limit],
            "http-500-xml": ["<SessionID>%s</SessionID>" % sid, "<ServerURL>%s</ServerURL>" % server],
        }.get(mode, ["<SessionID>%s</SessionID>" % sid, "<ServerURL>%s</ServerURL>" % server, limit])
        entry_answer = '<?xml version="1.0" encoding="UTF-8"?>\n<Data>' + "".join(parts) + "</Data>\n"
        status = 500 if mode == "http-500-xml" else 200
        if mode == "drip":
            return self.drip(entry_answer.encode("utf-8"), "text/xml")
        return self.answer(status, entry_answer, "text/xml")

    def redirect(self, status, location):
        self.answer(status, "moved\n", headers=[("Location", location)])

    def check_login_body(self, body, entry):
        if not UNRESERVED.match(body.replace(b"=", b"").replace(b"&", b"")):
            entry["problems"].append("login body is not strictly percent-encoded")
        pieces = body.split(b"&")
        names = [p.split(b"=", 1)[0].decode("latin-1") for p in pieces]
        entry["field_order"] = names
        if names != ["op", "login", "password"] or any(b"=" not in p for p in pieces):
            entry["problems"].append("login fields %r" % names)
            return
        try:
            fields = urllib.parse.parse_qsl(body.decode("ascii"), keep_blank_values=True, strict_parsing=True,
                                            encoding="latin-1", errors="strict")
        except (ValueError, UnicodeError) as e:
            entry["problems"].append("login body unreadable: %s" % e)
            return
        values = dict(fields)
        if values.get("op") != "api_get_limits":
            entry["problems"].append("op %r" % values.get("op"))
        entry["login"] = values.get("login")
        entry["password"] = values.get("password")

    # ---- upload ---------------------------------------------------------

    def upload(self):
        entry = self.new_entry("upload")
        mode = self.site.config["upload"]
        if self.headers.get("User-Agent") != "Brindlepost":
            entry["problems"].append("User-Agent %r" % self.headers.get("User-Agent"))
        body = self.read_body(entry)
        if mode in HOSTILE_MODES:
            self.site.record(entry)
            return self.hostile(mode)
        number = self.site.next_number()
        raw_path = os.path.join(self.site.store, "request-%d.body" % number)
        with open(raw_path, "wb") as f:
            f.write(body)
        entry["body_file"] = raw_path
        self.check_upload(body, entry, number)
        # The site's own share of the time to the answer: a real site's is
        # its own, not the program's.
        entry["checked"] = time.monotonic()
        self.site.record(entry)

        if mode == "hang":
            return self.hang()
        if mode == "close":
            return self.drop()
        if mode == "http-500":
            return self.answer(500, "upload server down\n")
        if mode == "oversized":
            return self.flood(False)
        reply = {"status": "OK"}
        link = entry.get("link", "")
        if mode == "not-ok":
            reply = {"status": "Error", "error": "Server busy"}
        elif mode == "ok-no-links":
            pass
        elif mode == "link-only":
            reply.update({"hotlink_url": "", "link_url": link})
        elif mode == "link":
            reply.update({"hotlink_url": self.site.config["link_value"]})
        else:
            reply.update({"hotlink_url": link, "link_url": link + "?page"})
        text = "[" + json.dumps(reply) + "]"
        if mode == "trailing-newline":
            text += "\r\n"
        if mode == "drip":
            return self.drip(text.encode("utf-8"), "text/plain")
        return self.answer(200, text, "text/plain")

    def check_upload(self, body, entry, number):
        problems = entry["problems"]
        ctype = self.headers.get("Content-Type") or ""
        match = re.fullmatch(r"multipart/form-data; boundary=(\S+)", ctype)
        if not match:
            problems.append("Content-Type %r" % ctype)
            return
        boundary = match.group(1)
        entry["boundary"] = boundary
        if not BOUNDARY.match(boundary):
            problems.append("boundary %r is not 32 lower-case hex digits" % boundary)
        opening = ("--%s\r\n" % boundary).encode()
        closing = ("\r\n--%s--\r\n" % boundary).encode()
        if not body.startswith(opening):
            problems.append("body does not open with the boundary")
        if not body.endswith(closing):
            problems.append("body does not end with the closing boundary and CRLF")

        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b"Content-Type: " + ctype.encode("latin-1") + b"\r\nMIME-Version: 1.0\r\n\r\n" + body)
        if not message.is_multipart():
            problems.append("not readable as multipart")
            return
        if message.defects:
            problems.append("multipart defects %r" % [type(d).__name__ for d in message.defects])
        if message.preamble:
            problems.append("preamble %r" % message.preamble)
        if message.epilogue:
            problems.append("epilogue %r" % message.epilogue)
        parts = message.get_payload()
        names = [p.get_param("name", header="content-disposition") for p in parts]
        entry["field_order"] = names
        if names != ["sess_id", "Filename", "Filedata"]:
            problems.append("fields %r" % names)
            return
        sess, fname, data = parts
        sid = sess.get_payload(decode=True).decode("utf-8")
        entry["sess_id"] = sid
        with self.site.lock:
            known = sid in self.site.sessions
        if not known:
            problems.append("unknown session id")
        name = fname.get_payload(decode=True).decode("utf-8")
        entry["filename"] = name
        entry["file_field_filename"] = data.get_filename()
        if not FILE_NAME.match(name):
            problems.append("file name %r" % name)
        if data.get_filename() != name:
            problems.append("Filedata filename %r differs from Filename %r" % (data.get_filename(), name))
        if data.get_content_type() != "application/octet-stream":
            problems.append("Filedata Content-Type %r" % data.get_content_type())
        image = data.get_payload(decode=True)
        # A second, naive reading of the same bytes guards the parser itself.
        marker = b'filename="' + name.encode() + b'"\r\nContent-Type: application/octet-stream\r\n\r\n'
        start = body.find(marker)
        naive = body[start + len(marker):len(body) - len(closing)] if start >= 0 else b""
        if naive != image:
            problems.append("image bytes differ between readings (%d vs %d)" % (len(naive), len(image)))
        entry["image_size"] = len(image)
        entry["image_sha256"] = hashlib.sha256(image).hexdigest()
        ext = name.rsplit(".", 1)[-1]
        if ext == "png" and not image.startswith(PNG_MAGIC):
            problems.append("file named .png is not a PNG")
        if ext == "jpg" and not image.startswith(JPEG_MAGIC):
            problems.append("file named .jpg is not a JPEG")
        stored = "%d-%s.%s" % (number, entry["image_sha256"][:12], "png" if ext == "png" else "jpg")
        with open(os.path.join(self.site.store, stored), "wb") as f:
            f.write(image)
        entry["stored_as"] = stored
        entry["link"] = self.site.base + "/files/" + stored


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def make_certificate(folder):
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def main():
    parser = argparse.ArgumentParser(description="Local stand-in for the hosting site.")
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--tls", action="store_true", help="serve https with a throwaway self-signed certificate")
    parser.add_argument("--store", help="folder for received images (default: a new temporary one)")
    parser.add_argument("--log", help="append one JSON line per request here")
    parser.add_argument("--login", help="login mode")
    parser.add_argument("--upload", help="upload mode")
    parser.add_argument("--max-mb", dest="max_mb", type=int)
    parser.add_argument("--max-text", dest="max_text")
    parser.add_argument("--server-suffix", dest="server_suffix")
    parser.add_argument("--redirect-target", dest="redirect_target")
    parser.add_argument("--rate-mbit", dest="rate_mbit", type=float, help="read request bodies at most this fast")
    args = parser.parse_args()

    site = Site(args)
    server = Server(("127.0.0.1", args.port), Handler)
    server.site = site
    port = server.server_address[1]
    scheme = "http"
    cert = None
    scratch = None
    if args.tls:
        import ssl
        scratch = tempfile.mkdtemp(prefix="standin-tls-")
        cert, key = make_certificate(scratch)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        scheme = "https"
    site.base = "%s://127.0.0.1:%d" % (scheme, port)
    print(json.dumps({"port": port, "url": site.base, "login_url": site.base + LOGIN_PATH, "cert": cert,
                      "store": site.store}), flush=True)
    try:
        server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    finally:
        site.stopping.set()
        server.server_close()
        if scratch:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    import signal

    def stop(*_):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, stop)
    main()
