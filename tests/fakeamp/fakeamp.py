"""A fake amplifier network for tests, standard library only.

One FakeAmp plays any number of frames. It listens on 255.255.255.255:6017 for
broadcasts (the host's heartbeat, requests addressed by broadcast) and gives
every frame a socket of its own on 127.0.0.N:6017 for unicast. It learns the
host (address, port, id) from heartbeats, records every datagram it gets with
a timestamp, answers requests from a table of rules, and sends identification,
meter, status and clip broadcasts to the host on request.

Rules are dicts, tried in order; the first whose "command" matches the
request's type (absent or None: any type) decides:
  action      "ack" (acknowledge, type 2), "reply" (a record of "reply_type",
              default the request's own type, "reply_size" bytes, default 32,
              "payload" bytes at offset 28) or "never" (no answer)
  ack_value   value at offset 28 of an acknowledge (default 0xFFFFFFFE)
  drop        the first n matching requests go unanswered (default 0)
  delay       seconds to wait before answering (default 0)
  wrong_type  answer with this type instead
  short       send only the first n bytes of the answer (shorter than its length)
  duplicate   send the answer twice
  source_id   answer with this source id instead of the frame's
Requests with message id 0 are never answered. Without rules every request is
acknowledged.

Command line (for C++ tests): prints READY once bound, then one JSON line per
datagram received, and exits after --count datagrams or --timeout seconds:
  fakeamp.py [--frame ID@ADDRESS[:CLASS[:PRODUCT]]]... [--rules JSON]
             [--count N] [--timeout S] [--no-broadcast] [--announce PERIOD:DURATION]
--announce: once a heartbeat named the host, every frame sends its
identification to it every PERIOD seconds for DURATION seconds, then falls
silent. Each JSON line carries "checksum_ok": whether the datagram's last four
bytes hold its checksum.
"""

import argparse
import json
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vellwire as wire  # noqa: E402

PORT = 6017
BROADCAST_ADDRESS = "255.255.255.255"


class Received:
    __slots__ = ("time", "where", "sender", "data")

    def __init__(self, when, where, sender, data):
        self.time = when
        self.where = where
        self.sender = sender
        self.data = data

    def to_json(self):
        checksum_ok = (len(self.data) >= wire.HEADER_SIZE
                       and self.data[-4:] == wire.checksum(self.data).to_bytes(4, "little"))
        return json.dumps({"time": self.time, "where": self.where,
                           "sender": "%s:%d" % self.sender, "hex": self.data.hex(),
                           "checksum_ok": checksum_ok})


class FakeFrame:
    def __init__(self, frame_id, address, frame_class=2, product_type=1, rules=None):
        self.frame_id = frame_id
        self.address = address
        self.frame_class = frame_class
        self.product_type = product_type
        self.rules = [dict(rule) for rule in (rules or [])]
        self.socket = None
        self._seen = {}

    def rule_for(self, command):
        for index, rule in enumerate(self.rules):
            if rule.get("command") in (None, command):
                return index, rule
        return None, {"action": "ack"}


def _udp_socket(address, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if hasattr(socket, "SO_REUSEPORT"):
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.bind((address, port))
    s.settimeout(0.1)
    return s


class FakeAmp:
    def __init__(self, frames, broadcast=True, port=PORT):
        self.frames = list(frames)
        self.port = port
        self.listen_broadcast = broadcast
        self.received = []
        self.host = None  # (address, port, host id) from the last heartbeat
        self._lock = threading.Condition()
        self._running = False
        self._threads = []
        self._broadcast_socket = None

    # --- life cycle -------------------------------------------------------
    def start(self):
        self._running = True
        if self.listen_broadcast:
            self._broadcast_socket = _udp_socket(BROADCAST_ADDRESS, self.port)
            self._spawn(self._broadcast_socket, "broadcast", None)
        for frame in self.frames:
            frame.socket = _udp_socket(frame.address, self.port)
            self._spawn(frame.socket, frame.address, frame)
        return self

    def stop(self):
        self._running = False
        for thread in self._threads:
            thread.join()
        for s in [self._broadcast_socket] + [f.socket for f in self.frames]:
            if s is not None:
                s.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _spawn(self, sock, where, frame):
        thread = threading.Thread(target=self._receive_loop, args=(sock, where, frame), daemon=True)
        self._threads.append(thread)
        thread.start()

    # --- receiving --------------------------------------------------------
    def _receive_loop(self, sock, where, frame):
        while self._running:
            try:
                data, sender = sock.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            self._take(where, sender, data, frame)

    def _take(self, where, sender, data, frame):
        with self._lock:
            self.received.append(Received(time.monotonic(), where, sender, data))
            heartbeat = wire.parse_heartbeat(data) if frame is None else None
            if heartbeat is not None:
                self.host = (sender[0], sender[1], heartbeat[0])
            self._lock.notify_all()
        if heartbeat is not None:
            return
        header = wire.Header.unpack(data)
        if header is None or header.message_id == 0:
            return
        if frame is None:
            frame = next((f for f in self.frames if f.frame_id == header.destination_id), None)
            if frame is None:
                return
        self._answer(frame, header, sender)

    def wait_for(self, predicate, timeout=5.0):
        """Waits until predicate(received list) is true; returns it."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                result = predicate(self.received)
                if result or time.monotonic() >= deadline:
                    return result
                self._lock.wait(min(0.05, max(0.0, deadline - time.monotonic())))

    def wait_for_host(self, timeout=5.0):
        return self.wait_for(lambda _: self.host, timeout)

    # --- answering --------------------------------------------------------
    def _answer(self, frame, request, sender):
        index, rule = frame.rule_for(request.command)
        with self._lock:  # requests reach a frame on its own and the broadcast socket
            seen = frame._seen.get(index, 0)
            frame._seen[index] = seen + 1
        action = rule.get("action", "ack")
        if action == "never" or seen < rule.get("drop", 0):
            return
        source_id = rule.get("source_id", frame.frame_id)
        if action == "ack":
            answer = bytearray(wire.acknowledge(request, source_id, frame.frame_class,
                                                rule.get("ack_value", wire.ACK_VALUE)))
        else:
            size = rule.get("reply_size", 32)
            command = rule.get("reply_type", request.command)
            header = wire.reply_header(request, source_id, frame.frame_class, command, size)
            answer = wire.message(header, size, bytes(rule.get("payload", b"")))
        if "wrong_type" in rule:
            answer[22:24] = (rule["wrong_type"] & 0xFFFF).to_bytes(2, "little")
            wire.seal(answer)
        answer = bytes(answer)
        if "short" in rule:
            answer = answer[:rule["short"]]
        copies = 2 if rule.get("duplicate") else 1

        def send():
            for _ in range(copies):
                try:
                    frame.socket.sendto(answer, sender)
                except OSError:
                    pass

        delay = rule.get("delay", 0)
        if delay:
            timer = threading.Timer(delay, send)
            timer.daemon = True
            timer.start()
        else:
            send()

    # --- sending ----------------------------------------------------------
    def _to_host(self, frame, data, destination=None):
        if destination is None:
            if self.host is None:
                raise RuntimeError("no heartbeat from a host yet")
            destination = self.host[:2]
        frame.socket.sendto(data, destination)

    def send_identification(self, frame, destination=None, **fields):
        """An identification broadcast of the frame, to the learned host."""
        data = wire.identification(frame.frame_id, fields.pop("frame_class", frame.frame_class),
                                   fields.pop("product_type", frame.product_type), **fields)
        self._to_host(frame, data, destination)
        return data

    def announce(self, period, duration):
        """Once a host is known, every frame sends its identification every
        `period` seconds for `duration` seconds, then falls silent."""
        def run():
            while self._running and self.host is None:
                self.wait_for_host(timeout=0.05)
            end = time.monotonic() + duration
            while self._running and time.monotonic() < end:
                for frame in self.frames:
                    try:
                        self.send_identification(frame)
                    except OSError:
                        pass
                time.sleep(period)
        thread = threading.Thread(target=run, daemon=True)
        self._threads.append(thread)
        thread.start()

    def send_broadcast(self, frame, command, payload=b"", destination=None):
        """A meter, status or clip broadcast of the frame, to the learned host."""
        data = wire.broadcast(frame.frame_id, frame.frame_class, command, payload)
        self._to_host(frame, data, destination)
        return data


def _parse_frame(text):
    ident, _, rest = text.partition("@")
    parts = rest.split(":")
    frame_class = int(parts[1], 0) if len(parts) > 1 else 2
    product = int(parts[2], 0) if len(parts) > 2 else 1
    return FakeFrame(int(ident, 0), parts[0], frame_class, product)


def main(argv):
    parser = argparse.ArgumentParser(description="fake amplifier frames on loopback")
    parser.add_argument("--frame", action="append", default=[])
    parser.add_argument("--rules", default="[]")
    parser.add_argument("--count", type=int, default=0)
    parser.add_argument("--timeout", type=float, default=10.0)
    parser.add_argument("--no-broadcast", action="store_true")
    parser.add_argument("--announce", default=None)
    args = parser.parse_args(argv)
    rules = json.loads(args.rules)
    frames = [_parse_frame(text) for text in args.frame]
    for frame in frames:
        frame.rules = [dict(rule) for rule in rules]
    amp = FakeAmp(frames, broadcast=not args.no_broadcast)
    amp.start()
    if args.announce:
        period, _, duration = args.announce.partition(":")
        amp.announce(float(period), float(duration))
    print("READY", flush=True)
    printed = 0
    deadline = time.monotonic() + args.timeout
    try:
        while time.monotonic() < deadline and (args.count == 0 or printed < args.count):
            with amp._lock:
                pending = amp.received[printed:]
            for record in pending:
                print(record.to_json(), flush=True)
                printed += 1
            if not pending:
                amp.wait_for(lambda received: len(received) > printed, 0.05)
    finally:
        amp.stop()
    return 0 if args.count == 0 or printed >= args.count else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
