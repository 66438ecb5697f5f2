#!/usr/bin/env python3
"""A client of the distributed-object link, written from platform/ipc/PROTOCOL.md alone.

Usage: ipc_client.py [--socket PATH] NAME ACTION...

Finds the socket of the registered NAME as the protocol note says (or takes PATH), then performs the actions in
order, printing one line for each:
  connect                      opens a new connection (the first is opened before the actions)
  call:METHOD[/b0|/b1|/cN]...  sends a request with boolean / count arguments, prints the decoded reply as JSON
  raw:HEX                      sends these bytes as they are
  expect-closed                waits for the server to close the connection: prints "closed" or "reply ..."
  wait:METHOD=JSON             calls METHOD (no arguments) every 50 ms until its reply, as JSON, is JSON; prints
                               "waited METHOD", or "timeout METHOD" after 30 s and ends the run with status 4
  read-page:FILE:BLOCK         reads the first page with readImageData: in BLOCK-byte requests until the first
                               short block, appends the bytes to FILE, then popImage; prints the block count
A connection that cannot be opened prints "refused <errno name>" and ends the run with status 3.
"""

import errno
import json
import os
import socket
import stat
import struct
import sys
import time

MAX_REQUEST = 4096


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for byte in data:
        h ^= byte
        h = (h * 0x100000001B3) % (1 << 64)
    return h


def socket_path(name):
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    directory = runtime + "/ondrel" if runtime.startswith("/") else "/tmp/ondrel-%d" % os.geteuid()
    info = os.lstat(directory)
    if not stat.S_ISDIR(info.st_mode) or info.st_uid != os.geteuid() or stat.S_IMODE(info.st_mode) != 0o700:
        raise SystemExit("refusing socket directory %s" % directory)
    return "%s/%016x.sock" % (directory, fnv1a64(name.encode("utf-8")))


def frame(payload):
    return struct.pack("<Q", len(payload)) + payload


def receive_exactly(sock, count):
    chunks = []
    while count:
        chunk = sock.recv(min(count, 1 << 20))
        if not chunk:
            return None
        chunks.append(chunk)
        count -= len(chunk)
    return b"".join(chunks)


def receive_reply(sock):
    header = receive_exactly(sock, 8)
    if header is None:
        return None
    (length,) = struct.unpack("<Q", header)
    payload = receive_exactly(sock, length)
    if payload is None:
        return None
    return decode(payload)


def decode(payload):
    kind, value = payload[0], payload[1:]
    if kind == 0:
        assert not value
        return None
    if kind == 1:
        assert len(value) == 1 and value[0] in (0, 1)
        return bool(value[0])
    if kind == 2:
        assert len(value) == 4
        return struct.unpack("<I", value)[0]
    if kind == 3:
        return {"data": len(value)}, value
    if kind == 4:
        (count,) = struct.unpack_from("<H", value, 0)
        offset, entries = 2, {}
        for _ in range(count):
            key_length = value[offset]
            key = value[offset + 1:offset + 1 + key_length].decode("utf-8")
            (entries[key],) = struct.unpack_from("<q", value, offset + 1 + key_length)
            offset += 1 + key_length + 8
        assert offset == len(value)
        return entries
    raise AssertionError("unknown reply type %d" % kind)


def request(method, arguments):
    payload = method.encode("utf-8") + b"\0"
    for argument in arguments:
        if argument in ("b0", "b1"):
            payload += bytes([int(argument[1])])
        else:
            payload += struct.pack("<I", int(argument[1:]))
    assert len(payload) <= MAX_REQUEST
    return frame(payload)


def call(sock, method, arguments=()):
    sock.sendall(request(method, arguments))
    return receive_reply(sock)


def open_connection(path):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.settimeout(10)
    try:
        sock.connect(path)
    except OSError as error:
        print("refused", errno.errorcode.get(error.errno, error.errno), flush=True)
        sys.exit(3)
    return sock


def main(argv):
    path = None
    if argv[:1] == ["--socket"]:
        path, argv = argv[1], argv[2:]
    name, actions = argv[0], argv[1:]
    path = path or socket_path(name)
    sock = open_connection(path)
    for action in actions:
        if action == "connect":
            sock.close()
            sock = open_connection(path)
        elif action.startswith("call:"):
            method, *arguments = action[5:].split("/")
            reply = call(sock, method, arguments)
            if isinstance(reply, tuple):
                reply = reply[0]
            print(json.dumps(reply, sort_keys=True), flush=True)
        elif action.startswith("raw:"):
            try:
                sock.sendall(bytes.fromhex(action[4:]))
            except (BrokenPipeError, ConnectionResetError):
                pass  # closed before it took everything: expect-closed tells

        elif action.startswith("wait:"):
            method, wanted = action[5:].split("=", 1)
            deadline = time.monotonic() + 30
            while json.dumps(call(sock, method), sort_keys=True) != wanted:
                if time.monotonic() > deadline:
                    print("timeout", method, flush=True)
                    sys.exit(4)
                time.sleep(0.05)
            print("waited", method, flush=True)
        elif action == "expect-closed":
            try:
                reply = receive_reply(sock)
            except ConnectionResetError:
                reply = None
            print("closed" if reply is None else "reply %r" % (reply,), flush=True)
        elif action.startswith("read-page:"):
            target, block = action[10:].rsplit(":", 1)
            blocks = 0
            with open(target, "ab") as out:
                while True:
                    _, data = call(sock, "readImageData:", ["c" + block])
                    out.write(data)
                    blocks += 1
                    if len(data) < int(block):
                        break
            call(sock, "popImage")
            print("blocks", blocks, flush=True)
        else:
            raise SystemExit("unknown action " + action)
    sock.close()


if __name__ == "__main__":
    main(sys.argv[1:])
