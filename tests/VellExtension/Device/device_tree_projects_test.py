#!/usr/bin/env python3
"""Store and recall of whole device trees through the real server: a project
stored from managed devices recalls into the fake amplifiers (every stored
setting is written again, sensors are read again, a bridged pair keeps its
second channel hidden), and a device holding a NaN module gain and a label
that is not UTF-8 stores, recalls and still answers valid JSON."""

import json
import math
import struct
import time
import unittest

import devicetree_rig as rig

PRODUCT = 21
MUTED_CHANNEL = 0
ATTENUATED_CHANNEL = 2
ATTENUATION_DB, ATTENUATION_RAW = -6.0, 24
HIDDEN_CHANNEL = 1
LATIN1_LABEL = b"Caf\xe9"


def int32(data, offset):
    return struct.unpack_from("<i", data, offset)[0]


class ProjectsTest(unittest.TestCase):
    def manage_and_store(self, running):
        for frame in running.frames:
            status, body = running.request("POST", rig.API + "/system/devices",
                                           {"id": rig.device_id(frame.frame_id)})
            self.assertEqual(status, 200, body)
        status, package = running.request("GET", rig.API + "/system")
        self.assertEqual(status, 200, package[:200])
        return package

    def recall(self, running, package):
        status, body = running.request("POST", rig.API + "/system", package, timeout=60)
        self.assertEqual(status, 200, body)

    def members(self, running, frame):
        return {member["ONo"] for member in running.get(frame, "Dev.Channels")["Members"]}

    def test_stored_project_recalls_into_the_fake(self):
        with rig.Rig([PRODUCT]) as running:
            frame = running.frames[0]
            self.assertEqual(running.wait_online(timeout=60), [])
            hidden = running.number(frame, "Dev.Channels.%d" % HIDDEN_CHANNEL)
            for role, body in (("Dev.Channels.%d.Mute" % MUTED_CHANNEL, {"Setting": True}),
                               ("Dev.Channels.%d.Attenuation" % ATTENUATED_CHANNEL, {"Gain": ATTENUATION_DB}),
                               ("Dev.Channels.BridgedPair.0-1", {"Setting": True})):
                self.assertEqual(running.put(frame, role, body)[0], 200, role)
            self.assertTrue(running.wait_requests(frame, 343))
            deadline = time.monotonic() + 10
            while hidden in self.members(running, frame) and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertNotIn(hidden, self.members(running, frame))
            package = self.manage_and_store(running)

            # The amplifier changes behind the project's back.
            frame.set_values(337, MUTED_CHANNEL, value=0)
            frame.set_values(335, ATTENUATED_CHANNEL, value=0)
            frame.set_values(343, 0, bridged=0)
            since = time.monotonic()
            self.recall(running, package)

            expected = {(337, MUTED_CHANNEL): 1, (335, ATTENUATED_CHANNEL): ATTENUATION_RAW, (343, 0): 1}
            for (command, index), value in expected.items():
                with self.subTest(command=command):
                    writes = running.wait_requests(frame, command, since=since, channel=index, timeout=20)
                    self.assertTrue(writes, "no %d for %d after the recall" % (command, index))
                    self.assertEqual(int32(writes[-1][2], 32), value)
            self.assertEqual(frame.values(337, MUTED_CHANNEL)["value"], 1)
            self.assertEqual(frame.values(335, ATTENUATED_CHANNEL)["value"], ATTENUATION_RAW)
            self.assertEqual(frame.values(343, 0)["bridged"], 1)
            # Sensors are read again.
            self.assertTrue(running.wait_requests(frame, 332, since=since, timeout=20))
            self.assertEqual(running.wait_online(timeout=30), [])
            self.assertNotIn(hidden, self.members(running, frame))
            self.assertNotIn("[error]", "\n".join(line for line in running.log_text().splitlines()
                                                  if "xception" in line))
        self.assertEqual(running.stopped[1:], (0, b""))

    def test_nan_gain_and_latin1_label_store_and_recall(self):
        script = {"rules": [{"command": 1102, "fields": {"value": math.nan}}],
                  "values": [{"record": 873, "index": 0, "text": LATIN1_LABEL}]}
        with rig.Rig([PRODUCT], scripts={0: script}) as running:
            frame = running.frames[0]
            self.assertEqual(running.wait_online(timeout=60), [])
            package = self.manage_and_store(running)
            self.recall(running, package)
            self.assertEqual(running.wait_online(timeout=30), [])
            for role in ("Mod.A.Gain", "Dev.Channels.0.Label"):
                with self.subTest(role=role):
                    status, body = running.request("GET", running.object_path(frame, role))
                    self.assertEqual(status, 200)
                    json.loads(body.decode("utf-8"))
        self.assertEqual(running.stopped[1:], (0, b""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
