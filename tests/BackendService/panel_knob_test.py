#!/usr/bin/env python3
"""A knob turned on an amplifier's front panel, through the real server with
the adaptation layer (the device tree rig: "vell" on 127.0.0.1, one fake
amplifier on 127.0.0.2, made a frame by a refresh job). The amplifier answers
reads of its first channel's attenuation and mute 30 ms late, and in each
round changes both by itself 20 times, 5 to 50 ms apart (seeded), each change
with its change notice. After each round both faces show the amplifier's
final values within 2 s: the attenuation and mute objects of the generic
face and the channel of the "/ntal" face.

A late answer is made when the read arrives, so a change notice often comes
after the amplifier answered a read and before the server takes the reply:
that reply is older than the change, and unless the notice has the item read
once more, the value before the last change stays shown for good. Run only in
a private network namespace (the test runner makes one)."""

import json
import os
import random
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "VellExtension", "Device"))
import devicetree_rig as rig  # noqa: E402
from ntal_face_test import layer_settings  # noqa: E402

PRODUCT = 21  # RUNA 66:2V
CHANNEL = 0  # the first channel: index 0 of the channel requests
ATTENUATION_READ, ATTENUATION_RECORD = 334, 335
MUTE_READ, MUTE_RECORD = 336, 337
MUTED, UNMUTED = 1, 0
# The attenuation record counts quarter decibels down from 0 dB.
STEPS_PER_DECIBEL = 4
ANSWER_DELAY = 0.03
RULES = [{"command": command, "index": CHANNEL, "delay": ANSWER_DELAY} for command in (ATTENUATION_READ, MUTE_READ)]
ROUNDS = 15
CHANGES_PER_ROUND = 20
CHANGE_GAP = (0.005, 0.05)
SEED = 87
SHOWN_WITHIN = 2.0
POLL_GAP = 0.05


class PanelKnobTest(unittest.TestCase):
    def setUp(self):
        self.running = rig.Rig([PRODUCT], scripts={0: {"rules": RULES}},
                               components=[("NTAdaptationLayer", json.loads(layer_settings()))]).__enter__()
        self.addCleanup(self.running.__exit__, None, None, None)
        self.fake = self.running.frames[0]
        self.assertEqual(self.running.wait_online(timeout=60), [])
        frame = next(frame for frame in self.running.refresh_until_framed()
                     if frame["device_id"] == rig.frame_text(self.fake.frame_id))
        channel = self.running.get_json("/ntal/frames/%s/channels" % frame["id"])[CHANNEL]["id"]
        self.ntal_channel = "/ntal/channels/%s" % channel
        self.attenuation = self.running.object_path(self.fake, "Dev.Channels.%d.Attenuation" % CHANNEL)
        self.mute = self.running.object_path(self.fake, "Dev.Channels.%d.Mute" % CHANNEL)

    def shown(self):
        """(attenuation in dB, muted) as each face shows them."""
        attenuation = self.running.get_json(self.attenuation)
        mute = self.running.get_json(self.mute)
        channel = self.running.get_json(self.ntal_channel)
        return {"generic": (attenuation.get("Gain"), mute.get("Setting")),
                "ntal": (channel.get("attenuation"), channel.get("mute"))}

    def wait_shown(self, wanted):
        """What the faces show once both show `wanted`, or at the deadline."""
        deadline = time.monotonic() + SHOWN_WITHIN
        while True:
            shown = self.shown()
            if all(value == wanted for value in shown.values()) or time.monotonic() >= deadline:
                return shown
            time.sleep(POLL_GAP)

    def test_each_turn_shows_its_final_values_on_both_faces(self):
        # Nothing changed yet: the fake's store starts at 0 dB, not muted.
        self.assertEqual(self.wait_shown((0.0, False)), {"generic": (0.0, False), "ntal": (0.0, False)})
        draw = random.Random(SEED)
        steps, muted = 0, False
        not_shown = []
        since = time.monotonic()
        for number in range(ROUNDS):
            # Turned up a quarter decibel a change in one round, back down in
            # the next: every attenuation of a round differs from its last, so
            # an answer older than the last change cannot pass for it. The
            # mute is drawn, and the last change turns it over.
            direction = 1 if number % 2 == 0 else -1
            for change in range(1, CHANGES_PER_ROUND + 1):
                steps += direction
                muted = not muted if change == CHANGES_PER_ROUND else draw.random() < 0.5
                self.running.amp.set_values(self.fake, ATTENUATION_RECORD, CHANNEL, announce=False, value=steps)
                self.running.amp.set_values(self.fake, MUTE_RECORD, CHANNEL, value=MUTED if muted else UNMUTED)
                time.sleep(draw.uniform(*CHANGE_GAP))
            wanted = (-steps / STEPS_PER_DECIBEL, muted)
            shown = self.wait_shown(wanted)
            if any(value != wanted for value in shown.values()):
                not_shown.append((number, wanted, shown))
        # The turns were read: the server asked for both records of the channel.
        for command in (ATTENUATION_READ, MUTE_READ):
            self.assertTrue(self.running.wait_requests(self.fake, command, since=since, channel=CHANNEL, timeout=0),
                            "no read %d of the channel" % command)
        self.assertEqual(not_shown, [], "rounds of %d whose final values were not shown within %s s"
                         % (ROUNDS, SHOWN_WITHIN))
        self.assertIsNone(self.running.server.process.poll())


if __name__ == "__main__":
    unittest.main(verbosity=2)
