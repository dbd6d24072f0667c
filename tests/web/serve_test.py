#!/usr/bin/env python3
"""The page's server as ./dev.sh web runs it: what it serves, with which headers, and how it
refuses a port.

    serve_test.py --server web/serve.py --site build/web/site --dev dev.sh

Exit 77 (CTest's skip) when the site holds no page; 1 with a FAIL line for each fault.
"""

import argparse
import http.client
import os
import socket
import subprocess
import sys
import time

SKIPPED = 77
DEADLINE = 30  # seconds for the server to answer or end

failures = []


def fail(text):
    failures.append(text)
    print(f"FAIL: {text}", file=sys.stderr)


def run(args, env=None):
    """The exit status and the output lines of a run that must end by itself."""
    try:
        done = subprocess.run(args, capture_output=True, text=True, timeout=DEADLINE, env=env)
    except subprocess.TimeoutExpired:
        return None, [], []
    return done.returncode, done.stdout.splitlines(), done.stderr.splitlines()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def check_refusals(server, site):
    """Invalid ports end with status 2, a port in use with 1: one line each, no address announced."""
    cases = [("99999", 2), ("0", 2), ("-1", 2), ("abc", 2), ("", 2), ("８０", 2), ("8000x", 2), ("65536", 2)]
    for port, status in cases:
        code, out, err = run([sys.executable, server, "--site", site, "--port", port])
        if code != status or out or len(err) != 1 or "Traceback" in "\n".join(err):
            fail(f"port {port!r}: status {code}, stdout {out}, stderr {err}; wanted status {status} and one line")
        else:
            print(f"port {port!r}: status {code}: {err[0]}")
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = str(taken.getsockname()[1])
        code, out, err = run([sys.executable, server, "--site", site, "--port", port])
    if code != 1 or out or len(err) != 1 or "in use" not in err[0]:
        fail(f"port {port} in use: status {code}, stdout {out}, stderr {err}; wanted status 1 and one line")
    else:
        print(f"port in use: status {code}: {err[0]}")


def check_dev_script(dev):
    """./dev.sh web refuses an invalid PORT before it builds anything."""
    env = dict(os.environ, PORT="abc")
    code, out, err = run(["bash", dev, "web"], env=env)
    if code != 2 or out or len(err) != 1:
        fail(f"PORT=abc ./dev.sh web: status {code}, stdout {out}, stderr {err}; wanted status 2 and one line")
    else:
        print(f"PORT=abc ./dev.sh web: status 2: {err[0]}")


def get(port, path):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=DEADLINE)
    connection.request("GET", path)
    response = connection.getresponse()
    body = response.read()
    connection.close()
    return response, body


def check_serving(server, site):
    port = free_port()
    process = subprocess.Popen([sys.executable, server, "--site", site, "--port", str(port)], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    try:
        announced = process.stdout.readline().strip()
        if announced != f"The page: http://127.0.0.1:{port}/ (Ctrl-C stops the server)":
            fail(f"the server announced {announced!r}")
            return
        start = time.monotonic()
        while True:
            try:
                get(port, "/")
                break
            except OSError:
                if time.monotonic() - start > DEADLINE:
                    fail(f"the server did not answer on port {port} within {DEADLINE} s")
                    return
                time.sleep(0.1)
        # The page's own files, each with its type and the isolation headers.
        served = {"/": "text/html", "/index.html": "text/html", "/page.js": "text/javascript",
                  "/page.css": "text/css", "/surface_page.wasm": "application/wasm",
                  "/surface_page_threads.js": "text/javascript", "/favicon.ico": "image/x-icon"}
        for path, kind in served.items():
            response, body = get(port, path)
            coop = response.getheader("Cross-Origin-Opener-Policy")
            coep = response.getheader("Cross-Origin-Embedder-Policy")
            if (response.status != 200 or not (response.getheader("Content-Type") or "").startswith(kind) or
                    coop != "same-origin" or coep != "require-corp" or not body):
                fail(f"{path}: {response.status} {response.getheader('Content-Type')}, COOP {coop}, COEP {coep}")
        # Nothing of the build: its files, listings, links or anything outside the folder.
        refused = ["/CMakeCache.txt", "/compile_commands.json", "/build.ninja", "/headers/hwy/highway.h",
                   "/headers/", "/web/", "/threads/", "/../CMakeCache.txt", "/%2e%2e/CMakeCache.txt",
                   "/site/index.html", "/.ninja_log", "/cmake_install.cmake", "//etc/passwd"]
        for path in refused:
            response, body = get(port, path)
            if response.status != 404:
                fail(f"{path} was served: {response.status}, {len(body)} bytes")
        print(f"served {len(served)} page files with COOP/COEP; refused {len(refused)} others with 404")
    finally:
        process.terminate()
        process.wait(timeout=DEADLINE)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--site", required=True)
    parser.add_argument("--dev", required=True)
    args = parser.parse_args()
    if not os.path.isfile(os.path.join(args.site, "surface_page.wasm")):
        print(f"no web page built in {args.site} (./dev.sh web builds it): skipped")
        return SKIPPED
    check_refusals(args.server, args.site)
    check_dev_script(args.dev)
    check_serving(args.server, args.site)
    # The site folder itself holds the page's files alone.
    extra = [name for name in os.listdir(args.site)
             if os.path.splitext(name)[1] not in (".html", ".css", ".js", ".wasm", ".ico", ".md")]
    if extra:
        fail(f"the site folder holds more than the page: {extra}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
