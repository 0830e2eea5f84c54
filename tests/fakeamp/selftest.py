"""The fake amplifier's own test: its checksum against the case table shared
with the C++ tests, its catalogue against the protocol's byte layouts, and
its answer table over loopback. Binds 127.0.0.x and 255.255.255.255 at port
6017 only; run it in the test command's private network namespace."""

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
from catalogue import CATALOGUE  # noqa: E402

CASES = os.path.join(HERE, "..", "data", "vellnet", "checksum_cases.json")
FRAME_ID = 0x0000000100000002
HOST_ID = 0x0000AAAA0000BBBB

# The protocol's exchanges: request -> (request size, reply type, reply size;
# None: 156 or 176 by product family).
READS = {185: (32, 186, 100), 251: (32, 252, 40), 261: (32, 262, 36), 330: (32, 331, 56),
         332: (36, 333, 40), 334: (36, 335, 40), 336: (36, 337, 40), 338: (36, 339, 40),
         340: (36, 341, 40), 342: (36, 343, 40), 344: (36, 345, 40), 348: (36, 349, 164),
         350: (36, 351, 164), 352: (32, 353, 36), 358: (36, 359, 40), 362: (36, 363, 40),
         364: (36, 365, 40), 368: (32, 369, 48), 370: (32, 371, 48), 372: (36, 373, 52),
         374: (36, 375, 112), 378: (36, 379, 40), 380: (40, 381, 376), 382: (32, 383, 512),
         682: (32, 683, 52), 805: (32, 806, None), 872: (36, 873, 164), 1102: (40, 1103, 36)}
WRITES = {110: 36, 111: 36, 112: 164, 115: 36, 121: 36, 139: 36, 252: 40, 254: 36, 335: 40,
          337: 40, 343: 40, 353: 36, 359: 40, 363: 40, 365: 40, 375: 112, 873: 164, 1100: 44}
COMMANDS = {366: 48, 376: 36}
# Request fields that select what a read answers, and where its reply echoes them.
CHANNEL_READS = (332, 334, 336, 338, 340, 344, 348, 350, 358, 362, 364, 372, 374, 378, 872)
ECHOES = {**{command: [(28, 28, 4)] for command in CHANNEL_READS}, 342: [(28, 28, 4)], 380: [(32, 36, 4)]}
MODELS = {4: "JORVA 3600R", 6: "JORVA 5200", 9: "JORVA 7400R", 14: "7400 SX", 10: "IVRA 31",
          12: "IVRA 57", 11: "IVRA 31 FENNA", 13: "IVRA 57 FENNA", 20: "JORVA 9N22",
          19: "JORVA 6N22", 24: "JORVA 4N22", 28: "JORVA 2N22", 23: "RUNA 170:2V",
          22: "RUNA 95:2V", 21: "RUNA 66:2V", 29: "RUNA 39:2V", 27: "RUNA 33:2V",
          26: "RUNA 14:2V", 25: "RUNA 7:2V"}
QUAV_MASK = 0x3FF84250  # product types with an SPI slot record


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


class CatalogueTable(unittest.TestCase):
    """The table against the protocol's layouts."""

    def test_every_exchange_and_size(self):
        kinds = {"read": READS, "write": WRITES, "command": COMMANDS}
        self.assertEqual({k: sorted(r for r, row in CATALOGUE.messages.items() if row["kind"] == k) for k in kinds},
                         {k: sorted(v) for k, v in kinds.items()})
        for command, row in CATALOGUE.messages.items():
            with self.subTest(command):
                expected = READS.get(command, (WRITES.get(command) or COMMANDS.get(command),))
                self.assertEqual(CATALOGUE.records[command].size, expected[0])
                if row["kind"] == "read":
                    self.assertEqual((row["reply"], CATALOGUE.records[row["reply"]].size), expected[1:])

    def test_fields_lie_between_header_and_checksum(self):
        for code, layout in CATALOGUE.records.items():
            for size in [layout.size] if layout.size else [156, 176]:
                for key, spec in layout.fields.items():
                    with self.subTest(record=code, field=key, size=size):
                        start = spec.offset + size if spec.offset < 0 else spec.offset
                        end = start + (spec.count - 1) * spec.stride + spec.width if spec.count else start + spec.width
                        self.assertGreaterEqual(start, wire.HEADER_SIZE)
                        self.assertLessEqual(end, size - 4)

    def test_echoes_and_indices_are_request_fields(self):
        echoed = {c: [tuple(e) for e in row["echo"]] for c, row in CATALOGUE.messages.items() if "echo" in row}
        self.assertEqual(echoed, ECHOES)
        for command, row in CATALOGUE.messages.items():
            spec = row.get("index")
            if spec not in (None, "unit"):
                with self.subTest(command):
                    self.assertIn((spec[0], spec[1]), [(f.offset, f.kind) for f in CATALOGUE.records[command].fields.values()])

    def test_products(self):
        for product, model in MODELS.items():
            with self.subTest(product):
                row = CATALOGUE.product(product)
                hx5r = 19 <= product <= 29
                self.assertEqual(
                    (row["model"], row["channels"], row["bridge"], row["qrm"], row["ohmwatch"],
                     row["hw_status_size"], row["spi_slot"], row["fusar"], row["arm_marker"]),
                    (model, 0 if 10 <= product <= 13 else 2 if product == 6 else 4,
                     product in (4, 6, 9) or 19 <= product <= 24, hx5r, hx5r, 176 if hx5r else 156,
                     bool(QUAV_MASK >> product & 1), "7400R" if product in (9, 14) else "HX5R" if hx5r else None,
                     "primary"))
        for product in (16, 17, 18):
            self.assertEqual(CATALOGUE.product(product)["arm_marker"], "my8")

    def test_pinned_arm_markers(self):
        self.assertEqual(CATALOGUE.arm_markers,
                         {"primary": "ARM SW Version:", "fallback": "ARM FW Version:", "my8": "MY8 ARM Version:"})
        self.assertEqual([len(m) for m in CATALOGUE.arm_markers.values()], [15, 15, 16])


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
