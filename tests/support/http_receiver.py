#!/usr/bin/env python3
"""Loopback receiver for the handler's uploads.

    http_receiver.py start DIR   start in the background; writes DIR/ports.txt
                                 ("<http port> <https port>") once listening
    http_receiver.py stop DIR    stop the receiver started for DIR

Requests go to /<tag>/<answer>/<the handler's own path>. The tag keeps the
requests of one test apart from the others running at the same time; the
answer says what to reply:

    ok            200
    status-<N>    the status N
    redirect-<N>  the status N with a Location to the same path under "ok"
    close         closes the connection without an answer

Every request is checked and stored before the answer as
DIR/received/<tag>/<n>.json, with <n>.body holding the body as it came
(and <n>.file the uploaded file part of a multipart body):
the Content-Length against the body, and a multipart body parsed with the
email package; a gzip file part is decompressed and parsed as JSON.
"""

import email
import email.policy
import gzip
import http.server
import json
import os
import socket
import ssl
import subprocess
import sys
import threading

import service_daemon


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def do_POST(self):
        self.handle_request()

    def do_GET(self):
        self.handle_request()

    def handle_request(self):
        pieces = self.path.split("/", 3)
        if len(pieces) < 4:
            self.answer(404)
            return
        _, tag, answer, rest = pieces
        body = self.read_body()
        self.store(tag, self.describe(body, rest), body)
        if answer == "close":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
        elif answer.startswith("status-"):
            self.answer(int(answer[len("status-"):]))
        elif answer.startswith("redirect-"):
            self.answer(int(answer[len("redirect-"):]), location="/%s/ok/%s" % (tag, rest))
        else:
            self.answer(200)

    def read_body(self):
        length = self.headers.get("Content-Length")
        if length is None:
            return b""
        return self.rfile.read(int(length))

    def answer(self, status, location=None):
        self.send_response(status)
        if location:
            self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def describe(self, body, rest):
        record = {
            "method": self.command,
            "path": "/" + rest,
            "content_length": self.headers.get("Content-Length"),
            "content_length_matches": self.headers.get("Content-Length") == str(len(body)),
            "content_type": self.headers.get("Content-Type", ""),
            "accept": self.headers.get("Accept", ""),
            "body_size": len(body),
        }
        if record["content_type"].startswith("multipart/form-data"):
            record.update(parse_multipart(record["content_type"], body))
        return record

    def store(self, tag, record, body):
        folder = os.path.join(self.server.store_dir, tag)
        with self.server.lock:
            os.makedirs(folder, exist_ok=True)
            number = len([n for n in os.listdir(folder) if n.endswith(".json")])
            base = os.path.join(folder, str(number))
            with open(base + ".body", "wb") as f:
                f.write(body)
            file_bytes = record.pop("file_bytes", None)
            if file_bytes is not None:
                with open(base + ".file", "wb") as f:
                    f.write(file_bytes)
            with open(base + ".tmp", "w") as f:
                json.dump(record, f)
            os.replace(base + ".tmp", base + ".json")


def parse_multipart(content_type, body):
    message = email.message_from_bytes(
        b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body, policy=email.policy.HTTP)
    result = {"multipart_ok": message.is_multipart() and not message.defects, "fields": {}, "files": []}
    if not message.is_multipart():
        return result
    for part in message.iter_parts():
        name = part.get_param("name", header="content-disposition")
        filename = part.get_filename()
        payload = part.get_payload(decode=True) or b""
        if filename is None:
            result["fields"][name] = payload.decode("utf-8", "replace")
            continue
        entry = {"name": name, "filename": filename, "content_type": part.get_content_type(),
                 "size": len(payload)}
        try:
            report = json.loads(gzip.decompress(payload))
            entry["gzip_json_ok"] = True
            entry["appid"] = report.get("appid") if isinstance(report, dict) else None
        except (OSError, EOFError, ValueError):
            entry["gzip_json_ok"] = False
        result["files"].append(entry)
        result["file_bytes"] = payload
    return result


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def make_server(store_dir, lock, context=None):
    server = Server(("127.0.0.1", 0), Handler)
    server.store_dir = store_dir
    server.lock = lock
    if context:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    return server


def self_signed_context(folder):
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=127.0.0.1"], check=True, capture_output=True)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


def serve(folder, on_ready):
    lock = threading.Lock()
    store_dir = os.path.join(folder, "received")
    os.makedirs(store_dir, exist_ok=True)
    plain = make_server(store_dir, lock)
    secure = make_server(store_dir, lock, self_signed_context(folder))
    threading.Thread(target=secure.serve_forever, daemon=True).start()
    with open(os.path.join(folder, "pid"), "w") as f:
        f.write(str(os.getpid()))
    ports = os.path.join(folder, "ports.txt")
    with open(ports + ".tmp", "w") as f:
        f.write("%d %d\n" % (plain.server_address[1], secure.server_address[1]))
    os.replace(ports + ".tmp", ports)
    on_ready()
    plain.serve_forever()


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        sys.exit(__doc__)
    folder = os.path.abspath(sys.argv[2])
    if sys.argv[1] == "start":
        service_daemon.start(folder, serve, "ports.txt", "http_receiver")
    else:
        service_daemon.stop(folder, ("ports.txt",))


if __name__ == "__main__":
    main()
