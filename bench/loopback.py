"""What the loopback benchmark scripts share: a small backend, bastivod in a
temporary base directory of its own, and a reader of pipelined responses.
Only loopback is used, and only the processes started here are signalled."""

import http.server
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HOST = "127.0.0.1"


def free_port():
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


class Backend(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # One write per answer, sent at once: otherwise the head and the body
    # meet Nagle and the delayed ACK, and every answer waits 40 ms.
    wbufsize = 65536
    disable_nagle_algorithm = True

    def do_GET(self):
        body = b"ok\n"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Responses:
    """Reads responses with a Content-Length one after another from a
    socket, keeping what arrived beyond the current one."""

    def __init__(self, sock):
        self.sock = sock
        self.data = b""

    def _more(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError
        self.data += chunk

    def status(self):
        """The status of the next response, or None when the connection closed."""
        try:
            while b"\r\n\r\n" not in self.data:
                self._more()
            head, _, rest = self.data.partition(b"\r\n\r\n")
            lines = head.split(b"\r\n")
            length = 0
            for line in lines[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value.strip())
            self.data = rest
            while len(self.data) < length:
                self._more()
            self.data = self.data[length:]
            return int(lines[0].split()[1])
        except EOFError:
            return None


class FirewallRun:
    """The backend and bastivod on loopback, in a base directory that is
    removed again by close()."""

    def __init__(self, bastivod, prefix):
        self.bastivod = bastivod
        self.work = tempfile.mkdtemp(prefix=prefix)
        self.backend_port, self.listen_port = free_port(), free_port()
        self.backend = http.server.ThreadingHTTPServer((HOST, self.backend_port), Backend)
        threading.Thread(target=self.backend.serve_forever, daemon=True).start()
        self.process = None

    def config_xml(self, name, inner):
        """A config.xml in front of the backend with inner as its elements."""
        return (f'<?xml version="1.0"?>\n<site name="{name}" url="localhost" ip="{HOST}" port="{self.backend_port}" '
                f'listen_port="{self.listen_port}" start_count="1" ttl="30" ssl="disable">\n'
                ' <policy type="static"><filter type="method"><rule keyword="GET" status="valid"/></filter>'
                '</policy>\n' + inner +
                ' <dos-protect enable="0"><ip max="0" damp="0" timeout="0"/></dos-protect>\n'
                ' <log><file type="access" name=" " enable="0"/><file type="attack" name=" " enable="0"/>'
                '<file type="system" name="operation.log" enable="0"/></log>\n</site>\n')

    def write(self, relative, text):
        path = os.path.join(self.work, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def start(self, timeout=10, must=True):
        """Starts bastivod and waits until it accepts. Returns True then;
        when it has not within timeout seconds (or ended), exits the script,
        or with must False returns False."""
        err = open(os.path.join(self.work, "stderr.log"), "w")
        self.process = subprocess.Popen([self.bastivod, "--base-dir", self.work], stdout=subprocess.DEVNULL,
                                        stderr=err)
        deadline = time.monotonic() + timeout
        while True:
            try:
                socket.create_connection((HOST, self.listen_port), timeout=1).close()
                return True
            except OSError:
                if time.monotonic() > deadline or self.process.poll() is not None:
                    if not must:
                        return False
                    sys.exit("bastivod did not start; see " + err.name)
                time.sleep(0.02)

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def close(self):
        self.stop()
        self.backend.shutdown()
        shutil.rmtree(self.work, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
