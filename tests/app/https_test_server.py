# A loopback HTTPS server for the update and crash-report tests, started as
# "https_test_server.py <folder>": cert.pem and key.pem in the folder, files
# to serve under <folder>/files, the answer to a POST in <folder>/answer.
# Logs each request to <folder>/requests.log, keeps a POST's body and type in
# posted.body and posted.type, and prints "port <n>" once it listens.
import http.server, os, ssl, sys, threading, urllib.parse
root = sys.argv[1]
files = os.path.join(root, "files")
lock = threading.Lock()

class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def record(self):
        with lock, open(os.path.join(root, "requests.log"), "a") as log:
            log.write("%s %s %s\n" % (self.command, self.path, self.headers.get("User-Agent", "")))
    def reply(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        self.record()
        path = os.path.normpath(os.path.join(files, urllib.parse.unquote(self.path).lstrip("/")))
        if not path.startswith(files + os.sep) or not os.path.isfile(path):
            return self.reply(404, b"not found")
        with open(path, "rb") as f:
            self.reply(200, f.read())
    def do_POST(self):
        self.record()
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with open(os.path.join(root, "posted.body"), "wb") as f:
            f.write(body)
        with open(os.path.join(root, "posted.type"), "w") as f:
            f.write(self.headers.get("Content-Type", ""))
        with open(os.path.join(root, "answer"), "rb") as f:
            self.reply(200, f.read())

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(root, "cert.pem"), os.path.join(root, "key.pem"))
server.socket = context.wrap_socket(server.socket, server_side=True)
print("port", server.server_address[1], flush=True)
server.serve_forever()
