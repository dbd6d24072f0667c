#!/usr/bin/env python3
"""The page's own server, as ./dev.sh web runs it.

    serve.py --check PORT            exit 2 with one line unless PORT is a port (1 to 65535)
    serve.py --site DIR --port PORT  serve DIR's files on 127.0.0.1:PORT until Ctrl-C

Only the regular files directly in DIR are served (no directory listings, no links out of
it), each with the headers that make the page cross-origin isolated, so that its
WebAssembly may run threads. A port that is invalid or cannot be listened on is said in one
line on standard error before any address is announced: status 2 for an invalid port, 1
for one that is taken or refused.
"""

import argparse
import errno
import http.server
import os
import socket
import sys

HOST = "127.0.0.1"

# The page's files and how the browser must take them; anything else is not the page's.
TYPES = {
    ".html": "text/html; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".wasm": "application/wasm",
    ".ico": "image/x-icon",
    ".md": "text/plain; charset=utf-8",
}

# Cross-origin isolation: without both, the browser gives the page no SharedArrayBuffer.
ISOLATION = {
    "Cross-Origin-Opener-Policy": "same-origin",
    "Cross-Origin-Embedder-Policy": "require-corp",
    "Cross-Origin-Resource-Policy": "same-origin",
}


def port_problem(text):
    """None for a port 1..65535 in decimal digits, else what is wrong with it."""
    if text.isascii() and text.isdigit() and len(text) <= 5 and 1 <= int(text) <= 65535:
        return None
    return f"PORT wants a whole number from 1 to 65535, not {text!r}"


def site_file(site, url_path):
    """The file of DIR a request names, or None: a plain name of a regular file directly in DIR."""
    name = url_path.split("?", 1)[0].split("#", 1)[0]
    name = "index.html" if name in ("", "/") else name.lstrip("/")
    if "/" in name or "\\" in name or name.startswith(".") or "%" in name:
        return None
    if os.path.splitext(name)[1] not in TYPES:
        return None
    path = os.path.join(site, name)
    if os.path.islink(path) or not os.path.isfile(path):
        return None
    return path


def handler_for(site):
    class PageHandler(http.server.BaseHTTPRequestHandler):
        server_version = "surface-page"
        sys_version = ""

        def send_file(self, with_body):
            path = site_file(site, self.path)
            if path is None:
                self.send_error(404, "Not a file of the page")
                return
            with open(path, "rb") as file:
                body = file.read()
            self.send_response(200)
            self.send_header("Content-Type", TYPES[os.path.splitext(path)[1]])
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-cache")
            self.end_headers()
            if with_body:
                self.wfile.write(body)

        def end_headers(self):
            # On errors too: every answer of an isolated page's origin says so.
            for name, value in ISOLATION.items():
                self.send_header(name, value)
            super().end_headers()

        def do_GET(self):
            self.send_file(True)

        def do_HEAD(self):
            self.send_file(False)

        def log_message(self, format, *args):
            sys.stderr.write("%s %s\n" % (self.address_string(), format % args))

    return PageHandler


def listen(site, port):
    """The server bound to HOST:port, or exit 1 with one line."""
    try:
        server = http.server.ThreadingHTTPServer((HOST, port), handler_for(site), bind_and_activate=False)
        server.allow_reuse_address = False
        server.server_bind()
        server.server_activate()
        return server
    except OSError as error:
        if error.errno == errno.EADDRINUSE:
            why = "it is in use"
        elif error.errno == errno.EACCES:
            why = "permission denied (ports below 1024 need root)"
        else:
            why = os.strerror(error.errno) if error.errno else str(error)
        print(f"dev.sh web: cannot serve on {HOST}:{port}: {why}", file=sys.stderr)
        sys.exit(1)


def main():
    parser = argparse.ArgumentParser(description="Serve the page's folder, cross-origin isolated.")
    parser.add_argument("--check", metavar="PORT", help="only check PORT")
    parser.add_argument("--site", help="the folder of the page's files")
    parser.add_argument("--port", help="the port, 1 to 65535")
    args = parser.parse_args()
    text = args.check if args.check is not None else args.port
    if text is None or (args.check is None and not args.site):
        parser.error("give --check PORT, or --site DIR and --port PORT")
    problem = port_problem(text)
    if problem:
        print(f"dev.sh web: {problem}", file=sys.stderr)
        sys.exit(2)
    if args.check is not None:
        return
    if not os.path.isfile(os.path.join(args.site, "index.html")):
        print(f"dev.sh web: no page in {args.site}", file=sys.stderr)
        sys.exit(1)
    server = listen(os.path.abspath(args.site), int(text))
    print(f"The page: http://{HOST}:{int(text)}/ (Ctrl-C stops the server)", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
