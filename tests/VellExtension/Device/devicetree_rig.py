"""The rig of the whole-tree end-to-end tests: TolvoBackendService started from
a template whose component "vell" runs the device network on 127.0.0.1 with the
full feature set, and fake amplifier frames (tests/fakeamp) on 127.0.0.2
upward. Helpers find an object's number by its "Role", wait until a device is
Online, read and write objects over HTTP, and read the fake's record of the
datagrams each frame received. Run only in a private network namespace (the
test runner makes one)."""

import base64
import datetime
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
import uuid

SOURCE_DIR = os.environ.get("TOLVO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "fakeamp"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "BackendService"))
import fakeamp  # noqa: E402
import vellwire as wire  # noqa: E402
from catalogue import CATALOGUE  # noqa: E402
from http_service_test import Server, log_text as server_log_text  # noqa: E402

VELL_SETTINGS = {"network": "127.0.0.1", "vell_feature_set": "full"}
# The device IDs are name-based UUIDs of the frame ID in decimal, in the
# server's fixed namespace.
DEVICE_ID_NAMESPACE = uuid.UUID(bytes=bytes([1] * 9 + [0, 1, 2, 3, 4, 5, 6]))
FIRST_FRAME_ID = 0x000000AA00000100
FRAME_ID_STEP = 0x100  # keeps bit 0 clear: frame ID | 1 is the frame's second unit
ANNOUNCE_PERIOD = 1.0
ANNOUNCE_DURATION = 900  # longer than any test; the fake stops with the rig
API = "/api/v1"


def template_xml(settings=None, components=()):
    """A project template with the device layer, component "vell" and the
    further (name, settings) components; settings are Base64 JSON."""
    def component(name, value):
        encoded = base64.b64encode(json.dumps(value, separators=(",", ":")).encode()).decode()
        return '<Component name="%s"><Settings encoding="base64">%s</Settings></Component>' % (name, encoded)
    return (
        '<?xml version="1.0" encoding="utf-8"?>'
        '<Package xmlns="http://schemas.tolvo.com/project/package" '
        'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
        'xsi:schemaLocation="http://schemas.tolvo.com/project/package/PackageV1.0.xsd">'
        '<Header><Name>Template</Name><Description>No description</Description><Version>1.0.0</Version>'
        '<Owner>Unset</Owner><Timestamp>2024-03-05T14:07:09+0000</Timestamp></Header>'
        '<Dependencies><Components>' + component("DeviceLayerImpl", {}) +
        component("vell", settings or VELL_SETTINGS) + "".join(component(*extra) for extra in components) +
        '</Components></Dependencies><Body><System><Devices/></System></Body></Package>')


def frame_text(frame_id):
    """A frame ID as log lines write it."""
    return "%08X:%08X" % (frame_id >> 32, frame_id & 0xFFFFFFFF)


# A log line's first field: its local time of day, as the program writes it.
LOG_TIME = r"(\d\d:\d\d:\d\d\.\d+)"
SECONDS_A_DAY = 24 * 3600


def seconds_of_log_time(text):
    """A log line's time of day (LOG_TIME) in seconds since midnight."""
    hours, minutes, seconds = text.split(":")
    return int(hours) * 3600 + int(minutes) * 60 + float(seconds)


def monotonic_of_log_time(text):
    """The time.monotonic() of a log line's time of day (LOG_TIME; the
    program and the test share the local time zone): the last such moment up
    to now. So a log line can be set against the fake's record of datagrams by
    when it was written, not by when a test got round to reading it."""
    logged = seconds_of_log_time(text)
    # The reading taken closest together with the time of day.
    best = None
    for _ in range(5):
        before = time.monotonic()
        now = datetime.datetime.now()
        after = time.monotonic()
        if best is None or after - before < best[1] - best[0]:
            best = (before, after, now)
    before, after, now = best
    of_day = now.hour * 3600 + now.minute * 60 + now.second + now.microsecond / 1e6
    # Modulo a day: a line written before midnight and read after it.
    return (before + after) / 2 - (of_day - logged) % SECONDS_A_DAY


def device_id(frame_id):
    return str(uuid.uuid5(DEVICE_ID_NAMESPACE, str(frame_id)))


class HttpError(AssertionError):
    pass


class Rig:
    """Fake frames of the given product types and the server, started in
    that order; use as a context manager. `frames[i]` is the fake of
    `products[i]` on 127.0.0.(2 + i)."""

    def __init__(self, products, settings=None, loss=None, scripts=None, components=()):
        self.frames = []
        for position, product in enumerate(products):
            frame_id = FIRST_FRAME_ID + FRAME_ID_STEP * position
            script = (scripts or {}).get(position, {})
            self.frames.append(fakeamp.FakeFrame(frame_id, "127.0.0.%d" % (2 + position), 2, product, **script))
        self.settings = settings
        self.components = components
        self.loss = loss
        self.home = None
        self.amp = None
        self.server = None
        self._numbers = {}

    # --- life cycle -----------------------------------------------------------
    def __enter__(self):
        self.home = tempfile.TemporaryDirectory()
        try:
            self.amp = fakeamp.FakeAmp(self.frames, loss=self.loss).start()
            self.amp.announce(ANNOUNCE_PERIOD, ANNOUNCE_DURATION)
            path = os.path.join(self.home.name, "template.xml")
            with open(path, "w") as file:
                file.write(template_xml(self.settings, self.components))
            self.server = Server(self.home.name, arguments=["-x", path])
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        try:
            if self.server is not None and self.server.process.poll() is None:
                self.stopped = self.server.stop()
        finally:
            if self.server is not None:
                self.server.close()
            if self.amp is not None:
                self.amp.stop()
            self.home.cleanup()

    # --- HTTP -----------------------------------------------------------------
    def request(self, method, target, body=None, timeout=30):
        """(status, body bytes) of one request on a connection of its own."""
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
        return self.server.request(method, target, body, timeout)

    def refresh_until_framed(self, timeout=60):
        """Refresh jobs of the front end's face ("/ntal") until each fake is
        a frame: the frames' documents; an AssertionError when they never all
        are."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.request("POST", "/ntal/api/job/start", {"id": 1, "method": "refresh"})
            status, data = self.request("GET", "/ntal/frames")
            if status == 200 and len(json.loads(data)) == len(self.frames):
                return json.loads(data)
            time.sleep(0.5)
        raise AssertionError("the amplifiers never all became frames")

    def get_json(self, target):
        status, body = self.request("GET", target)
        if status != 200:
            raise HttpError("GET %s: %d %r" % (target, status, body[:200]))
        return json.loads(body)

    def device_path(self, frame):
        return "%s/devices/%s" % (API, device_id(frame.frame_id))

    def objects(self, frame):
        return self.get_json(self.device_path(frame) + "/objects")

    def number(self, frame, role):
        """The object number of the one object with this role (cached: object
        numbers never change in an instance's life)."""
        key = (frame.frame_id, role)
        if key not in self._numbers:
            found = [entry["ObjectNumber"] for entry in self.objects(frame) if entry.get("Role") == role]
            if len(found) != 1:
                raise AssertionError("%d objects with role %r" % (len(found), role))
            self._numbers[key] = found[0]
        return self._numbers[key]

    def object_path(self, frame, role):
        return "%s/objects/%d" % (self.device_path(frame), self.number(frame, role))

    def get(self, frame, role):
        return self.get_json(self.object_path(frame, role))

    def put(self, frame, role, value):
        return self.request("PUT", self.object_path(frame, role), value)

    def wait_value(self, frame, role, predicate, timeout=10):
        """The object's JSON once predicate(JSON) holds; the last JSON seen
        otherwise (the caller's assertion then shows it)."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.get(frame, role)
            if predicate(value) or time.monotonic() >= deadline:
                return value
            time.sleep(0.1)

    # --- the log --------------------------------------------------------------
    def log_text(self):
        return server_log_text(self.home.name)

    def wait_log(self, pattern, timeout=20):
        """The first match of the regular expression in the log, waiting for it."""
        deadline = time.monotonic() + timeout
        expression = re.compile(pattern)
        while True:
            match = expression.search(self.log_text())
            if match or time.monotonic() >= deadline:
                return match
            time.sleep(0.1)

    def wait_log_count(self, text, count, timeout=20):
        """How many times the log holds `text`, once it does `count` times or
        more, or once `timeout` has passed."""
        deadline = time.monotonic() + timeout
        while True:
            found = self.log_text().count(text)
            if found >= count or time.monotonic() >= deadline:
                return found
            time.sleep(0.05)

    def wait_online(self, frames=None, timeout=30):
        """Waits until every frame's instance logged its change to Online;
        returns the frames that did not get there."""
        deadline = time.monotonic() + timeout
        waiting = list(frames if frames is not None else self.frames)
        while waiting and time.monotonic() < deadline:
            text = self.log_text()
            waiting = [frame for frame in waiting
                       if "[%s] Update device state = Online" % frame_text(frame.frame_id) not in text]
            if waiting:
                time.sleep(0.1)
        return waiting

    # --- what the fake received -------------------------------------------------
    def requests(self, frame, command=None, since=0.0, new_only=False):
        """(receive time, header, bytes) of every request the host sent to the
        frame or its second unit, by unicast or broadcast addressing, that the
        fake did not lose, in the order received. With `new_only`, without
        further attempts of a request first received before `since`: when an
        answer comes late the network sends the request again unchanged, with
        its message id."""
        with self.amp._lock:
            received = list(self.amp.received)
        found = []
        earlier = set()
        for record in received:
            if record.lost:
                continue
            header = wire.Header.unpack(record.data)
            if header is None or header.destination_id not in (frame.frame_id, frame.frame_id | 1):
                continue
            if record.time < since:
                earlier.add(header.message_id)
                continue
            if new_only and header.message_id in earlier:
                continue
            if command is not None and header.command != command:
                continue
            found.append((record.time, header, record.data))
        return found

    def wait_requests(self, frame, command, count=1, since=0.0, timeout=10, channel=None, new_only=False):
        """Waits for `count` requests of the type (with `channel` at 28 when
        given); returns those found by then."""
        deadline = time.monotonic() + timeout
        while True:
            found = [entry for entry in self.requests(frame, command, since, new_only)
                     if channel is None or channel_of(entry[2]) == channel]
            if len(found) >= count or time.monotonic() >= deadline:
                return found
            time.sleep(0.05)


class Background:
    """Runs `step` again and again on a thread of its own while the object is
    entered (a context manager), `pause` seconds after each; an exception of
    the thread ends it and is kept in `failure` for the test's thread."""

    def __init__(self, step, pause):
        self.failure = None
        self._step = step
        self._pause = pause
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()

    def _run(self):
        try:
            while not self._stop.is_set():
                self._step()
                self._stop.wait(self._pause)
        except Exception as error:
            self.failure = error


ATTENUATION = 335
# The attenuation record counts quarter decibels down from 0 dB.
STEPS_PER_DECIBEL = 4


class ChangeWatch(Background):
    """While entered, changes the frame's channel 0 attenuation on the
    amplifier's side (which tells the host at once) again and again, and each
    time waits up to `limit` seconds until GET shows it: the delays of those
    shown in `shown`, (gain, last JSON) of the others in `not_shown`."""

    ROLE = "Dev.Channels.0.Attenuation"

    def __init__(self, running, frame, limit):
        super().__init__(self._change, 0.1)
        self.shown = []
        self.not_shown = []
        self._running = running
        self._frame = frame
        self._limit = limit
        self._steps = 0

    def _change(self):
        self._steps = self._steps % 40 + 1
        gain = -self._steps / STEPS_PER_DECIBEL
        start = time.monotonic()
        self._running.amp.set_values(self._frame, ATTENUATION, 0, value=self._steps)
        value = self._running.wait_value(self._frame, self.ROLE,
                                         lambda json: abs(json.get("Gain", 1.0) - gain) < 1e-6, timeout=self._limit)
        if abs(value.get("Gain", 1.0) - gain) < 1e-6:
            self.shown.append(time.monotonic() - start)
        else:
            self.not_shown.append((gain, value))


FAKEAMP = os.path.join(SOURCE_DIR, "tests", "fakeamp", "fakeamp.py")
# A product the extension makes no device of: a frame of it is discovered
# and then left alone (asked nothing).
UNSUPPORTED_PRODUCT = 5
NEWCOMER_ADDRESS = "127.0.0.200"
FIRST_NEWCOMER_ID = 0x000000EE00000000


class Newcomers:
    """While entered, a fake of its own in a process apart (fakeamp.py
    --newcomers), so that no pause of the test's threads holds it up,
    announces a frame ID the host has never heard every PERIOD seconds, as a
    frame of UNSUPPORTED_PRODUCT at NEWCOMER_ADDRESS. Each is a new
    discovery, so a start of the device network (a recall's or a reset's),
    which waits until 300 ms have passed without one, waits until the block
    ends. `alive()` says whether the fake still runs; `errors` holds its
    error output once the block has ended."""

    PERIOD = 0.05

    def __init__(self):
        self.process = None
        self.errors = None
        self._error_file = None
        self._drain = None

    def __enter__(self):
        self._error_file = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            [sys.executable, FAKEAMP, "--frame", "%#x@%s:2:%d" % (FIRST_NEWCOMER_ID, NEWCOMER_ADDRESS,
                                                                  UNSUPPORTED_PRODUCT),
             "--newcomers", str(self.PERIOD), "--timeout", str(ANNOUNCE_DURATION)],
            stdout=subprocess.PIPE, stderr=self._error_file)
        ready = self.process.stdout.readline()
        if ready != b"READY\n":
            self.__exit__(None, None, None)
            raise RuntimeError("the newcomers' fake did not start: %r %r" % (ready, self.errors))
        # It goes on writing a line for each datagram it receives.
        self._drain = threading.Thread(target=self._discard_output, daemon=True)
        self._drain.start()
        return self

    def __exit__(self, *exc):
        if self.errors is not None:
            return
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(30)
        if self._drain is not None:
            self._drain.join(30)
        self.process.stdout.close()
        self._error_file.seek(0)
        self.errors = self._error_file.read()
        self._error_file.close()

    def alive(self):
        return self.process.poll() is None

    def _discard_output(self):
        for _ in self.process.stdout:
            pass


def channel_of(data):
    """The signed channel (or pair) index at 28 of a channel request."""
    return int.from_bytes(data[28:32], "little", signed=True)


def catalogue_requests():
    """Every request type the fake's catalogue answers."""
    return set(CATALOGUE.messages)


def product_row(product_type):
    return CATALOGUE.product(product_type)
