#!/usr/bin/env python3
"""Changes of the project from both faces at once, through the real server
with the adaptation layer (the device tree rig: "vell" on 127.0.0.1, fake
amplifiers on 127.0.0.2 and 127.0.0.3, both made frames by a refresh job),
with an event stream of each face held open and lists read throughout:

- discovery changes of the "/ntal" face (the extension's network replaced
  under the device layer's update lock) alternating with recalls and resets
  of both faces (the project replaced under its initialization lock);
- network changes through the extension's settings on the generic face
  every 0 to 1 s.

For a bounded time (STORM_SECONDS, longer through TOLVO_STORM_SECONDS for a
manual run); every request is answered, none after a minute. Afterwards, the
network selected again: every amplifier is listed once and in sync on the
generic face, its frame is listed once and online on "/ntal", no list
answers an error, a write to one of its channels reaches the amplifier, and
the server stops cleanly. Run only in a private network namespace (the test
runner makes one)."""

import http.client
import json
import os
import random
import socket
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "VellExtension", "Device"))
import devicetree_rig as rig  # noqa: E402
from generic_face_test import open_stream, stream_id  # noqa: E402
from ntal_face_test import layer_settings  # noqa: E402

PRODUCT = 21  # RUNA 66:2V
STORM_SECONDS = float(os.environ.get("TOLVO_STORM_SECONDS", "20"))
# A request waits for the changes of the project queued before it, up to one
# from each changing client, each with its discovery wait or its devices'
# start: about 10 s on an idle machine and up to 18 s seen on two busy cores.
# The bound is a guard against a request that is never answered (two locks
# taken in opposite orders), not a time the program keeps.
ANSWERED_WITHIN = 60.0
SETTLED_WITHIN = 60.0
ATTENUATION_WRITE = 335
NETWORKS = ("offline", "127.0.0.1")


class Client(threading.Thread):
    """One client: `step` (which returns (method, target, body) or None to
    skip a turn) again and again, each on a connection of its own, `pause()`
    seconds apart; every request noted as (seconds, status or the error)."""

    def __init__(self, port, name, step, pause=lambda: 0.05):
        super().__init__(daemon=True)
        self.port = port
        self.name = name
        self.step = step
        self.pause = pause
        self.samples = []
        self.stopped = threading.Event()

    def run(self):
        while not self.stopped.is_set():
            request = self.step()
            if request is not None:
                method, target, body = request
                start = time.monotonic()
                connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=ANSWERED_WITHIN + 5)
                try:
                    connection.request(method, target, body=body)
                    response = connection.getresponse()
                    response.read()
                    outcome = response.status
                except (OSError, http.client.HTTPException) as error:
                    outcome = repr(error)
                finally:
                    connection.close()
                self.samples.append((time.monotonic() - start, outcome))
            self.stopped.wait(self.pause())


class HeldStream(threading.Thread):
    """An event stream kept open and read to its end."""

    def __init__(self, sock):
        super().__init__(daemon=True)
        self.sock = sock
        self.sock.settimeout(0.5)
        self.stopped = threading.Event()
        self.ended = False

    def run(self):
        while not self.stopped.is_set():
            try:
                if not self.sock.recv(65536):
                    self.ended = True
                    return
            except socket.timeout:
                continue
            except OSError:
                self.ended = True
                return


class ProjectChangeStormTest(unittest.TestCase):
    def setUp(self):
        self.running = rig.Rig([PRODUCT, PRODUCT],
                               components=[("NTAdaptationLayer", json.loads(layer_settings()))]).__enter__()
        self.addCleanup(self.running.__exit__, None, None, None)
        self.assertEqual(self.running.wait_online(timeout=60), [])
        self.running.refresh_until_framed()
        self.port = self.running.server.port
        self.streams = self.hold_streams()

    # --- helpers --------------------------------------------------------------
    def face_json(self, method, target, body=None):
        status, data = self.running.request(method, "/ntal/" + target, body)
        self.assertEqual(status, 200, "%s %s: %r" % (method, target, data[:300]))
        return json.loads(data) if data else None

    def hold_streams(self):
        """An event stream of each face, the generic one subscribed to the
        device manager's events."""
        generic, head, _ = open_stream(self.running.server)
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        connection.request("POST", rig.API + "/devices/subscriptions", body="",
                           headers={"X-Tolvo-Event-Connection-ID": stream_id(head)})
        self.assertEqual(connection.getresponse().status, 200)
        connection.close()
        ntal, _, _ = open_stream(self.running.server, b"/ntal/sse", b"\n\n")
        streams = [HeldStream(generic), HeldStream(ntal)]
        for stream in streams:
            stream.start()
        return streams

    def readers(self):
        devices = [rig.device_id(frame.frame_id) for frame in self.running.frames]
        return [
            Client(self.port, "GET /ntal/frames", lambda: ("GET", "/ntal/frames", None)),
            Client(self.port, "GET /ntal/channels", lambda: ("GET", "/ntal/channels", None)),
            Client(self.port, "GET /api/v1/devices", lambda: ("GET", rig.API + "/devices", None)),
            Client(self.port, "GET objects",
                   lambda: ("GET", "%s/devices/%s/objects" % (rig.API, random.choice(devices)), None)),
        ]

    def storm(self, clients):
        for client in clients:
            client.start()
        try:
            time.sleep(STORM_SECONDS)
        finally:
            for client in clients:
                client.stopped.set()
            for client in clients:
                client.join(ANSWERED_WITHIN * 2)
        for client in clients:
            with self.subTest(client=client.name):
                self.assertFalse(client.is_alive(), "still waiting for an answer")
                self.assertTrue(client.samples, "never answered")
                slowest = max(seconds for seconds, _ in client.samples)
                self.assertLess(slowest, ANSWERED_WITHIN)
                failures = [outcome for _, outcome in client.samples if not isinstance(outcome, int)]
                self.assertEqual(failures, [])

    def check_settled(self):
        """Every amplifier once, in sync and framed, in three looks 0.5 s
        apart (a network just replaced may still show the states of the one
        before for a moment); then a write reaches each."""
        wanted = sorted(rig.device_id(frame.frame_id) for frame in self.running.frames)
        frame_texts = sorted(rig.frame_text(frame.frame_id) for frame in self.running.frames)
        deadline = time.monotonic() + SETTLED_WITHIN
        looks = 0
        while True:
            devices = self.running.get_json(rig.API + "/devices")
            in_sync = sorted(device["UUID"] for device in devices if device["State"] == "insync")
            frames_status, frames = self.running.request("GET", "/ntal/frames")
            channels_status, _ = self.running.request("GET", "/ntal/channels")
            frames = json.loads(frames) if frames_status == 200 else []
            online = sorted(frame["device_id"] for frame in frames
                            if frame.get("mon_network_status") == "online" and frame.get("synced"))
            settled = (sorted(device["UUID"] for device in devices) == wanted and in_sync == wanted and
                       frames_status == 200 and channels_status == 200 and online == frame_texts and
                       len(frames) == len(frame_texts))
            looks = looks + 1 if settled else 0
            if looks == 3:
                break
            if time.monotonic() > deadline:
                self.fail("not settled: devices %r, frames %d %r, channels %d" %
                          (devices, frames_status, frames, channels_status))
            time.sleep(0.5)
        for frame, document in zip(self.running.frames,
                                   sorted(frames, key=lambda document: document["device_id"])):
            with self.subTest(frame=document["device_id"]):
                channel = self.face_json("GET", "frames/%s/channels" % document["id"])[1]
                since = time.monotonic()
                self.face_json("PUT", "channels/%s" % channel["id"], {"attenuation": -3.0})
                written = self.running.wait_requests(frame, ATTENUATION_WRITE, since=since, channel=1)
                self.assertTrue(written, "no write reached the amplifier; the log's end:\n" +
                                "\n".join(self.running.log_text().splitlines()[-60:]))

    def stop_cleanly(self):
        for stream in self.streams:
            stream.stopped.set()
        answer, code, _ = self.running.server.stop()
        self.assertEqual((answer, code), (b"", 0))

    # --- the storms -----------------------------------------------------------
    def test_discovery_changes_beside_recalls_and_resets_of_both_faces(self):
        generic_package = self.running.request("GET", rig.API + "/system")[1]
        ntal_package = self.running.request("GET", "/ntal/api/system")[1]
        networks = iter(lambda: random.choice(NETWORKS), None)
        self.storm(self.readers() + [
            Client(self.port, "discovery settings",
                   lambda: ("POST", "/ntal/api/vell_discovery_settings",
                            json.dumps({"selected_ip": next(networks)})), random.random),
            Client(self.port, "generic recall", lambda: ("POST", rig.API + "/system", generic_package),
                   random.random),
            Client(self.port, "generic recall", lambda: ("POST", rig.API + "/system", generic_package),
                   random.random),
            Client(self.port, "ntal recall", lambda: ("POST", "/ntal/api/system", ntal_package), random.random),
            Client(self.port, "resets",
                   lambda: random.choice([("DELETE", rig.API + "/system", None),
                                          ("DELETE", "/ntal/api/system", None)]), lambda: 1 + random.random()),
        ])
        # The network selected again, and the stored project once more (a
        # reset goes back to the project the server started with, which has
        # no frames; a recall keeps the running network): then the frames are
        # back.
        self.assertEqual(self.running.request("POST", "/ntal/api/vell_discovery_settings",
                                              b'{"selected_ip":"127.0.0.1"}')[0], 200)
        self.assertEqual(self.running.request("POST", rig.API + "/system", generic_package)[0], 200)
        self.check_settled()
        self.stop_cleanly()

    def test_network_changes_through_the_extensions_settings(self):
        def change():
            settings = {"network": random.choice(NETWORKS), "vell_feature_set": "full"}
            return "PUT", rig.API + "/components/vell/settings", json.dumps(settings)
        self.storm(self.readers() + [Client(self.port, "network changes", change, random.random)])
        settings = json.dumps({"network": "127.0.0.1", "vell_feature_set": "full"})
        self.assertEqual(self.running.request("PUT", rig.API + "/components/vell/settings", settings)[0], 200)
        self.check_settled()
        self.stop_cleanly()


if __name__ == "__main__":
    unittest.main()
