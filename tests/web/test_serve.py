"""./run-web's server: a port in use or not a port is named (status 1, 2);
a free one serves the folder with the types the page needs, never cached,
with the headers that isolate the page (its worker needs them)."""

import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

SERVE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "web", "serve.py")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ServeTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        for name, data in [("index.html", b"<!DOCTYPE html>"), ("teasreel.wasm", b"\0asm\1\0\0\0")]:
            with open(os.path.join(self.dir.name, name), "wb") as f:
                f.write(data)

    def tearDown(self):
        self.dir.cleanup()

    def run_serve(self, *args):
        return subprocess.run([sys.executable, SERVE, *args, self.dir.name], capture_output=True, text=True, timeout=30)

    def test_refused_ports(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            for check in ([], ["--check"]):
                r = self.run_serve(*check, str(port))
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(f"127.0.0.1:{port}", r.stderr)
                self.assertIn("in use", r.stderr)
                self.assertIn(f"PORT={port + 1} ./run-web", r.stderr)
        for bad in ["abc", "0", "65536", "-1", ""]:
            r = self.run_serve(bad)
            self.assertEqual(r.returncode, 2, bad)
            self.assertIn("not a port number", r.stderr)

    def test_serves_the_folder(self):
        port = free_port()
        self.assertEqual(self.run_serve("--check", str(port)).returncode, 0)
        server = subprocess.Popen([sys.executable, SERVE, str(port), self.dir.name],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            self.assertIn(f"http://127.0.0.1:{port}/", server.stdout.readline())
            for _ in range(50):
                try:
                    with urllib.request.urlopen(f"http://127.0.0.1:{port}/teasreel.wasm") as r:
                        self.assertEqual(r.headers["Content-Type"], "application/wasm")
                        self.assertEqual(r.headers["Cache-Control"], "no-cache")
                        self.assertEqual(r.headers["Cross-Origin-Opener-Policy"], "same-origin")
                        self.assertEqual(r.headers["Cross-Origin-Embedder-Policy"], "require-corp")
                        self.assertEqual(r.read(), b"\0asm\1\0\0\0")
                    break
                except urllib.error.URLError:
                    time.sleep(0.1)
            else:
                self.fail("the server never answered")
        finally:
            server.terminate()
            server.wait(10)


if __name__ == "__main__":
    unittest.main()
