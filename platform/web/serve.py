#!/usr/bin/env python3
"""Serves a built web folder on this machine, as ./run-web does.

usage: serve.py [--check] PORT DIR    (--check: only whether the port is free)

Every file with its type (the program as application/wasm), never cached,
so a rebuilt page is the one the browser loads, and with the two headers that
isolate the page from other origins (ISOLATION), which the page needs to run
the show in a worker of its own. A port that is taken or not a port is named,
with status 1 or 2.
"""

import functools
import http.server
import sys

TYPES = {".wasm": "application/wasm", ".js": "text/javascript", ".json": "application/json",
         ".html": "text/html; charset=utf-8", ".css": "text/css", ".DAT": "application/octet-stream"}


# What a static host must send with the page for the show to run in a worker
# with shared memory (crossOriginIsolated); without them the page runs it on
# its own thread.
ISOLATION = {"Cross-Origin-Opener-Policy": "same-origin", "Cross-Origin-Embedder-Policy": "require-corp"}


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, **TYPES}

    def end_headers(self):
        self.send_header("Cache-Control", "no-cache")
        for name, value in ISOLATION.items():
            self.send_header(name, value)
        super().end_headers()


def main(argv):
    check_only = len(argv) > 1 and argv[1] == "--check"
    if check_only:
        argv = argv[1:]
    if len(argv) != 3:
        print("usage: serve.py [--check] PORT DIR", file=sys.stderr)
        return 2
    text, folder = argv[1], argv[2]
    if not text.isdigit() or not 1 <= int(text) <= 65535:
        print(f"run-web: PORT={text} is not a port number (1 to 65535)", file=sys.stderr)
        return 2
    port = int(text)
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", port),
                                                 functools.partial(Handler, directory=folder))
    except OSError as e:
        print(f"run-web: cannot serve on 127.0.0.1:{port}: {e.strerror}"
              f"{' (another server has it)' if e.errno == 98 else ''}; "
              f"choose another port, for example PORT={port + 1 if port < 65535 else 8081} ./run-web",
              file=sys.stderr)
        return 1
    if check_only:
        server.server_close()
        return 0
    print(f"The show is at http://127.0.0.1:{port}/ (Ctrl+C stops the server)", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
