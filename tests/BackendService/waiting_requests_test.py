#!/usr/bin/env python3
"""Requests that wait, of both faces at once, through the real server with
the adaptation layer (the device tree rig: "vell" on 127.0.0.1, fake
amplifiers A on 127.0.0.2 and B on 127.0.0.3, both made frames by a refresh
job), while probes ask every 50 ms for the version, B's attenuation, the
head of each face's event stream and (beside the lossy amplifier) the
front end's frame list:

- behind long changes of the project (changes of the "/ntal" face's
  discovery settings, one after the other, each holding the project and the
  layer's look-ups for its 2 s discovery wait, and last a recall of the
  generic face, whose start of the device network waits for discovery to
  settle, which the fake's newcomer frames put off until the test lets it
  end): project changes and downloads of the generic face and lists of the
  "/ntal" face queued behind them, then, while the recall runs, more lists
  than the server keeps waiting;
- while A answers a fifth of its requests and changes every 0.25 s: four
  clients of each kind of request about A, of both faces.

Every probe is answered within 1 s while the requests wait (behind the
changes of the discovery settings: the recall takes the devices down), every
queued request afterwards with its own answer, the changes of the project
(the long ones first) in the order they were sent (the change of a client
that went while it waited included), and what is beyond the bound at once
with 503.

Storms (AmplifierStormTest, a rig of its own each): beside one healthy
amplifier, eight amplifiers that answer a fifth of their requests, or four
that answer none but still announce themselves (given up on after their
first failed update and tried again, at each update, from 15 s on), or both
at once with a job of the "/ntal" face every 3 s (a mute of the healthy
amplifier's channel and a refresh in turn), all changing every 0.25 s, with
clients about each (its attenuation on the generic face, and its first
channel, or its first two, on the "/ntal" face, over and over). Each update
of a stormy amplifier holds its device while the amplifier's answers are
waited for, so every request about it waits in turn, and several such waits
at once must not hold up requests about the healthy one: its reads and
writes of both faces, the frame list, each job, the version and both stream
heads are answered within 1 s throughout, every client is answered 200 (a
device given up on keeps its objects' last values), some client waited
longer than that (the storm held devices), each mute reached the healthy
amplifier, and the server's threads stay bounded (their count before the
storm and at its peak is printed). Run only in a private network
namespace (the test runner makes one)."""

import base64
import collections
import http.client
import itertools
import json
import os
import re
import socket
import sys
import threading
import time
import unittest
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "VellExtension", "Device"))
import devicetree_rig as rig  # noqa: E402
from ntal_face_test import layer_settings, time_stream_head  # noqa: E402

PRODUCT = 21  # RUNA 66:2V
ATTENUATION = "Dev.Channels.0.Attenuation"
ATTENUATION_RECORD = 335
PROBE_GAP = 0.05
ANSWERED_WITHIN = 1.0
# Sent this far apart, requests reach the server's gate in the order sent.
SEND_GAP = 0.2
# The long changes of the project that the others queue behind: changes of
# the discovery settings (the same network again), each holding the project
# and the layer's look-ups for its discovery wait, enough of them to hold
# the probes to their bound for about 10 s; then a recall of the running
# project, which holds them until the test stops the newcomer frames, once
# the lists that fill the queue have come.
DISCOVERY_SETTINGS = b'{"selected_ip":"127.0.0.1"}'
DISCOVERY_WAIT = 2.0
HOLDERS = 6
# Logged as a start of the device network begins and ends its wait for
# discovery to settle (in this test, only the recall's), and as it hears a
# newcomer frame.
DISCOVERY_WAIT_STARTED = "VellExtension wait for devices started."
DISCOVERY_WAIT_FINISHED = "VellExtension wait for devices finished."
NEWCOMER_HEARD = "!!! Ignored Discover unsupported Frame Type %d - " % rig.UNSUPPORTED_PRODUCT
# Answers on different connections may be read in either order, this far
# apart.
ANSWER_SKEW = 0.5
QUEUE_LIMIT = 256
BUSY_TEXT = b"Too many requests are waiting; try again later."
LOSSY_SECONDS = 10
LOSSY_SHARE = 0.2
STATUS_BROADCAST = 165  # has the host ask for the hardware status
CLIENTS_PER_KIND = 4
CLIENT_GAP = 0.02
# Storms beside one healthy amplifier: groups of amplifiers that answer only a
# share of their requests (none at 0), and how long at the start the server
# leaves them alone. One that answers nothing is given up on after its first
# failed update (its device in Error, its objects keeping their last values)
# and tried again only once REVIVAL_DELAY has passed since its last answer;
# from then on each of its updates tries again and holds its device. Each
# storm holds devices for its `seconds` after its quiet start, has a reader
# of the generic face and `channel_readers` of the "/ntal" face (one channel
# each) about each stormy amplifier and, with `jobs`, jobs throughout.
REVIVAL_DELAY = 15
Stormy = collections.namedtuple("Stormy", "amplifiers share")
Storm = collections.namedtuple("Storm", "groups quiet seconds channel_readers jobs")
STORM_SECONDS = 12
# Both kinds at once, with jobs of the "/ntal" face every JOB_GAP throughout:
# the lossy ones hold their devices from the start, the silent ones from
# REVIVAL_DELAY on, and the storm ends a few jobs after that. A job waits
# for the "/ntal" requests running before it, so two readers of that face
# about each amplifier keep some of those waiting for a device at any time.
MIXED_SECONDS = 6
STORMS = {
    "lossy": Storm([Stormy(8, 0.2)], 0, STORM_SECONDS, 1, False),
    "silent": Storm([Stormy(4, 0.0)], REVIVAL_DELAY, STORM_SECONDS, 1, False),
    "mixed": Storm([Stormy(8, 0.2), Stormy(4, 0.0)], REVIVAL_DELAY, MIXED_SECONDS, 2, True),
}
JOB_GAP = 3.0
MUTE_WRITE = 337
CHANGE_GAP = 0.25
# Threads the server may start in a storm beyond one per amplifier.
SPARE_THREADS = 8
CLIENTS_END_WITHIN = 60
# The layer's configuration with one zone of the ID.
ZONES = '<?xml version="1.0" encoding="utf-8"?>\n<configuration><zones><zone><id>%d</id>' \
        '<name>Mark</name></zone></zones></configuration>'


def generic_stream_head(port):
    """Opens an event stream of the generic face, reads its head and
    greeting, closes it: the seconds until the greeting, None when it never
    came."""
    start = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=60) as sock:
        sock.sendall(b"GET /api/v1/sse HTTP/1.1\r\nHost: x\r\n\r\n")
        data = b""
        while not (b"\r\n\r\n" in data and data.endswith(b"}\n\n")):
            chunk = sock.recv(65536)
            if not chunk:
                return None
            data += chunk
    return time.monotonic() - start if data.startswith(b"HTTP/1.1 200 ") else None


def newcomer_gaps(log, wait):
    """The seconds between the newcomer frames heard in the `wait`-th wait
    for discovery to settle (from 1), by the times of day the log gives."""
    heard = []
    waits = 0
    for line in log.splitlines():
        if DISCOVERY_WAIT_STARTED in line:
            waits += 1
        elif waits == wait and DISCOVERY_WAIT_FINISHED in line:
            break
        elif waits == wait and NEWCOMER_HEARD in line:
            heard.append(rig.seconds_of_log_time(re.match(rig.LOG_TIME, line).group(1)))
    return [(later - earlier) % rig.SECONDS_A_DAY for earlier, later in zip(heard, heard[1:])]


def one_request(port, method, target, body=None, headers=None, timeout=120):
    """(status, body, headers) of one request on a connection of its own."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        connection.request(method, target, body=body, headers=headers or {})
        response = connection.getresponse()
        return response.status, response.read(), dict(response.getheaders())
    finally:
        connection.close()


def framed_rig(test, count=2):
    """The device tree rig with the adaptation layer and `count` amplifiers,
    each made a frame by a refresh job, stopped when `test` ends: the rig and
    the frame list."""
    running = rig.Rig([PRODUCT] * count,
                      components=[("NTAdaptationLayer", json.loads(layer_settings()))]).__enter__()
    test.addCleanup(running.__exit__, None, None, None)
    test.assertEqual(running.wait_online(timeout=60), [])
    return running, running.refresh_until_framed()


class Probe(threading.Thread):
    """`ask()` (which returns the seconds it took, or None for a failure)
    again and again, `gap` apart; each noted as (start, seconds). A window
    it is held to must have more than `least` of them."""

    def __init__(self, name, ask, gap=PROBE_GAP, least=10):
        super().__init__(daemon=True)
        self.name = name
        self.ask = ask
        self.gap = gap
        self.least = least
        self.samples = []
        self.stopped = threading.Event()

    def run(self):
        while not self.stopped.is_set():
            start = time.monotonic()
            try:
                seconds = self.ask()
            except (OSError, http.client.HTTPException):
                seconds = None
            self.samples.append((start, seconds))
            self.stopped.wait(self.gap)

    def within(self, start, end):
        return [seconds for begun, seconds in self.samples if start <= begun < end]

    def slowest(self, start, end):
        """(seconds, start - `start`) of the slowest sample in the window."""
        return max((seconds or float("inf"), begun - start) for begun, seconds in self.samples if start <= begun < end)


def timed_request(port, method, target, body=None):
    """A probe's `ask`: the request (`body(n)` gives the n-th one's body),
    timed; None unless answered 200."""
    numbers = itertools.count(1)

    def ask():
        data = body(next(numbers)) if body else None
        start = time.monotonic()
        status, _, _ = one_request(port, method, target, body=data, timeout=60)
        return time.monotonic() - start if status == 200 else None
    return ask


def timed_get(port, target):
    return timed_request(port, "GET", target)


def timed_job(port, body, started):
    """A probe's `ask`: a job of the "/ntal" face registered, then started
    (`body(n)` gives the n-th one's body, its ID left out), the start timed:
    it is answered once the job has run, with its last status. None unless
    both were answered 200 and the job is done. Each job started is noted in
    `started` as (its body, when it started)."""
    numbers = itertools.count(1)

    def ask():
        status, answer, _ = one_request(port, "POST", "/ntal/api/job/register", b"{}", timeout=60)
        if status != 200:
            return None
        job = dict(body(next(numbers)), id=json.loads(answer)["id"])
        start = time.monotonic()
        started.append((job, start))
        status, answer, _ = one_request(port, "POST", "/ntal/api/job/start", json.dumps(job).encode(), timeout=60)
        seconds = time.monotonic() - start
        return seconds if status == 200 and json.loads(answer).get("status") == "done" else None
    return ask


def stream_head_probes(port):
    return [Probe("head of /api/v1/sse", lambda: generic_stream_head(port)),
            Probe("head of /ntal/sse", lambda: time_stream_head(port))]


def ntal_frame(frames, fake):
    """The "/ntal" face's ID of the fake's frame, from its frame list."""
    return next(frame["id"] for frame in frames if frame["device_id"] == rig.frame_text(fake.frame_id))


def first_channel(running, frame):
    """The ID of the first channel of the frame (its "/ntal" ID)."""
    return running.get_json("/ntal/frames/%s/channels" % frame)[0]["id"]


def thread_count(pid):
    """The process's threads (its status's "Threads:")."""
    with open("/proc/%d/status" % pid) as status:
        return int(re.search(r"^Threads:\s+(\d+)", status.read(), re.MULTILINE).group(1))


class Sent(threading.Thread):
    """One request on a connection of its own, on a thread of its own; keeps
    when it was sent, its answer and when the answer came (noted last: it is
    done once `answered` is set). start() sends it on its thread; send()
    sends it on the calling thread first, so that many sent one after the
    other reach the server at once, however slowly their threads start."""

    def __init__(self, port, kind, method, target, body=None):
        super().__init__(daemon=True)
        self.port, self.kind, self.method, self.target, self.body = port, kind, method, target, body
        self.sent = self.answered = None
        self.answer = None
        self.connection = None

    def send(self):
        self.sent = time.monotonic()
        self.connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
        self.connection.request(self.method, self.target, body=self.body)
        self.start()

    def run(self):
        try:
            if self.connection is None:
                self.sent = time.monotonic()
                self.answer = one_request(self.port, self.method, self.target, self.body)
            else:
                response = self.connection.getresponse()
                self.answer = response.status, response.read(), dict(response.getheaders())
        except (OSError, http.client.HTTPException) as error:
            self.answer = (None, repr(error).encode(), {})
        finally:
            if self.connection is not None:
                self.connection.close()
        self.answered = time.monotonic()


class ProbedTest(unittest.TestCase):
    """Probes started beside a test's load and held to ANSWERED_WITHIN over
    its window."""

    def start_probes(self, probes):
        for probe in probes:
            probe.start()
        self.addCleanup(lambda: [probe.stopped.set() for probe in probes])
        return probes

    def check_probes(self, probes, start, end):
        """Stops the probes; every one answered within ANSWERED_WITHIN from
        `start` to `end`. Each probe's slowest is printed first."""
        for probe in probes:
            probe.stopped.set()
            probe.join(60)
        for probe in probes:
            samples = probe.within(start, end)
            if samples:
                print("%-28s %4d samples, slowest %.3f s (%.1f s into the window)" %
                      ((probe.name, len(samples)) + probe.slowest(start, end)), file=sys.stderr)
        for probe in probes:
            with self.subTest(probe=probe.name):
                samples = probe.within(start, end)
                self.assertGreater(len(samples), probe.least)
                self.assertNotIn(None, samples)
                seconds, at = probe.slowest(start, end)
                self.assertLessEqual(seconds, ANSWERED_WITHIN, "%.1f s into the window" % at)


class WaitingRequestsTest(ProbedTest):
    def setUp(self):
        self.running, frames = framed_rig(self)
        self.port = self.running.server.port
        self.a, self.b = self.running.frames
        self.frame_a = ntal_frame(frames, self.a)
        self.channel_a = first_channel(self.running, self.frame_a)
        self.attenuation_a = self.running.object_path(self.a, ATTENUATION)
        self.attenuation_b = self.running.object_path(self.b, ATTENUATION)

    def probes(self, extra=()):
        """The version, B's attenuation, both stream heads and `extra`."""
        return [Probe("GET /api/version", timed_get(self.port, "/api/version")),
                Probe("GET B's attenuation", timed_get(self.port, self.attenuation_b)),
                ] + stream_head_probes(self.port) + list(extra)

    def test_requests_queued_behind_changes_of_the_project(self):
        status, running_project, _ = one_request(self.port, "GET", rig.API + "/system")
        self.assertEqual(status, 200)
        discovery_waits = self.running.log_text().count(DISCOVERY_WAIT_STARTED)
        probes = self.start_probes(self.probes())
        # Announced from the start, so that the recall's start of the device
        # network meets them however late it comes.
        newcomers = rig.Newcomers().__enter__()
        self.addCleanup(newcomers.__exit__, None, None, None)
        # The holders: changes of the discovery settings, one after the
        # other, each holding the project for its discovery wait, and then
        # the recall of the running project.
        discovery = [Sent(self.port, ("discovery", number), "POST", "/ntal/api/vell_discovery_settings",
                          DISCOVERY_SETTINGS) for number in range(1, HOLDERS + 1)]
        recall = Sent(self.port, ("recall",), "POST", rig.API + "/system", running_project)
        holders = discovery + [recall]
        holders_start = time.monotonic()
        for sent in holders:
            sent.start()
            time.sleep(SEND_GAP)

        # Changes of the layer's settings, each followed by downloads and a
        # list of the other face, one at a time in this order.
        order = []
        for mark in range(1, 5):
            order.append(Sent(self.port, ("settings", mark), "PUT",
                              rig.API + "/components/NTAdaptationLayer/settings", (ZONES % mark).encode()))
            order += [Sent(self.port, ("download", mark), "GET", rig.API + "/system") for _ in range(2 + mark // 3)]
            order.append(Sent(self.port, ("list", mark), "GET", "/ntal/frames"))
        self.assertEqual(sorted(sent.kind[0] for sent in order).count("download"), 10)
        for sent in order:
            sent.start()
            time.sleep(SEND_GAP)
        # A change whose client goes while it waits still runs in its turn.
        gone_zones = ZONES % 5
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as gone:
            gone.sendall(b"PUT %s/components/NTAdaptationLayer/settings HTTP/1.1\r\nHost: x\r\n"
                         b"Content-Length: %d\r\n\r\n%s" % (rig.API.encode(), len(gone_zones), gone_zones.encode()))
            time.sleep(SEND_GAP)
        queued = len(order) + 1
        # The probes' window: the discovery holders with all that queued
        # behind them. The recall after them takes the devices down and makes
        # them again (a probe about B may find none meanwhile), so the window
        # ends a probe's bound and the answers' skew before the last of them
        # was answered: a probe begun by then and answered within its bound
        # was answered before the recall began.
        discovery[-1].join(HOLDERS * DISCOVERY_WAIT + 60)
        self.assertIsNotNone(discovery[-1].answer, "the holders never ran")
        self.check_probes(probes, holders_start, discovery[-1].answered - ANSWERED_WITHIN - ANSWER_SKEW)
        # The recall runs (its start of the device network waits), and goes on
        # while the newcomers come.
        self.assertGreater(self.running.wait_log_count(DISCOVERY_WAIT_STARTED, discovery_waits + 1, timeout=60),
                           discovery_waits, "the recall never started the device network")
        flood_start = time.monotonic()
        # More lists than the server keeps: the ones beyond the bound are
        # refused at once, while the recall still runs.
        flood = [Sent(self.port, ("flood", number), "GET", "/ntal/frames") for number in range(300)]
        for sent in flood:
            sent.send()
        accepted = QUEUE_LIMIT - queued
        deadline = time.monotonic() + 30
        while sum(sent.answered is not None for sent in flood) < len(flood) - accepted and \
                time.monotonic() < deadline:
            time.sleep(0.05)
        refused = [sent for sent in flood if sent.answered is not None]
        # Each refusal is answered as its list arrives: none came once the
        # recall had ended and the queue had emptied.
        last_refusal = max((sent.answered for sent in refused), default=flood_start)
        if recall.answered is not None and recall.answered <= last_refusal:
            self.fail("the last holder ended before the queue was full (the newcomers it heard at most %.3f s "
                      "apart, their fake %s)" % (max(newcomer_gaps(self.running.log_text(), discovery_waits + 1),
                                                     default=0), "running" if newcomers.alive() else "ended"))
        # Now the recall may end.
        self.assertTrue(newcomers.alive())
        newcomers.__exit__(None, None, None)
        released = time.monotonic()
        print("flood: %d of %d refused, the slowest in %.3f s" %
              (len(refused), len(flood), max((sent.answered - sent.sent for sent in refused), default=0)),
              file=sys.stderr)
        self.assertEqual(len(refused), len(flood) - accepted)
        for sent in refused:
            status, body, headers = sent.answer
            self.assertEqual(status, 503, body)
            self.assertEqual(body, BUSY_TEXT)
            self.assertEqual(headers.get("Retry-After"), "5")
            self.assertLess(sent.answered - sent.sent, ANSWERED_WITHIN)

        # The holders ran one at a time in the order sent, each change of
        # the discovery settings for its discovery wait, and the recall
        # until the newcomers stopped.
        for sent in holders:
            sent.join(60)
            self.assertIsNotNone(sent.answer, sent.kind)
        print("holders answered (s after the first was sent): " +
              ", ".join("%.2f" % (sent.answered - holders_start) for sent in holders), file=sys.stderr)
        for sent in discovery:
            self.assertEqual(sent.answer[:2], (200, b"{}"), sent.kind)
        self.assertEqual(recall.answer[:2], (200, b""))
        for earlier, later in zip(discovery, discovery[1:]):
            self.assertGreaterEqual(later.answered - earlier.answered, DISCOVERY_WAIT - ANSWER_SKEW)
        self.assertGreater(recall.answered, released)
        gaps = newcomer_gaps(self.running.log_text(), discovery_waits + 1)
        print("the recall's discovery wait heard %d newcomer frames, at most %.3f s apart" %
              (len(gaps) + 1, max(gaps, default=0)), file=sys.stderr)
        for sent in order + flood:
            sent.join(120)
            self.assertFalse(sent.is_alive(), sent.kind)
        for sent in [sent for sent in flood if sent not in refused] + order:
            with self.subTest(kind=sent.kind):
                self.assertEqual(sent.answer[0], 200, sent.answer[1][:300])
                # Nothing ran while the holders held the project.
                self.assertGreaterEqual(sent.answered, recall.answered - ANSWER_SKEW)
        # Each download holds the settings of the change sent before it, and
        # the change of the client that went came last.
        for sent in order:
            if sent.kind[0] == "download":
                self.assertEqual(self.stored_zone(sent.answer[1]), sent.kind[1])
            elif sent.kind[0] == "list":
                self.assertEqual(len(json.loads(sent.answer[1])), 2)
        status, package, _ = one_request(self.port, "GET", rig.API + "/system")
        self.assertEqual(status, 200)
        self.assertEqual(self.stored_zone(package), 5)
        self.assertIsNone(self.running.server.process.poll())

    @staticmethod
    def stored_zone(package):
        """The zone ID in the layer's configuration of a stored package."""
        namespace = {"p": "http://schemas.tolvo.com/project/package"}
        for component in ElementTree.fromstring(package).iterfind(".//p:Component", namespace):
            if component.get("name") == "NTAdaptationLayer":
                settings = component.find("p:Settings", namespace).text
                configuration = json.loads(base64.b64decode(settings))["configuration"]
                return int(re.search(r"<id>(\d+)</id>", configuration).group(1))
        raise AssertionError("no layer in the package")

    def test_clients_of_every_kind_about_a_lossy_amplifier(self):
        subscription = self.attenuation_a + "/subscriptions"
        kinds = [
            ("GET A's attenuation", lambda n: ("GET", self.attenuation_a, None)),
            ("GET A's objects", lambda n: ("GET", self.running.device_path(self.a) + "/objects", None)),
            ("PUT A's attenuation", lambda n: ("PUT", self.attenuation_a, json.dumps({"Gain": -(n % 20) / 2}))),
            ("subscribe to A's attenuation", lambda n: ("POST" if n % 2 else "DELETE", subscription,
                                                        '{"DefLevel":1,"EventIndex":1}' if n % 2 else None)),
            ("manage A", lambda n: ("POST", rig.API + "/system/devices",
                                    json.dumps({"id": rig.device_id(self.a.frame_id)}))),
            ("download", lambda n: ("GET", rig.API + "/system", None)),
            ("GET A's frame", lambda n: ("GET", "/ntal/frames/%s" % self.frame_a, None)),
            ("GET A's channel", lambda n: ("GET", "/ntal/channels/%s" % self.channel_a, None)),
            ("PUT A's channel", lambda n: ("PUT", "/ntal/channels/%s" % self.channel_a,
                                           json.dumps({"attenuation": -(n % 20) / 4}))),
        ]
        clients = [Client(self.port, name, step) for name, step in kinds for _ in range(CLIENTS_PER_KIND)]
        probes = self.start_probes(self.probes([Probe("GET /ntal/frames", timed_get(self.port, "/ntal/frames"))]))
        for client in clients:
            client.start()
            time.sleep(CLIENT_GAP)
        with self.a.lock:
            self.a.rules.insert(0, {"answer_share": LOSSY_SHARE})
        since = time.monotonic()
        steps = 0
        while time.monotonic() - since < LOSSY_SECONDS:
            steps = steps % 40 + 1
            self.running.amp.set_values(self.a, ATTENUATION_RECORD, 0, value=steps)
            self.running.amp.send_broadcast(self.a, STATUS_BROADCAST, device_status=1,
                                            channel_flags=[0, 0, 0, steps % 2])
            time.sleep(0.25)
        lossy_end = time.monotonic()
        with self.a.lock:
            self.a.rules.pop(0)
        self.check_probes(probes, since, lossy_end)
        for client in clients:
            client.stopped.set()
        for client in clients:
            client.join(120)
        self.assertGreater(len(self.running.requests(self.a, since=since)), 10)
        for client in clients:
            with self.subTest(client=client.name):
                self.assertFalse(client.is_alive(), "its last request was never answered")
                self.assertTrue(client.answers)
                failures = [answer for answer in client.answers if answer[0] != 200]
                self.assertEqual(failures, [])
        self.assertIsNone(self.running.server.process.poll())


class AmplifierStormTest(ProbedTest):
    """A storm of amplifiers that answer only a share of their requests (or
    none) while they report changes every CHANGE_GAP, two clients about each
    (one per face), beside one healthy amplifier."""

    def test_lossy_storm(self):
        self.run_storm(STORMS["lossy"])

    def test_silent_storm(self):
        self.run_storm(STORMS["silent"])

    def test_mixed_storm(self):
        self.run_storm(STORMS["mixed"])

    def run_storm(self, storm):
        shares = [group.share for group in storm.groups for _ in range(group.amplifiers)]
        running, frames = framed_rig(self, 1 + len(shares))
        port, pid = running.server.port, running.server.process.pid
        healthy, stormy = running.frames[0], running.frames[1:]
        attenuation = {fake.frame_id: running.object_path(fake, ATTENUATION) for fake in running.frames}
        channels = {fake.frame_id: [each["id"] for each in
                                    running.get_json("/ntal/frames/%s/channels" % ntal_frame(frames, fake))]
                    for fake in running.frames}
        healthy_frame, healthy_channel = ntal_frame(frames, healthy), channels[healthy.frame_id][0]
        healthy_target = "/ntal/channels/%s" % healthy_channel

        def reads(target):
            return lambda n: ("GET", target, None)
        clients = []
        for number, fake in enumerate(stormy, 1):
            clients.append(Client(port, "GET attenuation of amplifier %d" % number,
                                  reads(attenuation[fake.frame_id]), stream=False))
            clients += [Client(port, "GET channel %d of amplifier %d" % (index, number),
                               reads("/ntal/channels/%s" % channel), stream=False)
                        for index, channel in enumerate(channels[fake.frame_id][:storm.channel_readers], 1)]
        probes = [
            Probe("GET /api/version", timed_get(port, "/api/version")),
            Probe("GET healthy attenuation", timed_get(port, attenuation[healthy.frame_id])),
            Probe("GET healthy channel", timed_get(port, healthy_target)),
            Probe("PUT healthy attenuation", timed_request(port, "PUT", attenuation[healthy.frame_id],
                                                           lambda n: json.dumps({"Gain": -(n % 20) / 2}))),
            Probe("PUT healthy channel", timed_request(port, "PUT", healthy_target,
                                                       lambda n: json.dumps({"attenuation": -(n % 20) / 4}))),
            Probe("GET /ntal/frames", timed_get(port, "/ntal/frames")),
        ] + stream_head_probes(port)
        jobs = []
        if storm.jobs:
            # A mute of the healthy channel (muted, then not, in turn) and a
            # refresh, one after the other.
            def job(n):
                if n % 2 == 0:
                    return {"method": "refresh"}
                return {"method": "set_mute", "frame_id": int(healthy_frame), "channel_id": int(healthy_channel),
                        "mute": (n // 2 + 1) % 2}
            # Jobs within their bound start at least every JOB_GAP +
            # ANSWERED_WITHIN.
            job_probe = Probe("jobs", timed_job(port, job, jobs), gap=JOB_GAP,
                              least=int((storm.quiet + storm.seconds) / (JOB_GAP + ANSWERED_WITHIN)) - 1)
            probes.append(job_probe)

        threads_before = thread_count(pid)
        self.start_probes(probes)
        for client in clients:
            client.start()
            time.sleep(CLIENT_GAP)
        for fake, share in zip(stormy, shares):
            with fake.lock:
                fake.rules.insert(0, {"answer_share": share})
        since = time.monotonic()
        threads_peak = threads_before
        steps = 0
        while time.monotonic() - since < storm.quiet + storm.seconds:
            steps = steps % 40 + 1
            for fake in stormy:
                running.amp.set_values(fake, ATTENUATION_RECORD, 0, value=steps)
                running.amp.send_broadcast(fake, STATUS_BROADCAST, device_status=1,
                                           channel_flags=[0, 0, 0, steps % 2])
            threads_peak = max(threads_peak, thread_count(pid))
            time.sleep(CHANGE_GAP)
        storm_end = time.monotonic()
        for fake in stormy:
            with fake.lock:
                fake.rules.pop(0)
        print("server threads: %d before the storm, %d at its peak" % (threads_before, threads_peak),
              file=sys.stderr)
        self.check_probes(probes, since, storm_end)
        if jobs:
            print("jobs (started s into the storm: took s): " +
                  ", ".join("%.1f: %s" % (begun - since, "%.3f" % seconds if seconds is not None else "failed")
                            for begun, seconds in job_probe.samples), file=sys.stderr)
        for client in clients:
            client.stopped.set()
        deadline = time.monotonic() + CLIENTS_END_WITHIN
        for client in clients:
            client.join(max(0.0, deadline - time.monotonic()))
        # The server kept asking each amplifier after the quiet start: the
        # storm held their devices.
        for fake in stormy:
            self.assertGreater(len(running.requests(fake, since=since + storm.quiet)), 10)
        # The jobs' answers said each was done (the probe's check); each
        # mute reached the healthy amplifier, and the last one stayed.
        mutes = [(body, start) for body, start in jobs if body["method"] == "set_mute"]
        for body, start in mutes:
            with self.subTest(job=body):
                self.assertTrue(running.wait_requests(healthy, MUTE_WRITE, since=start, channel=0))
        if mutes:
            self.assertEqual(running.get_json(healthy_target)["mute"], bool(mutes[-1][0]["mute"]))
        for client in clients:
            with self.subTest(client=client.name):
                self.assertFalse(client.is_alive(), "its last request was never answered")
                print("%-34s %4d answers, statuses %s, slowest %.1f s" %
                      (client.name, len(client.answers), sorted({answer[0] for answer in client.answers}),
                       max((answer[2] for answer in client.answers), default=0)), file=sys.stderr)
                self.assertTrue(client.answers)
                self.assertEqual([answer for answer in client.answers if answer[0] != 200], [])
        # Some reader waited for a stormy amplifier's device longer than a
        # probe may: the storm held devices.
        self.assertGreater(max(answer[2] for client in clients for answer in client.answers), ANSWERED_WITHIN)
        self.assertLessEqual(threads_peak, threads_before + len(running.frames) + SPARE_THREADS)
        self.assertIsNone(running.server.process.poll())


class Client(threading.Thread):
    """One client of one kind: its request (`step(n)` gives method, target
    and body of the n-th) again and again on a keep-alive connection, with an
    event stream of its own for subscriptions unless `stream` is false; each
    answer noted as (status, the body's head, seconds)."""

    def __init__(self, port, name, step, stream=True):
        super().__init__(daemon=True)
        self.port = port
        self.name = name
        self.step = step
        self.with_stream = stream
        self.answers = []
        self.stopped = threading.Event()

    def run(self):
        stream = None
        headers = {}
        if self.with_stream:
            stream = socket.create_connection(("127.0.0.1", self.port), timeout=60)
            stream.sendall(b"GET /api/v1/sse HTTP/1.1\r\nHost: x\r\n\r\n")
            head = b""
            while b"\r\n\r\n" not in head:
                head += stream.recv(65536)
            headers = {"X-Tolvo-Event-Connection-ID":
                       re.search(rb"\r\nX-Tolvo-Event-Connection-ID: ([0-9a-f-]+)", head).group(1).decode()}
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
        number = 0
        try:
            while not self.stopped.is_set():
                number += 1
                method, target, body = self.step(number)
                start = time.monotonic()
                try:
                    connection.request(method, target, body=body, headers=headers)
                    response = connection.getresponse()
                    self.answers.append((response.status, response.read()[:200], time.monotonic() - start))
                except (OSError, http.client.HTTPException) as error:
                    self.answers.append((None, repr(error), time.monotonic() - start))
                    connection.close()
                    connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
                self.stopped.wait(CLIENT_GAP)
        finally:
            connection.close()
            if stream is not None:
                stream.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
