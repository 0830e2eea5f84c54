"""A fake amplifier network for tests, standard library only.

One FakeAmp plays any number of frames (FakeFrame, device.py). It listens on
255.255.255.255:6017 for broadcasts (the host's heartbeat, requests addressed
by broadcast) and gives every frame a socket of its own on 127.0.0.N:6017. It
learns the host (address, port, id) from heartbeats, records every datagram it
gets, answers requests and sends identification and broadcasts to the host.

The catalogue (catalogue.json, loaded by catalogue.py) is the one table of what
a frame answers, meant for any responder that speaks this protocol:
  records   type -> {"record", "size" (null: the product's "hw_status_size"),
            "fields": {name: [offset, type(, count, stride)]}, "defaults"}
  messages  one row per request: "request", "kind" (read: reply record
            "reply" from the value store; write, command: acknowledge -2),
            "index" (the request field that keys the value store, or "unit":
            the frame (0) or its second unit (1)), "echo" ([from, to, width]
            request bytes copied into the reply), "store" and "copy" (the
            record and bytes an accepted write changes; default the whole
            record of the request's own type), "effect" (power: the standby
            write sets the status broadcast's on bit and sends one; calibration,
            sweep: the start runs the job), "builder" (sweep: 381 chunks)
  products  one row per product type (missing keys from the null row)
  jobs      job phases {"after" s, "status", "result", "data", "present"}
  sweep     the default sweep: 148 points on straight lines, 40 a chunk
Types outside the catalogue are acknowledged (-2). Every frame keeps a value
store per (record type, index), made from the record's defaults on first use:
writes change it, reads answer it, tests script it. A change on the frame's
side (a scripted value, a job phase) raises its change time and sends an
identification at once with the frame's changer ID, so the host sees it dirty.
Requests to frame ID | 1 (the second unit) are answered from that ID.

Rules (a frame's "rules", tried in order; the first whose "command" and
"index" match decide; absent: any):
  action      "answer" (default: the catalogue's answer), "ack" (an acknowledge
              instead, "ack_value" default -2), "reply" (a record of
              "reply_type", default the request's type, "reply_size" bytes,
              default 32, "payload" bytes at 28) or "never" (no answer)
  ack_value   the acknowledge's code; a write or command answered with any code
              but -2 changes nothing (a refusal)
  fields      {name: value} set in the catalogue's reply (wrong channel, hostile
              totals, result present 0, ...)
  stale_offset  a sweep chunk echoes the previous chunk's offset (true) or this one
  reply_size  any answer cut or zero-extended to this size, its header saying so
              (28 bytes or fewer: no checksum, which would cover the message ID)
  drop        the first n matching requests go unanswered (default 0)
  answer_share  each matching request is answered with this chance (drawn
              from a generator seeded with the frame ID), else not at all
  delay       seconds to wait before answering (default 0)
  wrong_type  answer with this type instead
  short       send only the first n bytes of the answer (shorter than its length)
  duplicate   send the answer twice
  source_id   answer with this source id instead
Requests with message id 0 are never answered. Loss (FakeAmp(loss=Loss(...)),
script "loss", --loss) drops requests and answers at random from a seed; a lost
request is recorded with "lost": true and not answered.

In-process: FakeAmp([FakeFrame(id, "127.0.0.2", 2, 20)]) as a context manager;
amp.set_values(frame, 333, 0, value=188), amp.set_sweep(frame, 0, total=1000000),
amp.send_broadcast(frame, 165, device_status=1, psu_status=0x3000),
amp.send_broadcast(frame, 116, unit=1, rms=[0.5]), amp.send_identification(frame),
amp.announce(period, duration), amp.announce_newcomers(frame, period),
amp.received, amp.wait_for(predicate);
frame.values(record, index) reads the store.

Script (JSON, --script FILE or inline, or amp.apply_script):
  {"frames": {"*" or "0x100000002": {frame attributes (product_type,
   image0_version, protocol_version, arm_version, arm_marker, changer_id,
   item_count), "values": [{"record": 333, "index": 0, "value": 188}],
   "sweeps": {"0": {"total": 10, "present": 1}}, "jobs": {"sweep": [phases]},
   "rules": [...]}},
   "loss": {"requests": 0.1, "answers": 0.1, "seed": 7},
   "events": [{"at": s after the first heartbeat, "frame": id (default all),
   "every": s, "count": n, "send": 4|115|116|120|150|165, "unit": 0|1,
   "source_id": id, "fields": {...}, and any frame script keys (applied,
   then announced)}]}

Command line (for C++ tests): prints READY once bound, then one JSON line per
datagram received, and exits after --count datagrams or --timeout seconds:
  fakeamp.py [--frame ID@ADDRESS[:CLASS[:PRODUCT]]]... [--rules JSON]
             [--script FILE|JSON] [--loss REQUESTS[:ANSWERS[:SEED]]]
             [--count N] [--timeout S] [--no-broadcast] [--announce PERIOD:DURATION]
             [--newcomers PERIOD]
--rules: rules of every frame (after the script's). --announce: once a
heartbeat named the host, every frame sends its identification to it every
PERIOD seconds (the first after one PERIOD) for DURATION seconds, then falls
silent. --newcomers: once a heartbeat named the host, the first frame sends
the identification of a frame ID the host has never heard every PERIOD
seconds until the fake ends (announce_newcomers). Each JSON line carries
"checksum_ok": whether the datagram's last four bytes hold its checksum.
"""

import argparse
import heapq
import itertools
import json
import os
import random
import socket
import sys
import threading
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vellwire as wire  # noqa: E402
from device import FakeFrame  # noqa: E402,F401  (the frame class of this module's users)

PORT = 6017
BROADCAST_ADDRESS = "255.255.255.255"
EVENT_KEYS = {"at", "every", "count", "frame", "send", "unit", "source_id", "fields"}


# A loopback interface's flag (IFF_LOOPBACK in Linux's /sys/class/net).
_LOOPBACK_FLAG = 0x8


class NetworkNotIsolated(RuntimeError):
    """The fake would broadcast where a real network can hear it."""


def _is_loopback(name):
    try:
        with open("/sys/class/net/%s/flags" % name) as flags:
            return int(flags.read(), 16) & _LOOPBACK_FLAG != 0
    except (OSError, ValueError):
        return name in ("lo", "lo0")


def non_loopback_interfaces():
    """The names of this network namespace's interfaces that are not
    loopback, up or down."""
    return [name for _, name in socket.if_nameindex() if not _is_loopback(name)]


def require_isolated_network():
    """Raises NetworkNotIsolated unless loopback is the only interface: the
    fake sends to 255.255.255.255, which leaves the computer on any other."""
    others = non_loopback_interfaces()
    if others:
        raise NetworkNotIsolated(
            "fakeamp: refusing to start: this network has interfaces other than loopback (%s), and the fake "
            "amplifier broadcasts to 255.255.255.255. Run the tests with scripts/test, which runs them in a "
            "private network namespace with only loopback up." % ", ".join(others))


def _report(context):
    print("fakeamp: %s\n%s" % (context, traceback.format_exc()), file=sys.stderr, flush=True)


class Received:
    __slots__ = ("time", "where", "sender", "data", "lost")

    def __init__(self, when, where, sender, data, lost=False):
        self.time = when
        self.where = where
        self.sender = sender
        self.data = data
        self.lost = lost

    def to_json(self):
        checksum_ok = (len(self.data) >= wire.HEADER_SIZE
                       and self.data[-4:] == wire.checksum(self.data).to_bytes(4, "little"))
        record = {"time": self.time, "where": self.where, "sender": "%s:%d" % self.sender,
                  "hex": self.data.hex(), "checksum_ok": checksum_ok}
        if self.lost:
            record["lost"] = True
        return json.dumps(record)


class Loss:
    """Seeded random loss of requests and of answers."""

    def __init__(self, requests=0.0, answers=0.0, seed=0):
        self.rates = {"requests": requests, "answers": answers}
        self._random = random.Random(seed)
        self._lock = threading.Lock()

    def lose(self, kind):
        if self.rates[kind] <= 0:
            return False
        with self._lock:
            return self._random.random() < self.rates[kind]


class _Hooks:
    """What the network does for its frames."""

    def __init__(self, amp):
        self._amp = amp

    def changed(self, frame):
        self._amp.notify_change(frame)

    def broadcast(self, frame, command, unit):
        if self._amp.host is not None:
            self._amp.send_broadcast(frame, command, unit=unit)

    def schedule(self, delay, action):
        self._amp.schedule(delay, action)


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
    def __init__(self, frames, broadcast=True, port=PORT, loss=None):
        self.frames = list(frames)
        self.port = port
        self.listen_broadcast = broadcast
        self.loss = loss
        self.received = []
        self.host = None  # (address, port, host id) from the last heartbeat
        self._lock = threading.Condition()
        self._running = False
        self._threads = []
        self._broadcast_socket = None
        self._timers = []
        self._timer_order = itertools.count()
        self._timer_changed = threading.Condition()
        self._pending_events = []
        hooks = _Hooks(self)
        for frame in self.frames:
            frame.hooks = hooks

    def frame(self, frame_id):
        for frame in self.frames:
            if frame.frame_id == frame_id:
                return frame
        raise KeyError("no frame %#x" % frame_id)

    # --- life cycle -------------------------------------------------------
    def start(self):
        require_isolated_network()
        self._running = True
        if self.listen_broadcast:
            self._broadcast_socket = _udp_socket(BROADCAST_ADDRESS, self.port)
            self._spawn(self._receive_loop, self._broadcast_socket, "broadcast", None)
        for frame in self.frames:
            frame.socket = _udp_socket(frame.address, self.port)
            self._spawn(self._receive_loop, frame.socket, frame.address, frame)
        self._spawn(self._timer_loop)
        events, self._pending_events = self._pending_events, []
        if events:
            self.run_events(events)
        return self

    def stop(self):
        self._running = False
        with self._timer_changed:
            self._timer_changed.notify_all()
        for thread in self._threads:
            thread.join()
        for s in [self._broadcast_socket] + [f.socket for f in self.frames]:
            if s is not None:
                s.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _spawn(self, target, *args):
        thread = threading.Thread(target=target, args=args, daemon=True)
        self._threads.append(thread)
        thread.start()

    # --- timers -----------------------------------------------------------
    def schedule(self, delay, action):
        """Runs `action` on the fake's timer thread after `delay` seconds."""
        with self._timer_changed:
            heapq.heappush(self._timers, (time.monotonic() + delay, next(self._timer_order), action))
            self._timer_changed.notify_all()

    def _timer_loop(self):
        while self._running:
            with self._timer_changed:
                now = time.monotonic()
                if not self._timers or self._timers[0][0] > now:
                    wait = self._timers[0][0] - now if self._timers else 0.1
                    self._timer_changed.wait(min(wait, 0.1))
                    continue
                _, _, action = heapq.heappop(self._timers)
            try:
                action()
            except Exception:
                _report("a timed step failed")

    # --- receiving --------------------------------------------------------
    def _receive_loop(self, sock, where, frame):
        while self._running:
            try:
                data, sender = sock.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            try:
                self._take(where, sender, data, frame)
            except Exception:
                _report("a datagram to %s from %s:%d failed: %s" % ((where,) + sender + (data.hex(),)))

    def _take(self, where, sender, data, frame):
        heartbeat = wire.parse_heartbeat(data) if frame is None else None
        lost = heartbeat is None and self.loss is not None and self.loss.lose("requests")
        with self._lock:
            self.received.append(Received(time.monotonic(), where, sender, data, lost))
            if heartbeat is not None:
                self.host = (sender[0], sender[1], heartbeat[0])
            self._lock.notify_all()
        if heartbeat is not None or lost:
            return
        header = wire.Header.unpack(data)
        if header is None or header.message_id == 0:
            return
        if frame is None:
            frame = self._addressed(header.destination_id)
            if frame is None:
                return
        self._answer(frame, header, data, sender)

    def _addressed(self, destination_id):
        """The frame a request by broadcast is for: the frame of that ID, else
        the frame whose second unit it is."""
        exact = [f for f in self.frames if f.frame_id == destination_id]
        units = [f for f in self.frames if f.frame_id | 1 == destination_id]
        return (exact or units or [None])[0]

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
    def _answer(self, frame, request, data, sender):
        response = frame.respond(request, data)
        if response is None:
            return

        def send():
            if self.loss is None or not self.loss.lose("answers"):
                for datagram in response.datagrams:
                    try:
                        frame.socket.sendto(datagram, sender)
                    except OSError:
                        pass
            if response.effect is not None:
                response.effect()

        if response.delay:
            self.schedule(response.delay, send)
        else:
            send()

    # --- sending ----------------------------------------------------------
    def _to_host(self, frame, data, destination=None):
        if destination is None:
            if self.host is None:
                raise RuntimeError("no heartbeat from a host yet")
            destination = self.host[:2]
        frame.socket.sendto(data, destination)

    def send_identification(self, frame, destination=None, source_id=None, **fields):
        """An identification broadcast of the frame, to the learned host; its
        fields are the frame's, overridden by `fields`. It comes from the
        frame's ID, or from `source_id` (an ID no frame has: a newcomer the
        host has never heard)."""
        with frame.lock:  # one at a time, so the change times reach the host in order
            values = dict(frame.identification_fields(), **fields)
            data = wire.identification(frame.frame_id if source_id is None else source_id,
                                       values.pop("frame_class", frame.frame_class),
                                       values.pop("product_type", frame.product_type), **values)
            self._to_host(frame, data, destination)
        return data

    def announce(self, period, duration):
        """Once a host is known, every frame sends its identification every
        `period` seconds (the first after one period) for `duration`
        seconds, then falls silent."""
        def run():
            while self._running and self.host is None:
                self.wait_for_host(timeout=0.05)
            # The first identification waits one period too: a host hears
            # frames from the moment its network sends the heartbeat, which
            # may be before it listens for new frames (the extension's
            # manager subscribes only after its network started), and a
            # frame found then would never be announced to it again.
            time.sleep(period)
            end = time.monotonic() + duration
            while self._running and time.monotonic() < end:
                for frame in self.frames:
                    try:
                        self.send_identification(frame)
                    except OSError:
                        pass
                time.sleep(period)
        self._spawn(run)

    def announce_newcomers(self, frame, period):
        """Once a host is known, `frame` sends the identification of a frame
        ID the host has never heard every `period` seconds until the fake
        stops: its own ID plus 2, 4, ... (even: frames of their own, not
        second units), each as a frame of its class and product, from its
        address. Each is a frame the host discovers anew."""
        def run():
            while self._running and self.host is None:
                self.wait_for_host(timeout=0.05)
            source_id = frame.frame_id
            while self._running:
                source_id += 2
                try:
                    self.send_identification(frame, source_id=source_id)
                except OSError:
                    pass
                time.sleep(period)
        self._spawn(run)

    def send_broadcast(self, frame, command, payload=None, destination=None, unit=0, source_id=None, **fields):
        """A selection, meter, status or clip broadcast of the frame (unit 0)
        or its second unit (1), to the learned host: the frame's stored record
        with `fields` set, or a zero record with `payload` at offset 28. It
        comes from the unit's ID, or from `source_id` (an ID no frame has)."""
        if source_id is None:
            source_id = frame.frame_id | unit
        if payload is not None:
            data = wire.broadcast(source_id, frame.frame_class, command, payload)
        else:
            data = frame.broadcast_record(command, unit, source_id, **fields)
        self._to_host(frame, data, destination)
        return data

    # --- changes on the amplifier's side ----------------------------------
    def notify_change(self, frame):
        """Raises the frame's change time and tells the host at once."""
        frame.advance_change_time()
        if self.host is not None:
            try:
                self.send_identification(frame)
            except OSError:
                pass

    def set_values(self, frame, record, index=None, announce=True, **fields):
        frame.set_values(record, index, **fields)
        if announce:
            self.notify_change(frame)

    def set_sweep(self, frame, channel, announce=True, **sweep):
        frame.set_sweep(channel, **sweep)
        if announce:
            self.notify_change(frame)

    # --- scripts ----------------------------------------------------------
    def apply_script(self, script):
        unknown = set(script) - {"frames", "loss", "events"}
        if unknown:
            raise ValueError("unknown script keys %s" % sorted(unknown))
        frames = script.get("frames", {})
        for key in sorted(frames, key=lambda k: k != "*"):
            for frame in self.frames if key == "*" else [self.frame(int(key, 0))]:
                frame.configure(frames[key])
        if "loss" in script:
            self.loss = Loss(**script["loss"])
        if script.get("events"):
            self.run_events(script["events"])

    def run_events(self, events):
        """Runs timed events, each `at` seconds after the first heartbeat
        (started with the fake when it is not running yet)."""
        if not self._running:
            self._pending_events.extend(events)
            return

        def run():
            while self._running and self.host is None:
                self.wait_for_host(timeout=0.05)
            for event in events:
                for repeat in range(event.get("count", 1)):
                    self.schedule(event.get("at", 0) + repeat * event.get("every", 0),
                                  lambda e=event: self._run_event(e))
        self._spawn(run)

    def _run_event(self, event):
        frames = self.frames if "frame" not in event else [self.frame(_frame_id(event["frame"]))]
        script = {key: value for key, value in event.items() if key not in EVENT_KEYS}
        for frame in frames:
            if script:
                frame.configure(script)
                self.notify_change(frame)
            if "send" in event:
                if event["send"] == wire.TYPE_ID_SINGLE:
                    self.send_identification(frame, **event.get("fields", {}))
                else:
                    self.send_broadcast(frame, event["send"], unit=event.get("unit", 0),
                                        source_id=_frame_id(event["source_id"]) if "source_id" in event else None,
                                        **event.get("fields", {}))


def _frame_id(value):
    return value if isinstance(value, int) else int(value, 0)


def _parse_frame(text):
    ident, _, rest = text.partition("@")
    parts = rest.split(":")
    frame_class = int(parts[1], 0) if len(parts) > 1 else 2
    product = int(parts[2], 0) if len(parts) > 2 else 1
    return FakeFrame(int(ident, 0), parts[0], frame_class, product)


def _load_script(text):
    if text.lstrip().startswith("{"):
        return json.loads(text)
    with open(text) as f:
        return json.load(f)


def _parse_loss(text):
    parts = text.split(":")
    return Loss(float(parts[0]), float(parts[1]) if len(parts) > 1 else 0.0, int(parts[2]) if len(parts) > 2 else 0)


def main(argv):
    parser = argparse.ArgumentParser(description="fake amplifier frames on loopback")
    parser.add_argument("--frame", action="append", default=[])
    parser.add_argument("--rules", default="[]")
    parser.add_argument("--script", default=None)
    parser.add_argument("--loss", default=None)
    parser.add_argument("--count", type=int, default=0)
    parser.add_argument("--timeout", type=float, default=10.0)
    parser.add_argument("--no-broadcast", action="store_true")
    parser.add_argument("--announce", default=None)
    parser.add_argument("--newcomers", type=float, default=None)
    args = parser.parse_args(argv)
    rules = json.loads(args.rules)
    frames = [_parse_frame(text) for text in args.frame]
    for frame in frames:
        frame.rules = [dict(rule) for rule in rules]
    try:
        require_isolated_network()
    except NetworkNotIsolated as refusal:
        print(refusal, file=sys.stderr, flush=True)
        return 2
    amp = FakeAmp(frames, broadcast=not args.no_broadcast)
    if args.script:
        amp.apply_script(_load_script(args.script))
    if args.loss:
        amp.loss = _parse_loss(args.loss)
    amp.start()
    if args.announce:
        period, _, duration = args.announce.partition(":")
        amp.announce(float(period), float(duration))
    if args.newcomers:
        amp.announce_newcomers(frames[0], args.newcomers)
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
