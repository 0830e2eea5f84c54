#!/usr/bin/env python3
"""A short loss of replies through the real server: the amplifier's hardware
status requests (805) go unanswered for 5 s, which makes its device dead; the
revival that follows brings it back Online, and its values read Valid again,
a value the amplifier changed meanwhile included, within the revival time
plus one update, with no dirty notice from the amplifier."""

import re
import time
import unittest

import devicetree_rig as rig

PRODUCT = 21
SILENCE_SECONDS = 5
# Revival after 15 s without an answer, plus one update.
REVIVAL_SECONDS = 15 + 5
STATUS_PERIOD = 0.5
GAIN_ROLE = "Dev.Channels.0.AmpGain"
CHANGED_GAIN = 300


class StatusBroadcasts(rig.Background):
    """Status broadcasts of the frame every STATUS_PERIOD seconds, each with
    another channel flags word: monitor changes, which have the device status
    read (805) and give a dead device the occasion of its revival. Not a dirty
    notice: the frame's change time stays."""

    def __init__(self, running, frame):
        super().__init__(self._send, STATUS_PERIOD)
        self._running = running
        self._frame = frame
        self._flags = 0

    def _send(self):
        self._flags ^= 1
        self._running.amp.send_broadcast(self._frame, 165, device_status=1, channel_flags=[0, 0, 0, self._flags])


class RevivalTest(unittest.TestCase):
    def test_a_short_loss_of_replies_ends_online_with_every_value_read_again(self):
        with rig.Rig([PRODUCT]) as running:
            frame = running.frames[0]
            prefix = "[%s] " % rig.frame_text(frame.frame_id)
            self.assertEqual(running.wait_online(timeout=60), [])
            before = running.wait_value(frame, GAIN_ROLE, lambda value: value.get("ReadingState") == "Valid")
            self.assertEqual(before.get("ReadingState"), "Valid")
            changes = frame.change_time

            with StatusBroadcasts(running, frame):
                with frame.lock:
                    frame.rules.insert(0, {"command": 805, "action": "never"})
                silent_from = time.monotonic()
                self.assertTrue(running.wait_log(re.escape(prefix + "Update device state = Error, was = Online"),
                                                 timeout=SILENCE_SECONDS + 5))
                # The amplifier changes a value while its device is dead, and
                # says nothing about it.
                running.amp.set_values(frame, 333, 0, announce=False, value=CHANGED_GAIN)
                time.sleep(max(0.0, silent_from + SILENCE_SECONDS - time.monotonic()))
                with frame.lock:
                    frame.rules.pop(0)
                dead_at = time.monotonic()

                self.assertTrue(running.wait_log(re.escape(prefix + "Attempting communication revival."),
                                                 timeout=REVIVAL_SECONDS))
                self.assertTrue(running.wait_log(re.escape(prefix + "Update device state = Online, was = Error"),
                                                 timeout=max(1.0, dead_at + REVIVAL_SECONDS - time.monotonic())))
                after = running.wait_value(
                    frame, GAIN_ROLE,
                    lambda value: value.get("ReadingState") == "Valid" and value.get("Reading") != before["Reading"],
                    timeout=5)
            self.assertEqual(after.get("ReadingState"), "Valid")
            self.assertNotEqual(after.get("Reading"), before["Reading"])
            self.assertEqual(frame.change_time, changes, "the amplifier sent a dirty notice")
            self.assertIn(prefix + "Communication resumed.", running.log_text())
        self.assertEqual(running.stopped[1:], (0, b""))


if __name__ == "__main__":
    unittest.main()
