#!/usr/bin/env python3
"""Values of a whole device tree through the real server: what the fake
amplifier holds shows in GET of the generic face, and each PUT reaches the fake
as the exact datagram; a refused PUT answers at once and sends nothing. One
RUNA 66:2V frame (bridge mode, QRM, load monitoring, current limiter)."""

import itertools
import struct
import time
import unittest

import devicetree_rig as rig

PRODUCT = 21
NOTHING_WINDOW = 2.0  # how long a refused write is watched for a datagram
WRITE_WAIT = 10.0  # how long a PUT's datagram is waited for
THRESHOLD_RAW, THRESHOLD_VOLTS = 5822, 600.0
ACTUAL_THRESHOLD_RAW, ACTUAL_THRESHOLD_VOLTS = 22, 20.0
PROFILE_RAW, PROFILE_POSITION = 0x1000C, 12
MODULE_GAIN_FACTOR, MODULE_GAIN_DB = 10.0, 20.0
SWEEP_FREQUENCIES = 149

# The fake's values before the server starts: (record, index, fields).
VALUES = [
    (333, 0, {"value": 188}),
    (333, 1, {"value": 187}),
    (337, 0, {"value": 2}),
    (349, 0, {"text": b"Module A"}),
    (351, 0, {"text": b"DSP Out 1"}),
    (339, 0, {"value": THRESHOLD_RAW}),
    (345, 0, {"value": ACTUAL_THRESHOLD_RAW}),
    (341, 0, {"value": PROFILE_RAW}),
    (331, None, {"psu_level": 5, "amp_level": 2, "channel_level": [3, 0, 0, 0]}),
    (353, None, {"mode": 0}),
    (359, 1, {"value": 8.5}),
    (363, 1, {"value": 100.0}),
    (365, 1, {"value": 4.0}),
    (252, None, {"current": 123, "fuse_type": 2}),
    (262, None, {"current": 45}),
    (373, 1, {"low": 7.5, "high": 8.25}),
    (375, 1, {"reference": [6.0, 6.5], "frequency": [20.0, 20000.0], "enabled": [1, 1]}),
]
RULES = [{"command": 1102, "fields": {"value": MODULE_GAIN_FACTOR}}]

# GET rows: role, key, expected value (floats compared to 4 decimals).
READS = [
    ("Dev.Channels.0.AmpGain", "Reading", 22.003666),
    ("Dev.Channels.0.AmpGain", "ReadingState", "Valid"),
    ("Dev.Channels.1.AmpGain", "ReadingState", "UnderRange"),
    ("Dev.Channels.0.Mute", "Setting", False),
    ("Dev.Channels.0.ModuleName", "String", "Module A"),
    ("Dev.Channels.0.DspName", "String", "DSP Out 1"),
    ("Dev.Channels.0.PKLM.Threshold", "Reading", THRESHOLD_VOLTS),
    ("Dev.Channels.0.PKLM.ActualThreshold", "Reading", ACTUAL_THRESHOLD_VOLTS),
    ("Dev.Channels.0.PKLM.Profile", "Position", PROFILE_POSITION),
    # The power supply's levels end at 3: 5 is over the range.
    ("Dev.PSU.Status.TempLevel", "ReadingState", "OverRange"),
    ("Dev.PSU.Status.TempLevel", "Reading", None),
    ("Dev.Status.TempLevel", "Reading", 2),
    ("Dev.Channels.0.Status.TempLevel", "Reading", 3),
    ("Mod.A.Gain", "Gain", MODULE_GAIN_DB),
    ("Dev.Channels.QRM.Mode", "Position", 0),
    ("Dev.Channels.1.QRM.CrestFactor", "Setting", 8.5),
    ("Dev.Channels.1.QRM.DesiredVPL", "Setting", 100.0),
    ("Dev.Channels.1.QRM.ZNominalLoad", "Setting", 4.0),
    ("Dev.PSU.Fusar.NomCurrent", "Setting", 12.3),
    ("Dev.PSU.Fusar.DesiredType", "Position", 2),
    ("Dev.PSU.Fusar.ActualCurrent", "Reading", 4.5),
    ("Dev.Channels.1.Ohmwatch.Low.ReadImpedance", "Reading", 7.5),
    ("Dev.Channels.1.Ohmwatch.High.ReadImpedance", "Reading", 8.25),
    ("Dev.Channels.1.Ohmwatch.Low.ReferenceImpedance", "Setting", 6.0),
    ("Dev.Channels.1.Ohmwatch.High.ReferenceImpedance", "Setting", 6.5),
    ("Dev.Channels.1.Ohmwatch.High.Frequency", "Setting", 20000.0),
    ("Dev.Channels.1.Ohmwatch.Enabled", "Setting", True),
]
# Firmware entries of a product 21 frame with the fake's versions: component
# -> (major, minor, build).
FIRMWARE = {"Product Id": (PRODUCT, 0, 0), "Image0": (0, 1, 0), "ProtocolVersion": (157, 0, 0),
            "RequiredProtocolVersion": (157, 0, 0), "Image1": (2, 15, 0)}
METER_LEVEL, METER_DB = 0.1, -10.0
# Monitor data: the power bit, the power supply's service code 3, and
# channel 1's temperature and service bits.
POWERED, PSU_NEEDS_SERVICE, TEMPERATURE_FAULT = 0x0001, 0x3000, 0x90000000
VERDICTS = [
    ("Dev.Status.Status", "Fault"),
    ("Dev.Status.StatusReason", "PSU NEEDS SERVICE 3"),
    ("Dev.Channels.0.Status.Status", "OK"),
    ("Dev.Channels.0.Status.LoadStatus", "Unknown"),
    ("Dev.Channels.0.Status.SignalStatus", "OK"),
    ("Dev.Channels.1.Status.Status", "Fault"),
    ("Dev.Channels.1.Status.StatusReason", "TEMP FAULT"),
]
WORKING, STANDBY = 1, 2


def shows(value, key, expected):
    if isinstance(expected, float):
        return isinstance(value.get(key), (int, float)) and abs(value[key] - expected) < 1e-4
    return key in value and value[key] == expected


def int32(data, offset):
    return struct.unpack_from("<i", data, offset)[0]


class DeviceTreeValuesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        script = {"values": [dict(fields, record=record, index=index) for record, index, fields in VALUES],
                  "rules": RULES, "sweeps": {"0": {}}}
        cls.rig = rig.Rig([PRODUCT], scripts={0: script}).__enter__()
        cls.frame = cls.rig.frames[0]
        cls.not_online = cls.rig.wait_online(timeout=60)
        # The status blocks take their temperature levels when monitor data
        # arrive that differ from those held (all zero at first).
        cls.rig.amp.send_broadcast(cls.frame, 165, device_status=1)
        # What GET shows of the fake's values before any test writes.
        cls.shown = {}
        for role, key, expected in READS:
            value = cls.rig.wait_value(cls.frame, role, lambda value: shows(value, key, expected))
            cls.shown[(role, key)] = value.get(key, value)

    @classmethod
    def tearDownClass(cls):
        cls.rig.__exit__(None, None, None)

    def setUp(self):
        self.assertEqual(self.not_online, [])

    def assertShows(self, role, key, expected):
        shown = self.rig.wait_value(self.frame, role, lambda value: shows(value, key, expected))
        self.assertTrue(shows(shown, key, expected), "%s %s: %r" % (role, key, shown.get(key, shown)))

    def test_reads(self):
        for role, key, expected in READS:
            with self.subTest(role=role, key=key):
                self.assertTrue(shows({key: self.shown[(role, key)]}, key, expected),
                                "%s %s: %r" % (role, key, self.shown[(role, key)]))

    def test_firmware_versions(self):
        versions = {entry["Component"]: (entry["Major"], entry["Minor"], entry["Build"])
                    for entry in self.rig.get(self.frame, "Dev.FirmwareManager")["Versions"]}
        self.assertEqual({name: versions.get(name) for name in FIRMWARE}, FIRMWARE)

    def test_meter_from_a_top_level_broadcast(self):
        self.rig.amp.send_broadcast(self.frame, 116, rms=[METER_LEVEL])
        self.assertShows("Mod.A.InputMix.Meter.RMS", "Reading", METER_DB)

    def test_power_state_from_the_on_bit_and_back(self):
        self.rig.amp.send_broadcast(self.frame, 165, device_status=1)
        self.assertShows("Dev.PowerManager", "State", WORKING)
        sent = self.put_and_wait("Dev.PowerManager", {"State": STANDBY}, 254, carries=(28, b"\0"))
        self.assertEqual((len(sent[0]), sent[0][28]), (36, 0))
        # The fake reports standby in its next status broadcast.
        self.assertShows("Dev.PowerManager", "State", STANDBY)
        sent = self.put_and_wait("Dev.PowerManager", {"State": WORKING}, 254, carries=(28, b"\1"))
        self.assertEqual(sent[-1][28], 1)
        self.assertShows("Dev.PowerManager", "State", WORKING)

    def test_device_and_channel_verdicts(self):
        self.rig.amp.send_broadcast(self.frame, 165, device_status=POWERED, psu_status=PSU_NEEDS_SERVICE,
                                    channel_flags=[0, TEMPERATURE_FAULT, 0, 0])
        for role, text in VERDICTS:
            with self.subTest(role=role):
                self.assertShows(role, "String", text)

    def test_sweep_data_frequencies(self):
        shown = self.rig.wait_value(self.frame, "Dev.Channels.0.ImpedanceSweep.Data",
                                    lambda value: isinstance(value.get("Reading"), dict))
        frequencies = shown["Reading"]["Frequencies"]
        self.assertEqual(len(frequencies), SWEEP_FREQUENCIES)
        self.assertEqual((frequencies[1], frequencies[148]), (21, 19313))

    def put_and_wait(self, role, body, command, channel=None, carries=None):
        """The datagrams of the type (with `channel` at 28 when given) that
        reached the fake after the PUT, waiting for the first. With `carries`
        (offset, bytes), from the first that carries the bytes: under load an
        earlier write of the type can still reach the fake after the PUT, sent
        again when its answer came late or made before the PUT came."""
        since = time.monotonic()
        status, answer = self.rig.put(self.frame, role, body)
        self.assertEqual(status, 200, answer)
        deadline = since + WRITE_WAIT
        while True:
            sent = [data for _, _, data in
                    self.rig.wait_requests(self.frame, command, since=since, channel=channel, new_only=True)]
            if carries is not None:
                at, value = carries
                sent = list(itertools.dropwhile(lambda data: data[at:at + len(value)] != value, sent))
            if sent or time.monotonic() >= deadline:
                break
            time.sleep(0.05)
        self.assertTrue(sent, "no %d after PUT %s %r" % (command, role, body))
        return sent

    def assertNothingSent(self, role, body, command, refused):
        # The update that an earlier write started may still hold the device
        # (on a loaded machine for most of a second); a GET waits it out, so
        # that the bound below times this PUT alone.
        self.rig.get(self.frame, role)
        since = time.monotonic()
        status, _ = self.rig.put(self.frame, role, body)
        answered = time.monotonic() - since
        self.assertLess(answered, 1.0)
        if refused:
            self.assertNotEqual(status, 200)
        time.sleep(NOTHING_WINDOW)
        self.assertEqual(self.rig.requests(self.frame, command, since=since, new_only=True), [])

    def test_attenuation(self):
        sent = self.put_and_wait("Dev.Channels.0.Attenuation", {"Gain": -1.3}, 335)
        self.assertEqual(len(sent[0]), 40)
        self.assertEqual(sent[0][28:36], bytes.fromhex("0000000005000000"))
        self.assertNothingSent("Dev.Channels.0.Attenuation", {"Gain": 0.5}, 335, refused=True)

    def test_mute(self):
        sent = self.put_and_wait("Dev.Channels.1.Mute", {"Setting": True}, 337)
        self.assertEqual(len(sent[0]), 40)
        self.assertEqual(sent[0][28:36], bytes.fromhex("0100000001000000"))
        self.assertNothingSent("Dev.Channels.1.Mute", {"Setting": 1}, 337, refused=True)

    def test_label_has_no_value_keys(self):
        self.assertNothingSent("Dev.Channels.0.Label", {"Setting": "Bass"}, 873, refused=False)

    def test_bridged_pair(self):
        # Every write pass writes both pairs: pair 1 carries the new setting.
        sent = self.put_and_wait("Dev.Channels.BridgedPair.2-3", {"Setting": True}, 343, channel=1,
                                 carries=(32, struct.pack("<i", 1)))
        self.assertEqual((len(sent[0]), int32(sent[0], 32)), (40, 1))
        sent = self.put_and_wait("Dev.Channels.BridgedPair.2-3", {"Setting": False}, 343, channel=1,
                                 carries=(32, struct.pack("<i", 0)))
        self.assertEqual(int32(sent[0], 32), 0)

    def test_module_gain(self):
        sent = self.put_and_wait("Mod.A.Gain", {"Gain": 0.0}, 1100)
        self.assertEqual(len(sent[0]), 44)
        self.assertEqual(struct.unpack_from("<Q", sent[0], 28)[0], 0x0001000100000006)
        self.assertAlmostEqual(struct.unpack_from("<f", sent[0], 36)[0], 1.0, places=5)

    def test_device_commands(self):
        for role, body, command, size, at, value in (
                ("Dev.Reset.Soft", {"Setting": True}, 121, 36, 28, b"\0\0\0\0"),
                ("Dev.Reset.Factory", {"Setting": True}, 121, 36, 28, b"\1\0\0\0"),
                ("Dev.Selected", {"Setting": True}, 115, 36, 28, b"\1\0"),
                ("Dev.Channels.QRM.Mode", {"Position": 1}, 353, 36, 28, b"\1\0\0\0"),
                ("Dev.PSU.Fusar.NomCurrent", {"Setting": 20.0}, 252, 40, 28, struct.pack("<i", 200))):
            with self.subTest(role=role):
                sent = self.put_and_wait(role, body, command, carries=(at, value))
                self.assertEqual((len(sent[-1]), sent[-1][at:at + len(value)]), (size, value))

    def test_qrm_channel_values(self):
        sent = self.put_and_wait("Dev.Channels.3.QRM.CrestFactor", {"Setting": 12.5}, 359)
        self.assertEqual((len(sent[0]), sent[0][28:36]), (40, bytes.fromhex("0300000000004841")))
        self.assertNothingSent("Dev.Channels.3.QRM.DesiredVPL", {"Setting": 600.5}, 363, refused=True)

    def test_load_monitoring_parameters(self):
        sent = self.put_and_wait("Dev.Channels.2.Ohmwatch.Enabled", {"Setting": True}, 375)
        self.assertEqual(len(sent[-1]), 112)
        self.assertEqual(struct.unpack_from("<i", sent[-1], 28)[0], 2)
        self.assertEqual(struct.unpack_from("<II", sent[-1], 56), (1, 1))
        sent = self.put_and_wait("Dev.Channels.2.Ohmwatch.High.Frequency", {"Setting": 23000.0}, 375,
                                 carries=(84, struct.pack("<f", 23000.0)))
        self.assertEqual(struct.unpack_from("<f", sent[-1], 84)[0], 23000.0)
        self.assertEqual(sent[-1][104:108], bytes(4))

    def test_meter_rate(self):
        since = time.monotonic()
        status, _ = self.rig.put(self.frame, "Dev.Meter.Rate", {"Frequency": 1.0})
        self.assertEqual(status, 200)
        sent = self.rig.wait_requests(self.frame, 111, count=2, since=since)
        self.assertEqual(sorted(header.destination_id for _, header, _ in sent[:2]),
                         [self.frame.frame_id, self.frame.frame_id | 1])
        for _, _, data in sent[:2]:
            self.assertEqual((len(data), data[28:32]), (36, bytes.fromhex("0f000f00")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
