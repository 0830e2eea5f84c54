"""The fake amplifier's own test: its checksum against the case table shared
with the C++ tests, its catalogue against the protocol's byte layouts as
wirecases.py states them, its answers, value store, jobs and fault modes, its
network side over loopback, and one frame of every product type going
through every exchange of its device tree, byte for byte. Binds 127.0.0.x and
255.255.255.255 at port 6017 only; run it in the test command's private
network namespace."""

import json
import os
import socket
import struct
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import fakeamp  # noqa: E402
import vellwire as wire  # noqa: E402
import wirecases  # noqa: E402
from catalogue import CATALOGUE  # noqa: E402
from wirecases import ACCEPTED, COMMANDS, ECHOES, GAIN_ADDRESS, LAYOUTS, READS, WRITES  # noqa: E402

CASES = os.path.join(HERE, "..", "data", "vellnet", "checksum_cases.json")
FRAME_ID = 0x0000000100000002
SECOND_UNIT = FRAME_ID | 1
HOST_ID = 0x0000AAAA0000BBBB


def request(command, message_id, destination=FRAME_ID, size=32):
    header = wire.Header(HOST_ID, destination, wire.HOST_CLASS, 2, size, command, message_id)
    return bytes(wire.message(header, size))


def catalogue_request(command, message_id=1, destination=FRAME_ID, **fields):
    """A request of the catalogue's size (32 bytes for other types) with
    named fields set: its header and bytes."""
    layout = CATALOGUE.records.get(command)
    size = layout.size if layout else 32
    header = wire.Header(HOST_ID, destination, wire.HOST_CLASS, 2, size, command, message_id)
    data = bytearray(size)
    data[0:wire.HEADER_SIZE] = header.pack()
    for key, value in fields.items():
        layout.set(data, key, value)
    return header, bytes(wire.seal(data))


def selecting_fields(command):
    """Fields that pick channel 2, pair 1, the second chunk or the gain."""
    names = CATALOGUE.records[command].fields
    chosen = {"channel": 2, "pair": 1, "offset": 40, "address": GAIN_ADDRESS}
    return {key: value for key, value in chosen.items() if key in names}


def field(answer, command, key):
    return CATALOGUE.records[command].get(answer, key)


_KINDS = {"u8": "B", "i8": "b", "u16": "H", "i16": "h", "u32": "I", "i32": "i", "u64": "Q", "i64": "q", "f32": "f"}


def _placement(place):
    """A catalogue field as (offset, element code, element width, count, stride)."""
    code = _KINDS.get(place.kind, "s")
    return (place.offset, code, place.width) + ((place.count, place.stride) if place.count else (1, 0))


def _layout_placement(place):
    """The same for a field of the test's own layouts."""
    offset, form = place[0], place[1].lstrip("<")
    count, code = int(form[:-1] or 1), form[-1]
    if code == "s":
        return offset, code, count, 1, 0
    width = struct.calcsize("<" + code)
    if len(place) > 2:
        return offset, code, width, place[2], place[3]
    return (offset, code, width) + ((count, width) if count > 1 else (1, 0))


class ManualHooks:
    """A frame's hooks in a test without network: counts change notices and
    broadcasts, and keeps timed steps until `run` (in time order)."""

    def __init__(self):
        self.changes = 0
        self.broadcasts = []
        self.steps = []

    def changed(self, frame):
        self.changes += 1

    def broadcast(self, frame, command, unit):
        self.broadcasts.append((command, unit))

    def schedule(self, delay, action):
        self.steps.append((delay, len(self.steps), action))

    def run(self, count=None):
        self.steps.sort(key=lambda step: step[:2])
        due, self.steps = self.steps[:count], self.steps[count:] if count is not None else []
        for _, _, action in due:
            action()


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


class CatalogueTable(unittest.TestCase):
    """The table against the protocol's layouts."""

    def test_every_exchange_and_size(self):
        kinds = {"read": READS, "write": WRITES, "command": COMMANDS}
        self.assertEqual({k: sorted(r for r, row in CATALOGUE.messages.items() if row["kind"] == k) for k in kinds},
                         {k: sorted(v) for k, v in kinds.items()})
        for command, row in CATALOGUE.messages.items():
            with self.subTest(command):
                self.assertEqual(CATALOGUE.records[command].size, LAYOUTS[command][0])
                if row["kind"] == "read":
                    reply = row["reply"]
                    self.assertEqual((reply, CATALOGUE.records[reply].size), (READS[command], LAYOUTS[reply][0]))

    def test_fields_match_the_layouts(self):
        self.assertLessEqual(set(CATALOGUE.records), set(LAYOUTS))
        for code, record in CATALOGUE.records.items():
            self.assertEqual(record.size, LAYOUTS[code][0], code)
            for key, place in record.fields.items():
                with self.subTest(record=code, field=key):
                    self.assertEqual(_placement(place), _layout_placement(LAYOUTS[code][1][key]))

    def test_fields_lie_between_header_and_checksum(self):
        for code, layout in CATALOGUE.records.items():
            for size in [layout.size] if layout.size else [156, 176]:
                for key, place in layout.fields.items():
                    with self.subTest(record=code, field=key, size=size):
                        start = place.offset + size if place.offset < 0 else place.offset
                        end = start + (place.count - 1) * place.stride + place.width if place.count else start + place.width
                        self.assertGreaterEqual(start, wire.HEADER_SIZE)
                        self.assertLessEqual(end, size - 4)

    def test_echoes_and_indices_are_request_fields(self):
        echoed = {c: [tuple(e) for e in row["echo"]] for c, row in CATALOGUE.messages.items() if "echo" in row}
        self.assertEqual(echoed, ECHOES)
        for command, row in CATALOGUE.messages.items():
            place = row.get("index")
            if place not in (None, "unit"):
                with self.subTest(command):
                    fields = CATALOGUE.records[command].fields.values()
                    self.assertIn((place[0], place[1]), [(f.offset, f.kind) for f in fields])

    def test_products(self):
        self.assertEqual(sorted(CATALOGUE.products), [p.type for p in wirecases.PRODUCTS])
        for p in wirecases.PRODUCTS:
            with self.subTest(p.type):
                row = CATALOGUE.product(p.type)
                self.assertEqual(
                    (row["model"], row["channels"], row["bridge"], row["qrm"], row["ohmwatch"],
                     row["hw_status_size"], row["spi_slot"], row["fusar"], CATALOGUE.arm_markers[row["arm_marker"]]),
                    (p.model, p.channels, p.bridge, p.qrm, p.qrm, p.status_size, p.spi_slot, p.fusar, p.marker))

    def test_pinned_arm_markers(self):
        self.assertEqual(CATALOGUE.arm_markers, wirecases.ARM_MARKERS)
        self.assertEqual([len(m) for m in CATALOGUE.arm_markers.values()], [15, 15, 16])


class Offline(unittest.TestCase):
    """A frame's answers without network: the frame and its manual hooks."""

    def setUp(self):
        self.frame = fakeamp.FakeFrame(FRAME_ID, "127.0.0.2", 2, 20)
        self.hooks = self.frame.hooks = ManualHooks()

    def answers(self, command, message_id=1, destination=FRAME_ID, effect=True, **fields):
        header, data = catalogue_request(command, message_id, destination, **fields)
        response = self.frame.respond(header, data)
        if response is None:
            return []
        if effect and response.effect:
            response.effect()
        return response.datagrams

    def answer(self, command, **fields):
        (answer,) = self.answers(command, **fields)
        return answer

    def assertWhole(self, answer, command, size, message_id, source=FRAME_ID):
        h = wire.Header.unpack(answer)
        self.assertEqual((h.command, h.length, len(answer), h.message_id, h.source_id, h.destination_id),
                         (command, size, size, message_id, source, HOST_ID))
        self.assertEqual(answer[-4:], wire.checksum(answer).to_bytes(4, "little"))

    def test_every_read_answers_its_record_with_the_request_echoed(self):
        for product, status_size in ((20, 176), (9, 156)):
            frame = fakeamp.FakeFrame(FRAME_ID, "127.0.0.2", 2, product)
            for command, reply in READS.items():
                with self.subTest(product=product, command=command):
                    header, data = catalogue_request(command, 5000 + command, **selecting_fields(command))
                    (answer,) = frame.respond(header, data).datagrams
                    self.assertWhole(answer, reply, wirecases.size_of(reply, status_size), 5000 + command)
                    for source_at, target_at, width in ECHOES.get(command, []):
                        self.assertEqual(answer[target_at:target_at + width], data[source_at:source_at + width])

    def test_every_write_and_command_is_acknowledged(self):
        for command in list(WRITES) + list(COMMANDS):
            with self.subTest(command):
                answer = self.answer(command, message_id=9)
                self.assertWhole(answer, wire.TYPE_ACK, wire.ACK_SIZE, 9)
                self.assertEqual(field(answer, 2, "code"), ACCEPTED)

    def test_the_second_unit_answers_from_its_own_id(self):
        for command in (332, 110, 111, 353, 1100, 376, 99):
            for destination in (FRAME_ID, SECOND_UNIT):
                with self.subTest(command=command, destination=hex(destination)):
                    (answer,) = self.answers(command, destination=destination)
                    self.assertEqual(wire.Header.unpack(answer).source_id, destination)

    def test_a_write_changes_what_later_reads_return(self):
        cases = [  # write, its fields, read, its fields, reply field, value read back
            (335, {"channel": 1, "value": 24}, 334, {"channel": 1}, "value", 24),
            (337, {"channel": 3, "value": 1}, 336, {"channel": 3}, "value", 1),
            (343, {"pair": 1, "bridged": 1}, 342, {"pair": 1}, "bridged", 1),
            (353, {"mode": 0}, 352, {}, "mode", 0),
            (359, {"channel": 2, "value": 12.5}, 358, {"channel": 2}, "value", 12.5),
            (363, {"channel": 0, "value": 650.0}, 362, {"channel": 0}, "value", 650.0),
            (365, {"channel": 1, "value": 8.0}, 364, {"channel": 1}, "value", 8.0),
            (375, {"channel": 2, "frequency": [10, 23000], "enabled": [1, 1]}, 374, {"channel": 2}, "frequency",
             [10.0, 23000.0]),
            (873, {"channel": 2, "text": "Left"}, 872, {"channel": 2}, "text", b"Left"),
            (252, {"current": 123, "fuse_type": 2}, 251, {}, "fuse_type", 2),
            (1100, {"address": GAIN_ADDRESS, "value": 0.5}, 1102, {"address": GAIN_ADDRESS}, "value", 0.5),
            (112, {"name": "Stage left"}, 382, {}, "name", b"Stage left"),
        ]
        for write, write_fields, read, read_fields, key, expected in cases:
            with self.subTest(write):
                before = field(self.answer(read, **read_fields), READS[read], key)
                self.assertNotEqual(before, expected)
                self.answer(write, **write_fields)
                self.assertEqual(field(self.answer(read, **read_fields), READS[read], key), expected)
        self.assertEqual(field(self.answer(334, channel=0), 335, "value"), 0, "another channel keeps its value")
        self.assertEqual(self.hooks.changes, 0, "the host's own writes are no change on the amplifier's side")

    def test_a_refused_write_changes_nothing(self):
        self.frame.rules = [{"command": 335, "ack_value": 0}]
        self.assertEqual(field(self.answer(335, channel=1, value=24), 2, "code"), 0)
        self.assertEqual(field(self.answer(334, channel=1), 335, "value"), 0)

    def test_the_fuse_data_write_is_acknowledged_with_any_code(self):
        for code, kept in ((5, 160), (-13, 160), (ACCEPTED, 123)):
            with self.subTest(code):
                self.frame = fakeamp.FakeFrame(FRAME_ID, "127.0.0.2", 2, 20,
                                               rules=[{"command": 252, "ack_value": code}])
                self.assertEqual(field(self.answer(252, current=123, fuse_type=2), 2, "code"), code)
                self.assertEqual(field(self.answer(251), 252, "current"), kept)

    def test_scripted_values_and_identity(self):
        frame = fakeamp.FakeFrame(FRAME_ID, "127.0.0.2", 2, 17, protocol_version=156, image0_version=0x0203,
                                  values=[{"record": 333, "index": 0, "value": 188}, {"record": 806, "status_word": 7}])
        self.assertEqual(frame.identification_fields()["ident84"], 156)
        self.assertEqual(frame.identification_fields()["ident80"], 0x0203)
        self.assertEqual(frame.values(333, 0)["value"], 188)
        self.assertEqual(frame.values(806)["status_word"], 7)
        self.assertEqual(frame.values(383)["version"], b"MY8 ARM Version: 2.15")
        self.assertEqual(frame.values(383)["name"], b"Fake 00000001:00000002")
        self.assertEqual(frame.values(186)["serial"], 2)
        frame = fakeamp.FakeFrame(FRAME_ID, "127.0.0.2", 2, 20, arm_marker="fallback", arm_version="3.")
        self.assertEqual(frame.values(383)["version"], b"ARM FW Version: 3.")
        frame = fakeamp.FakeFrame(FRAME_ID, "127.0.0.2", 2, 20, arm_marker="")
        self.assertEqual(frame.values(383)["version"], b" 2.15", "no marker")
        with self.assertRaises(ValueError):
            frame.configure({"no such key": 1})

    def test_fault_modes(self):
        cases = [  # name, rules, request, its fields, check of the answers
            ("a type dropped", [{"command": 332, "action": "never"}], 332, {"channel": 1}, []),
            ("one channel dropped", [{"command": 332, "index": 2, "action": "never"}], 332, {"channel": 2}, []),
            ("another channel answered", [{"command": 332, "index": 2, "action": "never"}], 332, {"channel": 1},
             [(333, 40, {"channel": 1})]),
            ("wrong channel", [{"command": 332, "fields": {"channel": 3}}], 332, {"channel": 1},
             [(333, 40, {"channel": 3})]),
            ("wrong size", [{"command": 330, "reply_size": 52}], 330, {}, [(331, 52, {})]),
            ("acknowledge -7 instead", [{"command": 330, "action": "ack", "ack_value": -7}], 330, {},
             [(2, 36, {"code": -7})]),
            ("acknowledge -13 instead", [{"command": 340, "action": "ack", "ack_value": -13}], 340, {"channel": 0},
             [(2, 36, {"code": -13})]),
            ("a 28-byte acknowledge", [{"command": 330, "action": "ack", "reply_size": 28}], 330, {}, [(2, 28, {})]),
            ("scripted temperature levels",
             [{"command": 330, "fields": {"psu_level": 5, "channel_level": [1, 2, 3, 4]}}], 330, {},
             [(331, 56, {"psu_level": 5, "channel_level": [1, 2, 3, 4]})]),
            ("hardware status one byte short", [{"command": 805, "reply_size": 175}], 805, {}, [(806, 175, {})]),
            ("hardware status of the other platform", [{"command": 805, "reply_size": 156}], 805, {},
             [(806, 156, {})]),
            ("hardware status word", [{"command": 805, "fields": {"status_word": 0x0120}}], 805, {},
             [(806, 176, {"status_word": 0x0120})]),
            ("limited current", [{"command": 261, "fields": {"current": 123}}], 261, {},
             [(262, 36, {"current": 123})]),
            ("stale offset", [{"command": 380, "stale_offset": True}], 380, {"channel": 0, "offset": 40},
             [(381, 376, {"offset": 0})]),
            ("fixed offset", [{"command": 380, "stale_offset": 80}], 380, {"channel": 0, "offset": 40},
             [(381, 376, {"offset": 80})]),
            ("hostile total", [{"command": 380, "fields": {"total": 1000000}}], 380, {"channel": 0},
             [(381, 376, {"total": 1000000})]),
            ("result present 0", [{"command": 380, "fields": {"present": 0}}], 380, {"channel": 0},
             [(381, 376, {"present": 0})]),
            ("another type", [{"command": 362, "reply_type": 359}], 362, {"channel": 0}, [(359, 40, {})]),
            ("twice", [{"command": 352, "duplicate": True}], 352, {}, [(353, 36, {"mode": 1})] * 2),
        ]
        for name, rules, command, fields, expected in cases:
            with self.subTest(name):
                self.frame.rules = rules
                answers = self.answers(command, message_id=77, **fields)
                self.assertEqual(len(answers), len(expected))
                for answer, (reply, size, values) in zip(answers, expected):
                    h = wire.Header.unpack(answer)
                    self.assertEqual((h.command, h.length, len(answer), h.message_id), (reply, size, size, 77))
                    if size > wire.HEADER_SIZE:
                        self.assertEqual(answer[-4:], wire.checksum(answer).to_bytes(4, "little"))
                    for key, value in values.items():
                        self.assertEqual(field(answer, reply, key), value)

    def test_the_first_n_are_dropped(self):
        self.frame.rules = [{"command": 330, "drop": 2}]
        self.assertEqual([len(self.answers(330, message_id=i)) for i in range(1, 5)], [0, 0, 1, 1])

    def test_a_share_of_requests_is_answered(self):
        for share, low, high in ((0.0, 0, 0), (0.2, 20, 60), (1.0, 200, 200)):
            with self.subTest(share=share):
                self.frame.rules = [{"command": 330, "answer_share": share}]
                answered = sum(len(self.answers(330, message_id=i)) for i in range(1, 201))
                self.assertGreaterEqual(answered, low)
                self.assertLessEqual(answered, high)

    def test_sweep_chunks(self):
        sweep = CATALOGUE.default_sweep()
        self.assertEqual(field(self.answer(380, channel=1), 381, "present"), 0, "no sweep held at first")
        self.frame.set_sweep(1)
        cases = [(0, 40), (40, 40), (80, 40), (120, 28)]  # offset, points in the chunk
        for offset, count in cases:
            with self.subTest(offset):
                values = CATALOGUE.records[381].values(self.answer(380, channel=1, offset=offset))
                self.assertEqual((values["present"], values["total"], values["offset"], values["result"]),
                                 (1, 148, offset, 0))
                self.assertAlmostEqual(values["dc"], sweep["dc"], places=5)
                expected = sweep["points"][offset:offset + count] + [(0.0, 0.0)] * (40 - count)
                for got, want in zip(zip(values["real"], values["imag"]), expected):
                    self.assertAlmostEqual(got[0], want[0], places=4)
                    self.assertAlmostEqual(got[1], want[1], places=4)
        for total in (-1, 0, 10, 1000000):
            with self.subTest(total=total):
                self.frame.set_sweep(2, total=total)
                values = CATALOGUE.records[381].values(self.answer(380, channel=2, offset=0))
                self.assertEqual(values["total"], total)
                self.assertEqual(sum(1 for re in values["real"] if re != 0.0), max(0, min(40, total)))

    def test_sweep_job(self):
        self.assertEqual(field(self.answer(376, channel=1), 2, "code"), ACCEPTED)
        self.assertEqual(len(self.hooks.steps), 2)
        self.hooks.run(1)
        self.assertEqual((self.frame.values(379, 1)["status"], self.frame.values(379, 0)["status"]), (2, 0))
        self.assertEqual((self.hooks.changes, self.frame.sweep(1)["present"]), (1, 0))
        self.hooks.run()
        self.assertEqual(self.frame.values(379, 1)["status"], 0)
        self.assertEqual((self.frame.sweep(1)["present"], self.frame.sweep(1)["result"]), (1, 0))
        self.assertEqual(self.hooks.changes, 2)

    def test_scripted_sweep_job_fails(self):
        self.frame.configure({"jobs": {"sweep": [{"status": 2}, {"status": 0, "result": 7}]}})
        self.answer(376, channel=0)
        self.hooks.run()
        self.assertEqual((self.frame.values(379, 0)["status"], self.frame.sweep(0)["result"]), (0, 7))
        self.assertEqual(self.frame.sweep(0)["present"], 0)

    def test_a_refused_start_runs_nothing(self):
        for command, fields in ((376, {"channel": 0}), (366, {"words": [7, 0, 0, 0]})):
            with self.subTest(command):
                self.frame.rules = [{"command": command, "ack_value": 0}]
                self.assertEqual(field(self.answer(command, **fields), 2, "code"), 0)
                self.assertEqual(self.hooks.steps, [])

    def test_calibration_job_and_abort(self):
        self.answer(366, words=[0, 0, 7, 0])
        self.hooks.run(1)
        self.assertEqual(self.frame.values(371)["status"], [0, 0, 2, 0])
        self.hooks.run()
        self.assertEqual((self.frame.values(371)["status"], self.frame.values(369)["result"]),
                         ([0, 0, 0, 0], [0, 0, 0, 0]))
        self.assertEqual(self.hooks.changes, 2)

        self.frame.configure({"jobs": {"calibration": [{"status": 2}, {"after": 1, "status": 0, "result": 0}]}})
        self.answer(366, words=[0, 7, 0, 0])
        self.hooks.run(1)
        self.answer(366, words=[0, 0, 0, 0])  # abort: the start's last phase never comes
        self.hooks.run()
        self.assertEqual((self.frame.values(371)["status"], self.frame.values(369)["result"]),
                         ([0, 0, 0, 0], [0, 1, 0, 0]))
        self.assertEqual(self.hooks.changes, 4)

    def test_standby_switches_the_on_bit_and_reports_it(self):
        for working, on in ((0, 0), (1, 1)):
            with self.subTest(working):
                self.answer(254, working=working)
                self.assertEqual(self.frame.values(165)["device_status"] & 1, on)
                self.assertEqual(self.hooks.broadcasts[-1], (165, 0))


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

    def send(self, data, address=("127.0.0.2", fakeamp.PORT)):
        self.host.sendto(data, address)

    def collect(self, expect=1, timeout=1.0, source=("127.0.0.2", fakeamp.PORT)):
        answers = []
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.host.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                data, sender = self.host.recvfrom(4096)
            except socket.timeout:
                break
            self.assertEqual(sender, source)
            answers.append(data)
            if len(answers) >= expect and expect > 0:
                break
        return answers

    def ask(self, command, message_id, expect=1, timeout=1.0):
        self.send(request(command, message_id))
        return self.collect(expect, timeout)

    def heartbeat(self):
        beat = wire.message(wire.Header(HOST_ID, wire.ALL_FRAMES_ID, 6, 0, 100, 12, 42), 100)
        self.send(bytes(beat), ("255.255.255.255", fakeamp.PORT))
        self.assertTrue(self.amp.wait_for_host())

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
        self.heartbeat()
        self.assertEqual(self.amp.host, ("127.0.0.1", self.host.getsockname()[1], HOST_ID))
        self.assertTrue(self.amp.wait_for(lambda r: any(x.where == "broadcast" for x in r)))

        sent = self.amp.send_identification(self.frame, item_count=2)
        data, _ = self.host.recvfrom(4096)
        self.assertEqual(data, sent)
        self.assertEqual(wire.Header.unpack(data).source_id, FRAME_ID)
        newcomer = self.amp.send_identification(self.frame, source_id=0x77)
        data, _ = self.host.recvfrom(4096)
        self.assertEqual((data, wire.Header.unpack(data).source_id), (newcomer, 0x77))
        self.assertEqual(data[72], self.frame.product_type)
        for command, size in wire.BROADCAST_SIZES.items():
            sent = self.amp.send_broadcast(self.frame, command)
            data, _ = self.host.recvfrom(4096)
            self.assertEqual((data, len(data)), (sent, size))
            self.assertEqual(wire.Header.unpack(data).message_id, 0)

    def test_newcomers_are_frames_the_host_never_heard(self):
        self.heartbeat()
        self.amp.announce_newcomers(self.frame, 0.05)
        newcomers = [self.host.recvfrom(4096)[0] for _ in range(3)]
        self.assertEqual([wire.Header.unpack(data).source_id for data in newcomers],
                         [FRAME_ID + 2, FRAME_ID + 4, FRAME_ID + 6])
        self.assertEqual({(wire.Header.unpack(data).command, data[72]) for data in newcomers},
                         {(wire.TYPE_ID_SINGLE, self.frame.product_type)})

    def test_requests_by_broadcast_reach_their_frame_or_its_second_unit(self):
        for destination in (FRAME_ID, SECOND_UNIT):
            with self.subTest(hex(destination)):
                self.send(request(99, 12, destination), ("255.255.255.255", fakeamp.PORT))
                (data,) = self.collect()
                h = wire.Header.unpack(data)
                self.assertEqual((h.message_id, h.source_id), (12, destination))
        self.assertTrue(all(r.time > 0 for r in self.amp.received))

    def test_identification_and_change_notices(self):
        self.heartbeat()
        data = self.amp.send_identification(self.frame)
        self.assertEqual((data[72], struct.unpack_from("<ii", data, 80)), (1, (1, 157)))
        self.host.recvfrom(4096)
        self.amp.set_values(self.frame, 333, 0, value=188)
        (notice,) = self.collect()
        self.assertEqual(struct.unpack_from("<B", notice, 36)[0], 1)
        self.assertEqual(struct.unpack_from("<IIi", notice, 40), (0xFA4E, 0xFA4E, 1))
        self.assertEqual(struct.unpack_from("<i", notice, 60)[0], 1)
        header, read = catalogue_request(332, 3, channel=0)
        self.send(read)
        (answer,) = self.collect()
        self.assertEqual(field(answer, 333, "value"), 188)

    def test_a_job_announces_each_phase(self):
        self.heartbeat()
        self.frame.configure({"jobs": {"sweep": [{"after": 0.05, "status": 2},
                                                 {"after": 0.1, "status": 0, "result": 0, "data": True}]}})
        self.send(catalogue_request(376, 5, channel=3)[1])
        answers = self.collect(expect=3)
        self.assertEqual([wire.Header.unpack(a).command for a in answers], [2, 4, 4])
        self.assertEqual([struct.unpack_from("<i", a, 48)[0] for a in answers[1:]], [1, 2])
        self.send(catalogue_request(380, 6, channel=3)[1])
        (chunk,) = self.collect()
        self.assertEqual((field(chunk, 381, "present"), field(chunk, 381, "total")), (1, 148))

    def test_broadcasts_carry_scripted_records(self):
        self.heartbeat()
        stranger = 0x0000000900000007  # an ID without a frame, odd, and its even partner has none either
        cases = [  # type, unit, source ID, fields, (offset, format, value) expected
            (165, 0, None, {"device_status": 0x0001, "psu_status": 0x3000,
                            "channel_flags": [None, None, None, 1 << 28]},
             [(28, "<H", 1), (76, "<H", 0x3000), (56, "<I", 1 << 28)]),
            (116, 1, None, {"rms": [0.5, None, 0.25], "peak": [1.0]},
             [(40, "<f", 0.5), (64, "<f", 0.25), (44, "<f", 1.0)]),
            (116, 0, stranger, {"rms": [0.75]}, [(40, "<f", 0.75)]),
            (115, 0, None, {"selected": 1}, [(28, "<h", 1)]),
            (165, 0, None, {"monitor": {"hex": "0100" + "00" * 46 + "0030" + "00" * 10}},
             [(28, "<H", 1), (76, "<H", 0x3000), (56, "<I", 0)]),
        ]
        for command, unit, source_id, fields, expected in cases:
            with self.subTest(command=command, unit=unit, source_id=source_id):
                self.amp.send_broadcast(self.frame, command, unit=unit, source_id=source_id, **fields)
                (data,) = self.collect()
                h = wire.Header.unpack(data)
                self.assertEqual((h.command, len(data), h.source_id, h.message_id),
                                 (command, wire.BROADCAST_SIZES[command], source_id or FRAME_ID | unit, 0))
                self.assertEqual(data[-4:], wire.checksum(data).to_bytes(4, "little"))
                for offset, form, value in expected:
                    self.assertEqual(struct.unpack_from(form, data, offset)[0], value)

    def taken(self, data):
        """Sends a request and returns the fake's record of it once it has
        taken it: whether the request was lost is decided then, not by how
        long its answer takes on a busy machine."""
        with self.amp._lock:
            seen = len(self.amp.received)
        self.send(data)
        self.assertTrue(self.amp.wait_for(lambda received: len(received) > seen, timeout=30))
        with self.amp._lock:
            return self.amp.received[seen]

    def test_seeded_loss(self):
        def lost_pattern(seed):
            self.amp.loss = fakeamp.Loss(0.5, 0.0, seed)
            pattern = []
            for message_id in range(1, 13):
                lost = self.taken(request(99, message_id)).lost
                if lost:
                    self.assertEqual(self.collect(expect=0, timeout=0.15), [], "a lost request answered")
                else:
                    (answer,) = self.collect(timeout=30)
                    self.assertEqual(wire.Header.unpack(answer).message_id, message_id)
                pattern.append(lost)
            return pattern
        first = lost_pattern(3)
        self.assertEqual(lost_pattern(3), first)
        self.assertTrue(any(first) and not all(first))
        with self.amp._lock:
            lost = [r for r in self.amp.received if r.lost]
        self.assertEqual(len(lost), 2 * sum(first))
        self.assertIn('"lost": true', lost[0].to_json())
        self.amp.loss = fakeamp.Loss(0.0, 1.0, 0)
        self.assertFalse(self.taken(request(99, 30)).lost, "its request still arrived")
        self.assertEqual(self.collect(expect=0, timeout=0.3), [], "an answer lost")


class EveryProductOverLoopback(unittest.TestCase):
    """One frame of every product type on 127.0.0.2 upward, and a host socket
    that announces itself by heartbeat and then goes through each exchange of
    the product's tree (wirecases.steps): every answer, change notice and
    broadcast is compared byte for byte with the message built from the
    test's own layouts."""

    CHANGER_ID = 0x0000ABCD00001234
    IMAGE0_VERSION = 0x0203

    def setUp(self):
        self.frames = [fakeamp.FakeFrame(0x0000000500000000 | p.type << 4, "127.0.0.%d" % (2 + number),
                                         wirecases.FRAME_CLASS, p.type, changer_id=self.CHANGER_ID,
                                         image0_version=self.IMAGE0_VERSION, jobs=wirecases.FAST_JOBS)
                       for number, p in enumerate(wirecases.PRODUCTS)]
        self.amp = fakeamp.FakeAmp(self.frames).start()
        self.host = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.host.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        self.host.bind(("127.0.0.1", 0))
        self.host.settimeout(2.0)
        self.send(wirecases.message(wirecases.HEARTBEAT, HOST_ID, wirecases.ALL_FRAMES_ID, wirecases.HOST_CLASS,
                                    0, 42), "255.255.255.255")
        self.assertTrue(self.amp.wait_for_host())
        self.message_id = 0
        self.changes = 0

    def tearDown(self):
        self.host.close()
        self.amp.stop()

    def test_every_exchange_of_every_product(self):
        for p, frame in zip(wirecases.PRODUCTS, self.frames):
            with self.subTest(product=p.type):
                self.converse(p, frame)

    def converse(self, p, frame):
        self.changes = 0
        self.amp.send_identification(frame)
        self.expect_identification(p, frame, "discovery")
        for step in wirecases.steps(p):
            self.exchange(p, frame, step)
        for command, unit, fields in wirecases.BROADCASTS:
            self.amp.send_broadcast(frame, command, unit=unit, **fields)
            self.expect_broadcast(frame, command, unit, fields, "broadcast %d from unit %d" % (command, unit))
        self.host.settimeout(0.05)
        try:
            self.fail("nothing more expected, got %s" % self.host.recvfrom(4096)[0].hex())
        except socket.timeout:
            pass
        finally:
            self.host.settimeout(2.0)

    def exchange(self, p, frame, step):
        if step.store is not None:
            record, index, values = step.store
            if record == "sweep":
                self.amp.set_sweep(frame, index, **values)
            else:
                self.amp.set_values(frame, record, index, **values)
            self.expect_identification(p, frame, "%s: the scripted change" % step.name)
        self.message_id += 1
        command, fields = step.request
        unit = frame.frame_id | step.unit
        self.send(wirecases.message(command, HOST_ID, unit, wirecases.HOST_CLASS, wirecases.FRAME_CLASS,
                                    self.message_id, **fields),
                  "255.255.255.255" if step.by_broadcast else frame.address)
        reply, reply_fields = step.reply
        self.expect(frame, wirecases.message(reply, unit, HOST_ID, wirecases.FRAME_CLASS, wirecases.HOST_CLASS,
                                             self.message_id, size=wirecases.size_of(reply, p.status_size),
                                             **reply_fields), step.name)
        for then in step.then:
            if then == ("identification",):
                self.expect_identification(p, frame, "%s: a job's phase" % step.name)
            else:
                self.expect_broadcast(frame, *then, "%s: broadcast" % step.name)

    def send(self, data, address):
        self.host.sendto(data, (address, fakeamp.PORT))

    def expect_identification(self, p, frame, what):
        """The frame's identification, its change times raised once per change
        on its side."""
        fields = {"item_count": 1, "changer_id_high": self.CHANGER_ID >> 32,
                  "changer_id_low": self.CHANGER_ID & wirecases.LOW_WORD, "change_time_even": self.changes,
                  "change_time_odd": self.changes, "product": p.type, "image0_version": self.IMAGE0_VERSION,
                  "protocol_version": wirecases.PROTOCOL_VERSION}
        what = "%s: identification %d" % (what, self.changes)
        self.expect_broadcast(frame, wirecases.IDENTIFICATION, 0, fields, what)
        self.changes += 1

    def expect_broadcast(self, frame, command, unit, fields, what):
        self.expect(frame, wirecases.message(command, frame.frame_id | unit, wirecases.ALL_FRAMES_ID,
                                             wirecases.FRAME_CLASS, 0, 0, **fields), what)

    def expect(self, frame, expected, what):
        try:
            data, sender = self.host.recvfrom(4096)
        except socket.timeout:
            self.fail("%s: nothing came" % what)
        self.assertEqual(sender, (frame.address, fakeamp.PORT), what)
        if data != expected:
            at = next((i for i, (a, b) in enumerate(zip(data, expected)) if a != b), min(len(data), len(expected)))
            self.fail("%s: %d bytes, %d expected, first difference at offset %d\n got      %s\n expected %s"
                      % (what, len(data), len(expected), at, data.hex(" ", 4), expected.hex(" ", 4)))


class CommandLine(unittest.TestCase):
    """The fake as a C++ test starts it: a script, JSON lines."""

    def test_script_values_events_and_output(self):
        frame = 0x100000006
        script = {"frames": {hex(frame): {"values": [{"record": 333, "index": 1, "value": 188}],
                                          "rules": [{"command": 330, "action": "ack", "ack_value": -7}]}},
                  "events": [{"at": 0.0, "frame": hex(frame), "send": 165, "fields": {"psu_status": 0x3000}}]}
        process = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "fakeamp.py"), "--frame", "%#x@127.0.0.6:2:21" % frame,
             "--script", json.dumps(script), "--count", "4", "--timeout", "20"],
            stdout=subprocess.PIPE, text=True)
        host = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        host.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        host.bind(("127.0.0.1", 0))
        host.settimeout(5.0)
        try:
            self.assertEqual(process.stdout.readline().strip(), "READY")
            beat = wire.message(wire.Header(HOST_ID, wire.ALL_FRAMES_ID, 6, 0, 100, 12, 42), 100)
            host.sendto(bytes(beat), ("255.255.255.255", fakeamp.PORT))
            status, _ = host.recvfrom(4096)
            self.assertEqual((wire.Header.unpack(status).command, struct.unpack_from("<H", status, 76)[0]),
                             (165, 0x3000))
            address = ("127.0.0.6", fakeamp.PORT)
            exchanges = [  # request, its fields, reply type, reply size, (field, value)
                (332, {"channel": 1}, 333, 40, ("value", 188)),
                (330, {}, 2, 36, ("code", -7)),
                (805, {}, 806, 176, ("status_word", 0)),
            ]
            for message_id, (command, fields, reply, size, (key, value)) in enumerate(exchanges, 1):
                host.sendto(catalogue_request(command, message_id, frame, **fields)[1], address)
                answer, _ = host.recvfrom(4096)
                self.assertEqual((wire.Header.unpack(answer).command, len(answer), field(answer, reply, key)),
                                 (reply, size, value))
            lines = [json.loads(process.stdout.readline()) for _ in range(4)]
            self.assertEqual([line["where"] for line in lines], ["broadcast"] + ["127.0.0.6"] * 3)
            self.assertEqual([struct.unpack_from("<H", bytes.fromhex(line["hex"]), 22)[0] for line in lines[1:]],
                             [332, 330, 805])
            self.assertTrue(all(line["checksum_ok"] for line in lines))
        finally:
            host.close()
            self.assertEqual(process.wait(timeout=20), 0)
            process.stdout.close()



class NetworkIsolation(unittest.TestCase):
    """The fake broadcasts to 255.255.255.255: it starts only where loopback
    is the only interface, as in the test command's namespace."""

    def setUp(self):
        self.real = socket.if_nameindex
        self.addCleanup(setattr, socket, "if_nameindex", self.real)

    def test_the_test_commands_namespace_has_loopback_only(self):
        self.assertEqual(fakeamp.non_loopback_interfaces(), [])

    def test_another_interface_stops_the_start_and_names_the_test_command(self):
        socket.if_nameindex = lambda: self.real() + [(99, "eth7")]
        amp = fakeamp.FakeAmp([])
        with self.assertRaises(fakeamp.NetworkNotIsolated) as refused:
            amp.start()
        self.assertIn("(eth7)", str(refused.exception))
        self.assertIn("scripts/test", str(refused.exception))
        self.assertIsNone(amp._broadcast_socket)

    def test_the_program_refuses_without_opening_a_socket(self):
        script = ("import socket, sys; sys.path.insert(0, %r); import fakeamp; "
                  "real = socket.if_nameindex; socket.if_nameindex = lambda: real() + [(99, 'eth7')]; "
                  "sys.exit(fakeamp.main(['--timeout', '1']))" % HERE)
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=20)
        self.assertEqual(done.returncode, 2)
        self.assertNotIn("READY", done.stdout)
        self.assertIn("scripts/test", done.stderr)

if __name__ == "__main__":
    unittest.main(verbosity=2)
