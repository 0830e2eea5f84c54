#!/usr/bin/env python3
"""The front end's face end to end: TolvoBackendService started by the device
tree rig from a template with "vell" on the device network (127.0.0.1) and
the adaptation layer, beside two fake amplifiers of different models on
127.0.0.2 and 127.0.0.3, and one event stream of the "ntal" face recording
everything it sends. The steps build on each other and run in order: a
refresh makes the frames; writes reach the fakes and come back as events;
the configuration, the project's store and recall, synchronisation, the
frame jobs, offline frames, an older project posted as "legacy", and the
server's stop. Run only in a private network namespace (the test runner
makes one)."""

import json
import os
import socket
import struct
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "VellExtension", "Device"))
import devicetree_rig as rig  # noqa: E402
from generic_face_test import open_stream  # noqa: E402
from ntal_face_test import GREETING, layer_settings  # noqa: E402

# Two models that differ in what they have: bridging, the current limiter.
PRODUCTS = [20, 25]  # JORVA 9N22, RUNA 7:2V
MUTE_WRITE = 337
LABEL_WRITE = 873
STATUS_BROADCAST = 165
POWERED = 0x0001
POWER_WRITE = 254
RESET_WRITE = 121
SWEEP_START = 376
# The fakes' measurements: running long enough for the server's polls to
# see them run, then done, the sweep with its data.
JOBS = {"sweep": [{"after": 0.05, "status": 2}, {"after": 1.0, "status": 0, "result": 0, "data": True}],
        "calibration": [{"after": 0.05, "status": 2}, {"after": 1.0, "status": 0, "result": 0}]}
CSV_FIELDS = 17
NAME_WRITE = 112
# An older project of the front end's previous product: one frame whose
# frame ID is the first fake's, with its channel labels and one sweep.
OLDER_LABELS = ["Kick", "Snare", "Bass", "Keys"]
OLDER_PROJECT = (
    "<configuration><frames><frame><frame_type>nesk</frame_type><device_id>%s</device_id>"
    "<model>11</model><model_name>JORVA 9N22</model_name><name>Old rack</name><channels>41 42 43 44</channels>"
    "</frame></frames><channels>%s</channels>"
    "<settings><setting><project>Old show</project></setting></settings>"
    "<impedance_sweeps><impedance_sweep><channel_id>41</channel_id><timestamp>2019-05-14T10:22:33</timestamp>"
    "<dc_resistance>6.5</dc_resistance><reals>7 7.5</reals><imags>0.5 1</imags></impedance_sweep>"
    "</impedance_sweeps></configuration>")


class EventRecorder:
    """The raw bytes of one "ntal" event stream, read on a thread of its own
    from the greeting on."""

    def __init__(self, server):
        self.sock, _, greeting = open_stream(server, b"/ntal/sse", GREETING)
        assert greeting.endswith(GREETING), greeting
        # A quiet stream is no closed one: the reader waits for as long as it
        # takes (close() ends it), and each wait below has its own limit.
        self.sock.settimeout(None)
        self.data = b""
        self.closed = False
        self.changed = threading.Condition()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while True:
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                chunk = b""
            with self.changed:
                if not chunk:
                    self.closed = True
                    self.changed.notify_all()
                    return
                self.data += chunk
                self.changed.notify_all()

    def mark(self):
        with self.changed:
            return len(self.data)

    def wait(self, needle, since=0, timeout=20):
        """The bytes from `since` up to the end of the first event holding
        `needle`; fails when it does not arrive in time."""
        with self.changed:
            found = self.changed.wait_for(lambda: needle in self.data[since:], timeout=timeout)
            data = self.data[since:]
        if not found:
            raise AssertionError("no %r on the stream (closed: %s); got %r" % (needle, self.closed, data[-2000:]))
        end = data.index(b"\n\n", data.index(needle)) + 2
        return data[:end]

    def events(self, since=0):
        with self.changed:
            data = self.data[since:]
        return [chunk[len("event:\ndata:"):] for chunk in data.decode().split("\n\n") if chunk.startswith("event:")]

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self.thread.join(5)


class FrontEndAgainstFakeAmplifiersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        layer = json.loads(layer_settings())
        cls.rig = rig.Rig(PRODUCTS, scripts={0: {"jobs": JOBS}, 1: {"jobs": JOBS}},
                          components=[("NTAdaptationLayer", layer)]).__enter__()
        cls.stream = None
        try:
            cls.stream = EventRecorder(cls.rig.server)
        except BaseException:
            cls.rig.__exit__(None, None, None)
            raise
        cls.state = {}

    @classmethod
    def tearDownClass(cls):
        if cls.stream is not None and cls.stream.thread.is_alive():
            cls.stream.close()
        cls.rig.__exit__(None, None, None)

    # --- the face -------------------------------------------------------------
    def request(self, method, target, body=None):
        if isinstance(body, (dict, list)):
            body = json.dumps(body, separators=(",", ":"))
        return self.rig.request(method, "/ntal/" + target, body)

    def json(self, method, target, body=None):
        status, data = self.request(method, target, body)
        self.assertEqual(status, 200, "%s %s: %r" % (method, target, data[:500]))
        return json.loads(data) if data else None

    def job(self, job):
        job = dict(job, id=self.json("POST", "api/job/register", {})["id"])
        return self.json("POST", "api/job/start", job)

    def job_status(self, job, since, timeout=20):
        """The status object of the job's status event."""
        needle = b'"id":"%d","status":"' % job["id"]
        data = self.stream.wait(needle, since, timeout)
        event = data[data.rindex(b"event:", 0, data.index(needle)):]
        document = json.loads(event[len(b"event:\ndata:application/json"):].strip())
        return document["events"][0]["obj"]

    def frame_of(self, fake, timeout=30):
        """The face's frame of a fake amplifier. A frame shows its device's
        id once the device is ready, so after a recall this waits for it."""
        deadline = time.monotonic() + timeout
        while True:
            frames = [frame for frame in self.json("GET", "frames")
                      if frame["device_id"] == rig.frame_text(fake.frame_id)]
            if frames or time.monotonic() >= deadline:
                break
            time.sleep(0.1)
        self.assertEqual(len(frames), 1)
        return frames[0]

    def channels_of(self, fake):
        return self.json("GET", "frames/%s/channels" % self.frame_of(fake)["id"])

    # --- the steps ------------------------------------------------------------
    def test_1_a_refresh_makes_a_frame_of_each_amplifier(self):
        self.assertEqual(self.rig.wait_online(), [])
        since = self.stream.mark()
        self.job({"method": "refresh"})
        report = self.stream.wait(b'"discovery_report"', since)
        self.assertIn(b'"discovery_report":{"added_frames":2,"error_frames":0}', report)
        frames = self.json("GET", "frames")
        self.assertEqual(sorted(frame["device_id"] for frame in frames),
                         sorted(rig.frame_text(fake.frame_id) for fake in self.rig.frames))
        for fake in self.rig.frames:
            with self.subTest(product=fake.product_type):
                channels = self.channels_of(fake)
                self.assertEqual(len(channels), 4)
                self.assertEqual(self.json("GET", "channels/%s" % channels[0]["id"]), channels[0])

    def test_2_a_mute_reaches_the_amplifier_and_comes_back_as_events(self):
        fake = self.rig.frames[0]
        channel = self.channels_of(fake)[1]
        self.assertFalse(channel["mute"])
        # Stored first: the refresh left the project dirty, and only a
        # project that turns dirty is told so.
        since = self.stream.mark()
        self.assertEqual(self.request("GET", "api/system")[0], 200)
        self.stream.wait(b"project_up_to_date", since)
        since, sent_since = self.stream.mark(), time.monotonic()
        answer = self.json("PUT", "channels/%s" % channel["id"], {"mute": True})
        self.assertTrue(answer["mute"])
        sent = self.rig.wait_requests(fake, MUTE_WRITE, since=sent_since, channel=1)
        self.assertTrue(sent, "the mute never reached the amplifier")
        self.assertEqual(sent[0][2][28:36], bytes.fromhex("0100000001000000"))
        data = self.stream.wait(b"project_dirty", since)
        mute_event = data.index(b'"mute"')
        self.assertLess(mute_event, data.index(b"project_dirty"))

        # A status broadcast: the frame's monitoring shows it.
        since = self.stream.mark()
        self.rig.amp.send_broadcast(fake, STATUS_BROADCAST, device_status=POWERED)
        self.assertIn(b'"mon_', self.stream.wait(b'"mon_', since))

    def test_3_the_configuration_changes_and_a_ui_state(self):
        since = self.stream.mark()
        created = self.json("POST", "zones", {"name": "Main"})
        zone = created["id"]
        self.assertEqual(self.json("PUT", "zones/%s" % zone, {"name": "Front"})["name"], "Front")
        self.assertEqual(self.json("GET", "zones/%s" % zone)["name"], "Front")
        self.assertEqual(self.request("DELETE", "zones/%s" % zone), (200, b"{}"))
        self.assertEqual(self.request("GET", "zones/%s" % zone)[0], 404)
        state = self.json("POST", "ui_states", {"panel": "left"})["id"]
        since = self.stream.mark()
        stored = self.json("PUT", "ui_states/%s" % state, {"panel": "right"})
        event = self.stream.wait(b'"ui_states"', since)
        self.assertIn(json.dumps({"events": [{"obj": stored, "path": {"id": str(state), "type": "ui_states"}}]},
                                 separators=(",", ":")).encode(), event)

    def wait_synced(self, synced, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            answer = self.json("GET", "api/all_frames_are_synced")["all_frames_are_synced"]
            if answer == synced or time.monotonic() >= deadline:
                return answer
            time.sleep(0.2)

    def wait_frame(self, frame_id, predicate, timeout=10):
        """The frame's document once predicate(document) holds; the last one
        otherwise."""
        deadline = time.monotonic() + timeout
        while True:
            frame = self.json("GET", "frames/%s" % frame_id)
            if predicate(frame) or time.monotonic() >= deadline:
                return frame
            time.sleep(0.1)

    def label_written(self, fake, channel, since):
        """The last label text the fake received for the channel after
        `since`, waiting for one."""
        sent = self.rig.wait_requests(fake, LABEL_WRITE, since=since, channel=channel)
        self.assertTrue(sent, "no label reached the amplifier")
        return sent[-1][2][32:-4].split(b"\0")[0].decode()

    def test_4_a_stored_project_recalled_over_a_renamed_channel(self):
        fake = self.rig.frames[1]
        status, package = self.request("GET", "api/system")
        self.assertEqual(status, 200, package[:300])
        self.assertTrue(package.startswith(b"<?xml"), package[:100])
        self.assertEqual(self.json("GET", "api/project_status"), {"project_dirty": False})
        old_name = self.channels_of(fake)[0]["name"]
        self.state.update(old_name=old_name)

        sent_since = time.monotonic()
        channel = self.channels_of(fake)[0]
        self.assertEqual(self.json("PUT", "channels/%s" % channel["id"], {"name": "Renamed"})["name"], "Renamed")
        self.assertEqual(self.label_written(fake, 0, sent_since), "Renamed")

        # The recall makes each device anew and drives the amplifier with the
        # project's instance: the project's name goes out to it at once, and
        # nothing is left out of sync.
        since, sent_since = self.stream.mark(), time.monotonic()
        self.assertEqual(self.request("POST", "api/system", package), (200, b""))
        self.stream.wait(b"project_up_to_date", since)
        self.assertEqual(self.channels_of(fake)[0]["name"], old_name)
        self.assertEqual(self.label_written(fake, 0, sent_since), old_name)
        self.assertEqual(self.rig.wait_online(), [])
        self.assertTrue(self.wait_synced(True))

    def test_5_sync_and_the_return_to_the_history_snapshot(self):
        fake = self.rig.frames[1]
        since = self.stream.mark()
        job = self.job({"method": "sync", "status": "start"})["id"]
        # Project and amplifiers agree: no rows.
        self.assertIn(b'{"obj":{"id":"%d","status":"done"}' % job, self.stream.wait(b'"status":"done"', since))

        sent_since = time.monotonic()
        self.json("PUT", "channels/%s" % self.channels_of(fake)[0]["id"], {"name": "Changed"})
        self.assertEqual(self.label_written(fake, 0, sent_since), "Changed")
        since = self.stream.mark()
        job = self.job({"method": "sync", "status": "udic"})["id"]
        self.assertIn(b'{"obj":{"id":"%d","status":"done"}' % job, self.stream.wait(b'"status":"done"', since))
        self.assertTrue(self.wait_synced(True))
        self.assertEqual(self.json("GET", "api/project_status"), {"project_dirty": True})

        # Back to the history snapshot: the project of the first recall, the
        # start-up template, which has no devices. The amplifiers are
        # discovered, not managed, until a refresh takes them again.
        since = self.stream.mark()
        self.assertEqual(self.request("DELETE", "api/system"), (200, b"{}"))
        self.stream.wait(b"project_up_to_date", since)
        self.assertEqual(self.json("GET", "frames"), [])
        self.assertEqual(self.json("GET", "api/project_status"), {"project_dirty": False})
        self.assertEqual(self.rig.wait_online(), [])
        since = self.stream.mark()
        self.job({"method": "refresh"})
        self.assertIn(b'"discovery_report":{"added_frames":2,"error_frames":0}',
                      self.stream.wait(b'"discovery_report"', since))
        self.assertEqual(self.channels_of(fake)[0]["name"], "Changed")

    def test_6_frame_jobs_and_a_sweep(self):
        fake = self.rig.frames[0]
        frame = self.frame_of(fake)
        frame_id = int(frame["id"])
        channel = self.channels_of(fake)[2]

        cases = [
            ({"method": "set_power_status", "power_status": 0}, POWER_WRITE, None),
            ({"method": "set_mute", "channel_id": int(channel["id"]), "mute": 1}, MUTE_WRITE, 2),
            ({"method": "factory_reset"}, RESET_WRITE, None),
        ]
        for job, command, channel_index in cases:
            with self.subTest(method=job["method"]):
                since, sent_since = self.stream.mark(), time.monotonic()
                job = self.job(dict(job, frame_id=frame_id))
                self.assertEqual(self.job_status(job, since)["status"], "done")
                self.assertTrue(self.rig.wait_requests(fake, command, since=sent_since, channel=channel_index))
        self.assertTrue(self.json("GET", "channels/%s" % channel["id"])["mute"])

        since, sent_since = self.stream.mark(), time.monotonic()
        job = self.job({"method": "calibrate", "frame_id": frame_id, "channel_id": int(channel["id"]),
                        "calibration_type": "sweep"})
        self.assertTrue(self.rig.wait_requests(fake, SWEEP_START, since=sent_since))
        self.assertEqual(self.job_status(job, since, timeout=30)["status"], "done")
        sweeps = self.json("GET", "impedances/%s/all" % channel["id"])
        self.assertEqual(len(sweeps), 1)
        self.assertEqual(sweeps[0]["frequencies"][:2], [0, 21])
        self.assertEqual(self.json("GET", "impedances/%s" % channel["id"]), sweeps[0]["resistances"])

        status, report = self.request("GET", "api/export_impedance_sweeps")
        self.assertEqual(status, 200)
        rows = report.decode().splitlines()
        self.assertEqual(len(rows), 3, rows[:3])
        self.assertEqual(len(rows[2].split('","')), CSV_FIELDS)


    def test_7_an_offline_frame_associated_with_an_amplifier_and_dissociated(self):
        fake = self.rig.frames[0]
        offline = self.json("POST", "frames", {"model": 11, "model_name": "JORVA 9N22", "name": "Spare",
                                               "__origin__": "esp"})
        self.assertEqual((offline["name"], offline["device_id"]), ("Spare", ""))
        # Its virtual device has its state after its first update.
        self.assertEqual(self.wait_frame(offline["id"], lambda frame: frame["mon_network_status"] == "offline")
                         ["mon_network_status"], "offline")
        self.assertEqual(len(self.json("GET", "frames")), 3)
        discovered = self.frame_of(fake)
        self.assertEqual(discovered["__origin__"], "discovery")

        # A partner that was not discovered fails.
        since = self.stream.mark()
        job = self.job({"method": "assoc", "frame_id": int(discovered["id"]), "with": int(offline["id"])})
        self.assertEqual(self.job_status(job, since)["status"], "fail")

        since = self.stream.mark()
        job = self.job({"method": "assoc", "frame_id": int(offline["id"]), "with": int(discovered["id"])})
        self.assertEqual(self.job_status(job, since)["status"], "done")
        frames = self.json("GET", "frames")
        self.assertEqual(len(frames), 2)
        associated = self.frame_of(fake)
        self.assertEqual((associated["name"], associated["__origin__"]), ("Spare", "esp"))

        since = self.stream.mark()
        job = self.job({"method": "dissoc", "frame_id": int(associated["id"])})
        self.assertEqual(self.job_status(job, since)["status"], "done")
        frames = self.json("GET", "frames")
        self.assertEqual(len(frames), 3)
        self.assertEqual(self.frame_of(fake)["__origin__"], "discovery")
        again = [frame for frame in frames if frame["device_id"] == ""]
        self.assertEqual([(frame["name"], frame["__origin__"]) for frame in again], [("Spare", "esp")])
        self.assertEqual(self.wait_frame(again[0]["id"], lambda frame: frame["mon_network_status"] == "offline")
                         ["mon_network_status"], "offline")
        self.state["offline"] = again[0]


    def test_8_an_older_project_of_an_amplifier_reaches_it(self):
        fake = self.rig.frames[0]
        channels = "".join("<channel><id>%d</id><name>%s</name></channel>" % (41 + index, label)
                           for index, label in enumerate(OLDER_LABELS))
        older = (OLDER_PROJECT % (rig.frame_text(fake.frame_id), channels)).encode()
        since, sent_since = self.stream.mark(), time.monotonic()
        self.assertEqual(self.request("POST", "api/system?format=legacy", older), (200, b""))
        self.stream.wait(b"project_up_to_date", since)
        self.assertEqual(self.json("GET", "settings/1")["project"], "Old show")
        frame = self.frame_of(fake)
        self.assertEqual(frame["name"], "Old rack")
        self.assertEqual([channel["name"] for channel in self.channels_of(fake)], OLDER_LABELS)

        since = self.stream.mark()
        job = self.job({"method": "sync", "status": "udic"})
        self.assertEqual(self.job_status(job, since)["status"], "done")
        self.assertEqual(self.rig.wait_online([fake]), [])
        for index, label in enumerate(OLDER_LABELS):
            with self.subTest(channel=index):
                self.assertEqual(self.label_written(fake, index, sent_since), label)
        names = self.rig.wait_requests(fake, NAME_WRITE, since=sent_since)
        self.assertTrue(names, "the frame's name never reached the amplifier")
        self.assertIn(b"Old rack\0", names[-1][2])

        # The older sweep: its DC point at 0 Hz, then the table from 21 Hz.
        sweeps = self.json("GET", "impedances/41/all")
        self.assertEqual(len(sweeps), 1)
        self.assertEqual(sweeps[0]["frequencies"][:3], [0, 21, 22])
        self.assertEqual(sweeps[0]["resistances"][0], 6.5)
        status, report = self.request("GET", "api/export_impedance_sweeps")
        self.assertEqual(status, 200)
        rows = report.decode().splitlines()
        self.assertEqual(len(rows), 3, rows)
        fields = rows[2].split('","')
        self.assertEqual(len(fields), CSV_FIELDS)
        self.assertIn("Old rack", rows[2])


    def test_9_malformed_bodies_are_refused_and_the_server_stops(self):
        channel = self.channels_of(self.rig.frames[0])[0]
        cases = [
            ("PUT", "channels/%s" % channel["id"], b"{", 400),
            ("POST", "api/job/start", b"[1]", 400),
            ("POST", "api/subscribe", b'{"type":1}', 400),
            ("POST", "api/vell_discovery_settings", b'{"selected_ip":5}', 400),
            ("POST", "channels", b'{"device_id":"1"}', 400),
            ("POST", "frames", b'{"name":"no model"}', 405),
        ]
        for method, target, body, status in cases:
            with self.subTest(method=method, target=target, body=body):
                self.assertEqual(self.request(method, target, body)[0], status)
        self.assertEqual(self.json("GET", "channels/%s" % channel["id"])["id"], channel["id"])

        self.stream.close()
        answer, code, _ = self.rig.server.stop()
        self.assertEqual(code, 0, answer)
        self.assertTrue(self.rig.log_text().rstrip().endswith("--- Stop ---"), self.rig.log_text()[-300:])


if __name__ == "__main__":
    unittest.main(verbosity=2)
