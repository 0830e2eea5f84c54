#!/usr/bin/env python3
"""Concurrent writers on one device, through the real server: 16 threads,
each on a keep-alive connection of its own, PUT new values at once, eight of
them to one shared item and eight each to an item of its own, in other
branches of the same device's tree (other channels' attenuations, the load
monitor's settings). Every PUT is answered 200; each own item ends, at the
fake and in GET, with its thread's last value, and its writes reach the fake
in the order they were PUT (quick writes may be merged, never reordered); the
shared item ends, at the fake and in GET, with one value, and that value is
one of the PUTs that no other PUT followed (one answered before another
started cannot be the last). One RUNA 66:2V frame."""

import http.client
import json
import threading
import time
import unittest

import devicetree_rig as rig
from catalogue import CATALOGUE

PRODUCT = 21
PUTS_PER_THREAD = 25
SETTLE_SECONDS = 20
ATTENUATION, CREST_FACTOR, NOMINAL_LOAD = 335, 359, 365
# The attenuation record counts quarter decibels down from 0 dB.
STEPS_PER_DECIBEL = 4


def attenuation(channel):
    return ("Dev.Channels.%d.Attenuation" % channel, ATTENUATION, channel, "Gain")


def qrm(channel, name, record):
    return ("Dev.Channels.%d.QRM.%s" % (channel, name), record, channel, "Setting")


SHARED = attenuation(0)
SHARED_WRITERS = 8
OWN = [attenuation(1), attenuation(2), attenuation(3)] + [qrm(c, "CrestFactor", CREST_FACTOR) for c in range(4)] + [
    qrm(0, "ZNominalLoad", NOMINAL_LOAD)]


def body_and_raw(item, number):
    """The PUT body of the item's value `number` (1 up) and the raw value the
    amplifier gets for it."""
    _, record, _, key = item
    if record == ATTENUATION:
        return {key: -number / STEPS_PER_DECIBEL}, number
    # Crest factor and nominal load take the setting as it is (a float).
    value = 1.0 + number / 2
    return {key: value}, value


def same(a, b):
    return abs(a - b) < 1e-4


class Writer(threading.Thread):
    """PUTs its values to one item, one after another on one connection;
    keeps (raw value, start, answer time, status) of each."""

    def __init__(self, running, frame, item, numbers):
        super().__init__()
        self.path = running.object_path(frame, item[0])
        self.port = running.server.port
        self.item = item
        self.numbers = numbers
        self.puts = []
        self.error = None

    def run(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            for number in self.numbers:
                body, raw = body_and_raw(self.item, number)
                start = time.monotonic()
                connection.request("PUT", self.path, body=json.dumps(body))
                response = connection.getresponse()
                response.read()
                self.puts.append((raw, start, time.monotonic(), response.status))
        except Exception as error:  # kept for the test's thread to report
            self.error = error
        finally:
            connection.close()


class DeviceTreeWritersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rig = rig.Rig([PRODUCT]).__enter__()
        cls.frame = cls.rig.frames[0]
        cls.not_online = cls.rig.wait_online(timeout=60)

    @classmethod
    def tearDownClass(cls):
        cls.rig.__exit__(None, None, None)

    def stored(self, item):
        _, record, channel, _ = item
        return self.frame.values(record, channel)["value"]

    def shown(self, item):
        role, record, _, key = item
        value = self.rig.get(self.frame, role)[key]
        return round(-value * STEPS_PER_DECIBEL) if record == ATTENUATION else value

    def writes(self, item, since):
        """The raw values of the item's writes the fake received, in order."""
        _, record, channel, _ = item
        layout = CATALOGUE.records[record]
        return [layout.values(data)["value"] for _, _, data in self.rig.requests(self.frame, record, since)
                if rig.channel_of(data) == channel]

    def settle(self, item, predicate):
        deadline = time.monotonic() + SETTLE_SECONDS
        while not predicate() and time.monotonic() < deadline:
            time.sleep(0.05)

    def test_concurrent_writers_end_with_the_last_values(self):
        self.assertEqual(self.not_online, [])
        since = time.monotonic()
        writers = [Writer(self.rig, self.frame, SHARED,
                          range(1 + w * PUTS_PER_THREAD, 1 + (w + 1) * PUTS_PER_THREAD)) for w in range(SHARED_WRITERS)]
        writers += [Writer(self.rig, self.frame, item, range(1, 1 + PUTS_PER_THREAD)) for item in OWN]
        self.assertEqual(len(writers), 16)
        for writer in writers:
            writer.start()
        for writer in writers:
            writer.join()

        for writer in writers:
            with self.subTest(writer=writer.item[0]):
                self.assertIsNone(writer.error)
                self.assertEqual([status for *_, status in writer.puts], [200] * PUTS_PER_THREAD)

        for writer in writers[SHARED_WRITERS:]:
            item, last = writer.item, writer.puts[-1][0]
            with self.subTest(item=item[0]):
                self.settle(item, lambda: same(self.stored(item), last))
                self.assertTrue(same(self.stored(item), last), (self.stored(item), last))
                self.assertTrue(same(self.shown(item), last), (self.shown(item), last))
                # Each write received is one of the thread's PUTs, none
                # before one that came earlier.
                sent = [raw for raw, *_ in writer.puts]
                positions = []
                for raw in self.writes(item, since):
                    matches = [i for i, value in enumerate(sent) if same(value, raw)]
                    self.assertEqual(len(matches), 1, (raw, sent))
                    positions.append(matches[0])
                self.assertEqual(positions, sorted(positions))
                self.assertEqual(positions[-1], len(sent) - 1)

        # The shared item: the last PUT applied is one that no PUT started
        # after its answer.
        puts = [put for writer in writers[:SHARED_WRITERS] for put in writer.puts]
        latest_start = max(start for _, start, _, _ in puts)
        candidates = {raw for raw, _, answered, _ in puts if answered >= latest_start}
        self.settle(SHARED, lambda: self.stored(SHARED) == self.shown(SHARED))
        self.assertEqual(self.stored(SHARED), self.shown(SHARED))
        self.assertIn(self.stored(SHARED), candidates)
        self.assertEqual(self.writes(SHARED, since)[-1], self.stored(SHARED))


if __name__ == "__main__":
    unittest.main()
