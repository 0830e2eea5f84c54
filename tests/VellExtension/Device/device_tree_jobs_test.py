#!/usr/bin/env python3
"""Jobs and bridging of a whole device tree through the real server: the
impedance sweep and the load-monitoring calibration run on the fake amplifier
from a PUT of their switches, and a bridged pair hides its second channel from
the channels block and shows it again. One RUNA 66:2V frame."""

import struct
import time
import unittest

import devicetree_rig as rig

PRODUCT = 21
RUN = 1
READY = 0
JOB_ACTIVE = 2
# Long enough for the server to see the running phase on its polls.
RUNNING_SECONDS = 2.0
JOBS = {"sweep": [{"after": 0.05, "status": 2}, {"after": RUNNING_SECONDS, "status": 0, "result": 0, "data": True}],
        "calibration": [{"after": 0.05, "status": 2}, {"after": RUNNING_SECONDS, "status": 0, "result": 0}]}
SWEEP_POINTS = 149
CALIBRATION_CHANNEL = 2
CALIBRATION_START = 7
CALIBRATION_TIME_OFFSET = 96
HIDDEN_CHANNEL = 3
BRIDGED_PAIR = 1
BRIDGED_OFFSET = 32
# The network's attempts at one request, and the times the bridging is
# written for one PUT: once, and at most twice again after failed exchanges.
BRIDGING_WRITE_ATTEMPTS = 6
BRIDGING_WRITES = 3
NOT_FOUND = 404


def words(data, offset, count):
    return list(struct.unpack_from("<%di" % count, data, offset))


def poll(read, predicate, timeout=10, pause=0.05):
    """Reads until predicate(what was read) or the timeout; the last read."""
    deadline = time.monotonic() + timeout
    value = read()
    while not predicate(value) and time.monotonic() < deadline:
        time.sleep(pause)
        value = read()
    return value


class DeviceTreeJobsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rig = rig.Rig([PRODUCT], scripts={0: {"jobs": JOBS}}).__enter__()
        cls.frame = cls.rig.frames[0]
        cls.not_online = cls.rig.wait_online(timeout=60)

    @classmethod
    def tearDownClass(cls):
        cls.rig.__exit__(None, None, None)

    def setUp(self):
        self.assertEqual(self.not_online, [])

    def test_sweep_runs_and_brings_its_data(self):
        measurement = "Dev.Channels.0.ImpedanceSweep.Measurement"
        self.assertEqual(self.rig.get(self.frame, measurement)["Position"], READY)
        since = time.monotonic()
        status, body = self.rig.put(self.frame, measurement, {"Position": RUN})
        self.assertEqual(status, 200, body)
        starts = self.rig.wait_requests(self.frame, 376, since=since)
        self.assertTrue(starts)
        self.assertEqual((len(starts[0][2]), words(starts[0][2], 28, 1)), (36, [0]))
        during = self.rig.wait_value(self.frame, measurement, lambda value: value["Position"] == JOB_ACTIVE)
        self.assertEqual(during["Position"], JOB_ACTIVE)
        after = self.rig.wait_value(self.frame, measurement, lambda value: value["Position"] == READY, timeout=15)
        self.assertEqual(after["Position"], READY)
        data = self.rig.wait_value(self.frame, "Dev.Channels.0.ImpedanceSweep.Data",
                                   lambda value: value.get("ReadingState") == "Valid", timeout=15)
        self.assertEqual(data.get("ReadingState"), "Valid")
        self.assertEqual([len(data["Reading"][key]) for key in ("Resistances", "Phases", "Frequencies")],
                         [SWEEP_POINTS] * 3)

    def test_calibration_runs_and_stamps_its_time(self):
        prefix = "Dev.Channels.%d.Ohmwatch" % CALIBRATION_CHANNEL
        since = time.monotonic()
        status, body = self.rig.put(self.frame, prefix + ".Calibration", {"Position": RUN})
        self.assertEqual(status, 200, body)
        starts = self.rig.wait_requests(self.frame, 366, since=since)
        self.assertTrue(starts)
        command = [0, 0, 0, 0]
        command[CALIBRATION_CHANNEL] = CALIBRATION_START
        self.assertEqual((len(starts[0][2]), words(starts[0][2], 28, 4)), (48, command))
        stamped = self.rig.wait_value(self.frame, prefix + ".LastCalibrationTime",
                                      lambda value: value.get("Reading") is not None, timeout=15)
        self.assertIsNotNone(stamped.get("Reading"), stamped)
        self.assertLess(abs(stamped["Reading"] - time.time()), 5)
        writes = self.rig.wait_requests(self.frame, 375, since=since, channel=CALIBRATION_CHANNEL)
        self.assertTrue(writes)
        self.assertEqual(struct.unpack_from("<Q", writes[-1][2], CALIBRATION_TIME_OFFSET)[0], stamped["Reading"])

    def pair_rebridged_by_a_repeat(self, since):
        """Whether the fake got bridging writes of the pair after `since`, each
        carrying the bridging last written (the PUT's): further attempts of its
        write (same message id) when an answer came late, or the write made
        again (a new message id) when its exchange failed."""
        writes = self.rig.wait_requests(self.frame, 343, since=since, channel=BRIDGED_PAIR, timeout=0)
        return bool(writes) and all(words(data, BRIDGED_OFFSET, 1) == [1] for _, _, data in writes)

    def test_bridging_hides_and_shows_the_second_channel(self):
        channel = self.rig.number(self.frame, "Dev.Channels.%d" % HIDDEN_CHANNEL)
        block_path = self.rig.object_path(self.frame, "Dev.Channels")
        channel_path = "%s/objects/%d" % (self.rig.device_path(self.frame), channel)

        def members():
            return {member["ONo"] for member in self.rig.get_json(block_path)["Members"]}

        def wait_members(predicate):
            return poll(members, predicate, pause=0.1)

        def stored_bridging():
            """The pair's bridging as the amplifier itself holds it."""
            return self.frame.values(343, BRIDGED_PAIR)["bridged"]

        self.assertIn(channel, members())
        bridged_at = time.monotonic()
        self.assertEqual(self.rig.put(self.frame, "Dev.Channels.BridgedPair.2-3", {"Setting": True})[0], 200)
        self.assertNotIn(channel, wait_members(lambda numbers: channel not in numbers))
        self.assertEqual(self.rig.request("GET", channel_path)[0], NOT_FOUND)
        writes = self.rig.wait_requests(self.frame, 343, since=bridged_at, channel=BRIDGED_PAIR)
        self.assertTrue(writes, "the pair's bridging was not written")

        # The amplifier unbridges the pair: the server reads it, shows the
        # channel again and reads the channel's items. The channel is hidden
        # before the write is answered; a further attempt of the write still
        # under way (its answer came late), or the write made again after its
        # exchange failed, bridges the pair again, and the amplifier then
        # unbridges it once more.
        for _ in range(BRIDGING_WRITES * BRIDGING_WRITE_ATTEMPTS):
            # The fake lists a request before it applies it: unbridging
            # before the write is applied would be undone by it.
            self.assertEqual(poll(stored_bridging, lambda bridged: bridged == 1), 1,
                             "the amplifier never held the pair bridged")
            since = time.monotonic()
            self.rig.amp.set_values(self.frame, 343, BRIDGED_PAIR, bridged=0)
            shown = wait_members(lambda numbers: channel in numbers)
            if channel in shown or not self.pair_rebridged_by_a_repeat(since):
                break
        self.assertIn(channel, shown)
        self.assertEqual(self.rig.request("GET", channel_path)[0], 200)
        reads = self.rig.wait_requests(self.frame, 332, since=since, channel=HIDDEN_CHANNEL)
        self.assertTrue(reads, "channel %d was not read again" % HIDDEN_CHANNEL)
        self.assertFalse(self.rig.get(self.frame, "Dev.Channels.BridgedPair.2-3")["Setting"])

if __name__ == "__main__":
    unittest.main(verbosity=2)
