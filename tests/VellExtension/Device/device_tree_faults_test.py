#!/usr/bin/env python3
"""Hostile replies and loss against whole device trees through the real
server: a short device configuration, a sweep claiming a million points and a
status record of the wrong size each give a bounded, logged failure while the
server and the other frames go on; with a tenth of the datagrams lost each way,
a hundred PUTs to different items all reach the fake amplifier."""

import re
import time
import unittest

import devicetree_rig as rig
import fakeamp

PRODUCT = 21
HOSTILE_TOTAL = 1000000
HOSTILE_CHANNEL = 0
WRONG_STATUS_SIZE = 100
STATUS_SIZE = 176
WATCH_SECONDS = 8
LOSS = 0.1
LOSS_SEED = 7
CHANNELS = 4
# Ohmwatch tone parameters: role suffix -> field of the 375 record (Low tone
# first, High tone second).
TONE_FIELDS = {".ReferenceImpedance": "reference", ".CableImpedance": "cable", ".Amplitude": "amplitude",
               ".Factor": "factor", ".UpperThreshold": "upper_threshold", ".LowerThreshold": "lower_threshold",
               ".Frequency": "frequency"}
TONE_SLOTS = {".Low": 0, ".High": 1}


def chunk_offset(data):
    """The signed point offset at 32 of a sweep result request."""
    return int.from_bytes(data[32:36], "little", signed=True)


def tone_value(channel, number):
    """A distinct value every tone parameter accepts: within 0 to 2."""
    return round(0.25 + 0.05 * number + 0.002 * channel, 3)


def writable_items():
    """(role, PUT body, (record, index, field, slot, value)) for 100 different
    items of the two frames' trees; the fake's store shows each write."""
    items = []
    for channel in range(CHANNELS):
        prefix = "Dev.Channels.%d" % channel
        items.append((prefix + ".Attenuation", {"Gain": -1.0 - channel}, (335, channel, "value", None, 4 + 4 * channel)))
        items.append((prefix + ".Mute", {"Setting": True}, (337, channel, "value", None, 1)))
        number = 0
        for tone, slot in TONE_SLOTS.items():
            for suffix, field in TONE_FIELDS.items():
                value = tone_value(channel, number)
                number += 1
                items.append((prefix + ".Ohmwatch" + tone + suffix, {"Setting": value},
                              (375, channel, field, slot, value)))
    return items


class HostileRepliesTest(unittest.TestCase):
    def test_hostile_replies_stay_bounded(self):
        scripts = {
            0: {"rules": [{"command": 382, "reply_size": 40}]},
            1: {"sweeps": {str(HOSTILE_CHANNEL): {"total": HOSTILE_TOTAL}}},
            2: {"rules": [{"command": 805, "reply_size": WRONG_STATUS_SIZE}]},
        }
        with rig.Rig([PRODUCT] * 4, scripts=scripts) as running:
            short_config, hostile_sweep, wrong_status, fine = running.frames
            self.assertEqual(running.wait_online([fine, hostile_sweep], timeout=60), [])
            self.assertTrue(running.wait_log(re.escape(
                "[%s] Transfer from physical failed: 'Size of the HW status message response does not match "
                "(%d != %d).'" % (rig.frame_text(wrong_status.frame_id), WRONG_STATUS_SIZE, STATUS_SIZE)),
                timeout=30))
            self.assertTrue(running.wait_log(re.escape(
                "Message GetStrenkDeviceConfig unexpected response message size. Expected (512) Got (40)")))
            watch_start = time.monotonic()
            time.sleep(WATCH_SECONDS)
            # The short configuration never lets the firmware check pass: the
            # frame is checked again on every update and has no ARM version.
            checks = running.log_text().count(
                "[%s] Checking firmware compatibility." % rig.frame_text(short_config.frame_id))
            self.assertGreater(checks, 1)
            versions = running.get(short_config, "Dev.FirmwareManager")["Versions"]
            self.assertNotIn("Image1", [entry["Component"] for entry in versions])
            fine_versions = running.get(fine, "Dev.FirmwareManager")["Versions"]
            self.assertIn("Image1", [entry["Component"] for entry in fine_versions])
            # Every read of the sweep claiming a million points ends with its
            # first chunk, however often the frame's updates read it while
            # the frame comes up; once it is up, the failed read is not
            # repeated on its own.
            hostile_reads = [entry for entry in running.requests(hostile_sweep, 380)
                             if rig.channel_of(entry[2]) == HOSTILE_CHANNEL]
            self.assertGreaterEqual(len(hostile_reads), 1)
            self.assertEqual({chunk_offset(entry[2]) for entry in hostile_reads}, {0})
            self.assertEqual([entry for entry in hostile_reads if entry[0] >= watch_start], [])
            for frame in running.frames:
                with self.subTest(frame=rig.frame_text(frame.frame_id)):
                    self.assertEqual(running.request("GET", running.device_path(frame) + "/objects")[0], 200)
            self.assertIsNone(running.server.process.poll())
        self.assertEqual(running.stopped[1:], (0, b""))


class LossTest(unittest.TestCase):
    def test_every_put_reaches_the_fake_through_loss(self):
        loss = fakeamp.Loss(requests=LOSS, answers=LOSS, seed=LOSS_SEED)
        with rig.Rig([PRODUCT, PRODUCT], loss=loss) as running:
            self.assertEqual(running.wait_online(timeout=120), [])
            puts = [(frame, item) for frame in running.frames for item in writable_items()][:100]
            self.assertEqual(len({(frame.frame_id, item[0]) for frame, item in puts}), 100)
            for frame, (role, body, _) in puts:
                status, answer = running.put(frame, role, body)
                self.assertEqual(status, 200, (role, answer))

            def arrived(frame, place):
                record, index, field, slot, value = place
                held = frame.values(record, index)[field]
                if slot is not None:
                    held = held[slot]
                return abs(held - value) < 1e-4

            deadline = time.monotonic() + 60
            missing = puts
            while missing and time.monotonic() < deadline:
                missing = [(frame, item) for frame, item in missing if not arrived(frame, item[2])]
                time.sleep(0.2)
            self.assertEqual([(rig.frame_text(frame.frame_id), item[0]) for frame, item in missing], [])
            self.assertGreater(sum(record.lost for record in running.amp.received), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
