"""The fake amplifier's own test: its checksum against the case table shared
with the C++ tests, and its answer table over loopback. Binds 127.0.0.x and
255.255.255.255 at port 6017 only; run it in the test command's private
network namespace."""

import json
import os
import socket
import struct
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import fakeamp  # noqa: E402
import vellwire as wire  # noqa: E402

CASES = os.path.join(HERE, "..", "data", "vellnet", "checksum_cases.json")
FRAME_ID = 0x0000000100000002
HOST_ID = 0x0000AAAA0000BBBB


class Checksum(unittest.TestCase):
    def test_shared_case_table(self):
        with open(CASES) as f:
            cases = json.load(f)["cases"]
        for case in cases:
            with self.subTest(case["name"]):
                buf = bytearray(case["size"])
                for offset, width, value in case["fields"]:
                    buf[offset:offset + width] = value.to_bytes(width, "little")
                buf[-4:] = b"\xa5\xa5\xa5\xa5"
                wire.seal(buf)
                self.assertEqual(struct.unpack_from("<I", buf, len(buf) - 4)[0], case["checksum"])

    def test_worked_examples(self):
        buf = bytearray(32)
        buf[20] = 32
        self.assertEqual(wire.checksum(buf), 0x100)
        buf[22] = 2
        self.assertEqual(wire.checksum(buf), 0x108)
        header = wire.Header(0x0000000100000002, wire.ALL_FRAMES_ID, 6, 0, 100, 12, 5)
        sealed = wire.message(header, 100)
        self.assertEqual(bytes(sealed[96:100]), bytes([0x73, 0xC5, 0xD9, 0x1D]))

    def test_identification_layout(self):
        data = wire.identification(FRAME_ID, 2, 0x21, item_count=3, frame_dirty_flags=0x8001,
                                   changer_id=0x0000000500000006, change_time_even=-2,
                                   change_time_odd=9, frame_flags=0x12, ident80=-1, ident84=7)
        self.assertEqual(len(data), 100)
        self.assertEqual(data[0:8], bytes([1, 0, 0, 0, 2, 0, 0, 0]))
        self.assertEqual(struct.unpack_from("<HHHHI", data, 16), (2, 0, 100, 4, 0))
        self.assertEqual(data[36], 3)
        self.assertEqual(struct.unpack_from("<H", data, 38)[0], 0x8001)
        self.assertEqual(struct.unpack_from("<IIii", data, 40), (5, 6, -2, 0))
        self.assertEqual(struct.unpack_from("<iI", data, 60), (9, 0x12))
        self.assertEqual(data[72], 0x21)
        self.assertEqual(struct.unpack_from("<ii", data, 80), (-1, 7))
        self.assertEqual(struct.unpack_from("<I", data, 96)[0], wire.checksum(data))


def request(command, message_id, destination=FRAME_ID, size=32):
    header = wire.Header(HOST_ID, destination, wire.HOST_CLASS, 2, size, command, message_id)
    return bytes(wire.message(header, size))


class Answers(unittest.TestCase):
    """The fake answers a host socket on 127.0.0.1 by its rule table."""

    RULES = [
        {"command": 10, "action": "never"},
        {"command": 11, "action": "reply", "reply_type": 12, "reply_size": 40, "payload": b"\x01\x02"},
        {"command": 13, "action": "ack", "drop": 1},
        {"command": 14, "action": "ack", "wrong_type": 3},
        {"command": 15, "action": "ack", "short": 30},
        {"command": 16, "action": "ack", "duplicate": True},
        {"command": 17, "action": "ack", "source_id": 0x77},
        {"command": 18, "action": "ack", "delay": 0.2},
        {"command": 19, "action": "ack", "ack_value": 5},
    ]

    def setUp(self):
        self.frame = fakeamp.FakeFrame(FRAME_ID, "127.0.0.2", rules=self.RULES)
        self.amp = fakeamp.FakeAmp([self.frame]).start()
        self.host = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.host.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        self.host.bind(("127.0.0.1", 0))
        self.host.settimeout(1.0)

    def tearDown(self):
        self.host.close()
        self.amp.stop()

    def ask(self, command, message_id, expect=1, timeout=1.0):
        self.host.sendto(request(command, message_id), ("127.0.0.2", fakeamp.PORT))
        answers = []
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.host.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                data, sender = self.host.recvfrom(4096)
            except socket.timeout:
                break
            self.assertEqual(sender, ("127.0.0.2", fakeamp.PORT))
            answers.append(data)
            if len(answers) >= expect and expect > 0:
                break
        return answers

    def test_default_and_ack(self):
        (answer,) = self.ask(99, 1)
        h = wire.Header.unpack(answer)
        self.assertEqual((h.command, h.message_id, h.source_id, h.destination_id), (2, 1, FRAME_ID, HOST_ID))
        self.assertEqual(len(answer), 36)
        self.assertEqual(struct.unpack_from("<I", answer, 28)[0], wire.ACK_VALUE)
        self.assertEqual(struct.unpack_from("<I", answer, 32)[0], wire.checksum(answer))

    def test_table(self):
        self.assertEqual(self.ask(10, 2, expect=0, timeout=0.3), [])
        (reply,) = self.ask(11, 3)
        h = wire.Header.unpack(reply)
        self.assertEqual((h.command, h.length, len(reply), reply[28:30]), (12, 40, 40, b"\x01\x02"))
        self.assertEqual(self.ask(13, 4, expect=0, timeout=0.3), [], "first one dropped")
        self.assertEqual(len(self.ask(13, 5)), 1)
        (wrong,) = self.ask(14, 6)
        self.assertEqual(wire.Header.unpack(wrong).command, 3)
        (short,) = self.ask(15, 7)
        self.assertEqual(len(short), 30)
        self.assertEqual(len(self.ask(16, 8, expect=2)), 2)
        (other,) = self.ask(17, 9)
        self.assertEqual(wire.Header.unpack(other).source_id, 0x77)
        start = time.monotonic()
        (late,) = self.ask(18, 10)
        self.assertGreaterEqual(time.monotonic() - start, 0.19)
        (no,) = self.ask(19, 11)
        self.assertEqual(struct.unpack_from("<I", no, 28)[0], 5)
        self.assertEqual(self.ask(20, 0, expect=0, timeout=0.2), [], "id 0 is never answered")

    def test_learns_the_host_and_sends_to_it(self):
        heartbeat = wire.message(wire.Header(HOST_ID, wire.ALL_FRAMES_ID, 6, 0, 100, 12, 42), 100)
        self.host.sendto(bytes(heartbeat), ("255.255.255.255", fakeamp.PORT))
        host = self.amp.wait_for_host()
        self.assertEqual(host, ("127.0.0.1", self.host.getsockname()[1], HOST_ID))
        self.assertTrue(self.amp.wait_for(lambda r: any(x.where == "broadcast" for x in r)))

        sent = self.amp.send_identification(self.frame, item_count=2)
        data, _ = self.host.recvfrom(4096)
        self.assertEqual(data, sent)
        for command, size in wire.BROADCAST_SIZES.items():
            sent = self.amp.send_broadcast(self.frame, command)
            data, _ = self.host.recvfrom(4096)
            self.assertEqual((data, len(data)), (sent, size))
            self.assertEqual(wire.Header.unpack(data).message_id, 0)

    def test_requests_by_broadcast_reach_their_frame(self):
        self.host.sendto(request(99, 12), ("255.255.255.255", fakeamp.PORT))
        data, sender = self.host.recvfrom(4096)
        self.assertEqual(sender, ("127.0.0.2", fakeamp.PORT))
        self.assertEqual(wire.Header.unpack(data).message_id, 12)
        self.assertTrue(all(r.time > 0 for r in self.amp.received))


if __name__ == "__main__":
    unittest.main(verbosity=2)
