"""The self-test's own statement of the amplifier protocol: record layouts,
the product rows and, per product, the exchanges its device tree makes.

Written from the protocol's byte layouts and kept apart from catalogue.json on
purpose: the self-test builds every request and every expected answer from
these tables, byte for byte, so that the fake's catalogue and this second
transcription check each other. Only the checksum comes from vellwire, whose
checksum is checked against the case table shared with the C++ tests."""

import struct
from typing import NamedTuple

import vellwire as wire

HEADER = struct.Struct("<IIIIHHHHI")
LOW_WORD = 0xFFFFFFFF
ALL_FRAMES_ID = 0xFFFFFFFEFFFFFFFD
HOST_CLASS = 6
FRAME_CLASS = 2
ACK = 2
ACCEPTED = -2
IDENTIFICATION = 4
HEARTBEAT = 12  # the host's identification in dynamic port mode
SELECTION = 115
TOP_LEVEL = 116
STATUS = 165
GAIN_ADDRESS = 0x0001000100000006  # bytes 06 00 00 00 01 00 01 00: the module gain
METER_FIXED = 15
PROTOCOL_VERSION = 157
ARM_VERSION = "2.15"
SWEEP_POINTS = 148
SWEEP_CHUNK = 40

CHANNEL = {"channel": (28, "<i")}
CHANNEL_VALUE = {"channel": (28, "<i"), "value": (32, "<i")}
CHANNEL_FLOAT = {"channel": (28, "<i"), "value": (32, "<f")}
CHANNEL_TEXT = {"channel": (28, "<i"), "text": (32, "128s")}
WORDS = (28, "<4i")  # one word per channel, 0 to 3

# type -> (whole message size; None: by product, 156 or 176 bytes), fields
# {name: (offset, struct format) or (offset, format, count, stride)}; a
# negative offset counts from the end of the message.
LAYOUTS = {
    ACK: (36, {"code": (28, "<i")}),
    IDENTIFICATION: (100, {"item_count": (36, "<B"), "changer_id_high": (40, "<I"),
                           "changer_id_low": (44, "<I"), "change_time_even": (48, "<i"),
                           "change_time_odd": (60, "<i"), "product": (72, "<B"), "image0_version": (80, "<i"),
                           "protocol_version": (84, "<i")}),
    HEARTBEAT: (100, {}),
    110: (36, {"fixed": (28, "<H"), "interval": (30, "<H")}),
    111: (36, {"fixed": (28, "<H"), "interval": (30, "<H")}),
    112: (164, {"name": (28, "128s")}),
    SELECTION: (36, {"selected": (28, "<h")}),
    TOP_LEVEL: (156, {"module": (28, "<h"), "rms": (40, "<f", 8, 12), "peak": (44, "<f", 8, 12)}),
    120: (36, {}),   # clip broadcast
    150: (164, {}),  # input meter broadcast
    121: (36, {"factory": (28, "<I")}),
    139: (36, {"freeze": (28, "<H")}),
    STATUS: (92, {"device_status": (28, "<H"), "channel_flags": (32, "<I", 4, 8), "psu_status": (76, "<H"),
                  "monitor": (28, "60s")}),
    185: (32, {}),
    186: (100, {"model_id": (40, "<I"), "quav_swfid": (44, "<I"), "quav_major": (48, "<I"),
                "quav_minor": (52, "<I"), "quav_build": (56, "<I"), "serial": (84, "<I")}),
    251: (32, {}),
    252: (40, {"current": (28, "<i"), "fuse_type": (32, "<I")}),
    254: (36, {"working": (28, "<B")}),
    261: (32, {}),
    262: (36, {"current": (28, "<i")}),
    330: (32, {}),
    331: (56, {"readings": (28, "24s"), "psu_level": (28, "<B"), "amp_level": (32, "<B"),
               "channel_level": (36, "<B", 4, 4)}),
    332: (36, CHANNEL), 333: (40, CHANNEL_VALUE),
    334: (36, CHANNEL), 335: (40, CHANNEL_VALUE),
    336: (36, CHANNEL), 337: (40, CHANNEL_VALUE),
    338: (36, CHANNEL), 339: (40, CHANNEL_VALUE),
    340: (36, CHANNEL), 341: (40, {"channel": (28, "<i"), "value": (32, "<I")}),
    342: (36, {"pair": (28, "<i")}), 343: (40, {"pair": (28, "<i"), "bridged": (32, "<i")}),
    344: (36, CHANNEL), 345: (40, CHANNEL_VALUE),  # 345's channel is not read; the fake echoes it
    348: (36, CHANNEL), 349: (164, CHANNEL_TEXT),
    350: (36, CHANNEL), 351: (164, CHANNEL_TEXT),
    352: (32, {}), 353: (36, {"mode": (28, "<I")}),
    358: (36, CHANNEL), 359: (40, CHANNEL_FLOAT),
    362: (36, CHANNEL), 363: (40, CHANNEL_FLOAT),
    364: (36, CHANNEL), 365: (40, CHANNEL_FLOAT),
    366: (48, {"words": WORDS}),
    368: (32, {}), 369: (48, {"result": WORDS}),
    370: (32, {}), 371: (48, {"status": WORDS}),
    372: (36, CHANNEL), 373: (52, {"channel": (28, "<i"), "low": (32, "<f"), "high": (36, "<f")}),
    374: (36, CHANNEL),
    375: (112, {"channel": (28, "<i"), "lower_threshold": (32, "<2f"), "upper_threshold": (40, "<2f"),
                "reference": (48, "<2f"), "enabled": (56, "<2I"), "factor": (64, "<2f"), "cable": (72, "<2f"),
                "frequency": (80, "<2f"), "amplitude": (88, "<2f"), "calibration_time": (96, "<Q")}),
    376: (36, CHANNEL),
    378: (36, CHANNEL), 379: (40, {"channel": (28, "<i"), "status": (32, "<i")}),  # 28 not read; echoed
    380: (40, {"channel": (28, "<i"), "offset": (32, "<i")}),
    381: (376, {"result": (28, "<i"), "offset": (36, "<i"), "present": (40, "<I"), "total": (44, "<i"),
                "dc": (48, "<f"), "real": (52, "<40f"), "imag": (212, "<40f")}),
    382: (32, {}),
    383: (512, {"version": (112, "128s"), "name": (240, "268s")}),  # texts up to their NUL
    682: (32, {}), 683: (52, {"info": (28, "20s")}),
    805: (32, {}), 806: (None, {"status_word": (-6, "<H")}),
    872: (36, CHANNEL), 873: (164, CHANNEL_TEXT),
    1100: (44, {"address": (28, "<Q"), "value": (36, "<f")}),
    1102: (40, {"address": (28, "<Q")}),
    1103: (36, {"value": (28, "<f")}),
}

# The exchanges by kind: read request -> reply type; writes and commands are
# acknowledged.
READS = {185: 186, 251: 252, 261: 262, 330: 331, 332: 333, 334: 335, 336: 337, 338: 339, 340: 341,
         342: 343, 344: 345, 348: 349, 350: 351, 352: 353, 358: 359, 362: 363, 364: 365, 368: 369,
         370: 371, 372: 373, 374: 375, 378: 379, 380: 381, 382: 383, 682: 683, 805: 806, 872: 873,
         1102: 1103}
WRITES = (110, 111, 112, 115, 121, 139, 252, 254, 335, 337, 343, 353, 359, 363, 365, 375, 873, 1100)
COMMANDS = (366, 376)
# Where a read's reply echoes its request: [(request offset, reply offset, width)].
CHANNEL_ECHO = [(28, 28, 4)]
ECHOES = {**{command: CHANNEL_ECHO for command in READS if LAYOUTS[command][1] == CHANNEL},
          342: CHANNEL_ECHO, 380: [(32, 36, 4)]}

MODELS = {4: "JORVA 3600R", 6: "JORVA 5200", 9: "JORVA 7400R", 14: "7400 SX", 10: "IVRA 31",
          12: "IVRA 57", 11: "IVRA 31 FENNA", 13: "IVRA 57 FENNA", 20: "JORVA 9N22",
          19: "JORVA 6N22", 24: "JORVA 4N22", 28: "JORVA 2N22", 23: "RUNA 170:2V",
          22: "RUNA 95:2V", 21: "RUNA 66:2V", 29: "RUNA 39:2V", 27: "RUNA 33:2V",
          26: "RUNA 14:2V", 25: "RUNA 7:2V"}
MY8 = (16, 17, 18)  # no model of their own; their firmware text has a marker of its own
QUAV_MASK = 0x3FF84250  # product types with an SPI slot record
ARM_MARKERS = {"primary": "ARM SW Version:", "fallback": "ARM FW Version:", "my8": "MY8 ARM Version:"}


class Product(NamedTuple):
    type: int
    model: object
    channels: int
    bridge: bool
    qrm: bool          # and load monitoring (Ohmwatch) with its sweep
    fusar: object      # "7400R", "HX5R" or None
    status_size: int   # the hardware status reply (806)
    spi_slot: bool
    temperature: bool  # the tree has a temperature item (330)
    marker: str


def product(type_code):
    hx5r = 19 <= type_code <= 29
    return Product(type_code, MODELS.get(type_code),
                   0 if 10 <= type_code <= 13 else 2 if type_code == 6 else 4,
                   type_code in (4, 6, 9) or 19 <= type_code <= 24, hx5r,
                   "7400R" if type_code in (9, 14) else "HX5R" if hx5r else None,
                   176 if hx5r else 156, type_code < 30 and bool(QUAV_MASK >> type_code & 1),
                   type_code not in (10, 12), ARM_MARKERS["my8" if type_code in MY8 else "primary"])


PRODUCTS = [product(code) for code in sorted(list(MODELS) + list(MY8))]


# --- building messages ----------------------------------------------------
def size_of(command, status_size=None):
    size = LAYOUTS[command][0]
    return status_size if size is None else size


def put(buf, place, value):
    offset, form = place[0], place[1]
    offset = offset + len(buf) if offset < 0 else offset
    if len(place) > 2:  # count scalars `stride` bytes apart
        for index, item in enumerate(value):
            struct.pack_into(form, buf, offset + index * place[3], item)
    elif isinstance(value, (list, tuple)):
        struct.pack_into(form, buf, offset, *value)
    else:
        struct.pack_into(form, buf, offset, value)


def message(command, source, destination, source_class, destination_class, message_id, size=None, **fields):
    """A whole message: header, the named fields of the command's record, zero
    elsewhere, and the checksum in the last four bytes."""
    size = size or size_of(command)
    buf = bytearray(size)
    HEADER.pack_into(buf, 0, source >> 32, source & LOW_WORD, destination >> 32, destination & LOW_WORD,
                     source_class, destination_class, size, command, message_id)
    layout = LAYOUTS[command][1]
    for name, value in fields.items():
        put(buf, layout[name], value)
    buf[-4:] = wire.checksum(buf).to_bytes(4, "little")
    return bytes(buf)


# --- the exchanges of one product ------------------------------------------
class Step(NamedTuple):
    """One request and its expected answer. `store` scripts the fake first:
    (record, index, {field: value}) or ("sweep", channel, set_sweep
    arguments); each change raises the frame's change time, announced by one
    identification. `reply` is (type, {field: value}); `unit` 1 addresses
    the second unit; `by_broadcast` sends to 255.255.255.255; `then` lists
    what the frame sends afterwards: ("identification",) or (type, unit,
    {field: value}) broadcasts."""
    name: str
    request: tuple
    reply: tuple
    store: tuple = None
    unit: int = 0
    by_broadcast: bool = False
    then: tuple = ()


def acked(title, command, /, unit=0, then=(), **fields):
    """A write or command with its fields, accepted."""
    return Step(title, (command, fields), (ACK, {"code": ACCEPTED}), unit=unit, then=then)


def read(title, command, reply_fields, /, store=None, by_broadcast=False, **fields):
    """A read with its request fields, answered by its reply with `reply_fields`."""
    return Step(title, (command, fields), (READS[command], reply_fields), store=store, by_broadcast=by_broadcast)


def scripted(title, command, index, values, /, **fields):
    """A read of a record scripted into the fake first (its `index` a channel or
    None): the reply carries the request's fields, echoed, and the values."""
    return read(title, command, dict(fields, **values), store=(READS[command], index, values), **fields)


def round_trip(title, write, command, values, /, **fields):
    """A write, accepted, and the read that returns what it wrote."""
    return [acked(title + " write", write, **fields, **values),
            read(title, command, dict(fields, **values), **fields)]


def label(channel):
    """Channel 3's label fills the 128-byte field without a NUL."""
    return b"L" * 128 if channel == 3 else b"Left %d" % channel


def sweep_points():
    """148 points whose parts are exact in single precision."""
    return [(8.0 + index / 64, index / 128 - 0.5) for index in range(SWEEP_POINTS)]


def sweep_chunk(offset, points, dc):
    """The 381 fields of a held, successful sweep from the point `offset`."""
    chosen = points[offset:offset + SWEEP_CHUNK]
    padding = [0.0] * (SWEEP_CHUNK - len(chosen))
    return {"result": 0, "offset": offset, "present": 1, "total": len(points), "dc": dc,
            "real": [re for re, _ in chosen] + padding, "imag": [im for _, im in chosen] + padding}


OHMWATCH = {"lower_threshold": (0.75, 0.5), "upper_threshold": (600.0, 700.0), "reference": (6.0, 8.0),
            "enabled": (1, 0), "factor": (1.5, 1.25), "cable": (0.125, 0.25), "frequency": (10.0, 23000.0),
            "amplitude": (0.0625, 0.03125), "calibration_time": 1700000000}
SWEEP_DC = 6.5
TEMPERATURES = bytes([1, 0xAA, 0xBB, 0xCC, 40, 0, 0, 0, 50, 0, 0, 0, 51, 0, 0, 0, 52, 0, 0, 0, 53, 0, 0, 0])


def device_steps(p):
    version = ("%s %s" % (p.marker, ARM_VERSION)).encode()
    steps = [
        acked("device name write", 112, name=b"Stage left"),
        read("device configuration by broadcast", 382, {"version": version, "name": b"Stage left"},
             by_broadcast=True),
        scripted("audio-network module version", 682, None, {"info": bytes(range(1, 21))}),
        scripted("hardware status", 805, None, {"status_word": 0x3001}),
        acked("module gain write", 1100, address=GAIN_ADDRESS, value=0.5),
        read("module gain", 1102, {"value": 0.5}, address=GAIN_ADDRESS),
        acked("meter start", 111, fixed=METER_FIXED, interval=15),
        acked("meter start, second unit", 111, unit=1, fixed=METER_FIXED, interval=15),
        acked("meter stop", 110, fixed=METER_FIXED),
        acked("meter stop, second unit", 110, unit=1, fixed=METER_FIXED),
        acked("factory reset", 121, factory=1),
        acked("selection", SELECTION, selected=1),
        acked("front-panel freeze", 139, freeze=1),
        acked("standby", 254, working=0, then=((STATUS, 0, {"device_status": 0}),)),
        acked("power on", 254, working=1, then=((STATUS, 0, {"device_status": 1}),)),
    ]
    if p.spi_slot:
        steps.append(scripted("SPI slot", 185, None, {"model_id": p.type, "quav_swfid": 5, "quav_major": 1,
                                                      "quav_minor": 2, "quav_build": 3, "serial": 0x12345678}))
    if p.temperature:
        steps.append(scripted("temperature", 330, None, {"readings": TEMPERATURES}))
    if p.fusar:
        steps += round_trip("fuse data", 252, 251, {"current": 123, "fuse_type": 2})
    if p.fusar == "HX5R":
        steps.append(scripted("limited current", 261, None, {"current": 118}))
    if p.qrm:
        steps += round_trip("QRM mode", 353, 352, {"mode": 0})
        steps += [scripted("calibration status", 370, None, {"status": [0, 2, 0, 0]}),
                  scripted("calibration result", 368, None, {"result": [5, 5, 5, 5]})]
    return steps


def channel_steps(p, c):
    steps = round_trip("label", 873, 872, {"text": label(c)}, channel=c)
    steps += [scripted("module name", 348, c, {"text": b"Module %d" % c}, channel=c),
              scripted("DSP name", 350, c, {"text": b"Out %d" % c}, channel=c)]
    steps += round_trip("mute", 337, 336, {"value": 1}, channel=c)
    steps.append(scripted("gain", 332, c, {"value": 188 + c}, channel=c))
    steps += round_trip("attenuation", 335, 334, {"value": 5 + c}, channel=c)
    steps += [scripted("limiter threshold", 338, c, {"value": 22}, channel=c),
              scripted("limiter profile", 340, c, {"value": 0x00010003}, channel=c),
              scripted("actual threshold", 344, c, {"value": 5822}, channel=c)]
    if p.qrm:
        steps += round_trip("crest factor", 359, 358, {"value": 12.5}, channel=c)
        steps += round_trip("VPL threshold", 363, 362, {"value": 650.0}, channel=c)
        steps += round_trip("nominal load", 365, 364, {"value": 8.0}, channel=c)
        steps += round_trip("load monitoring", 375, 374, OHMWATCH, channel=c)
        steps += [scripted("read impedances", 372, c, {"low": 12.5, "high": 0.0}, channel=c),
                  scripted("sweep status", 378, c, {"status": 2}, channel=c)]
        points = sweep_points()
        for number, offset in enumerate(range(0, SWEEP_POINTS, SWEEP_CHUNK)):
            store = ("sweep", c, {"points": points, "dc": SWEEP_DC}) if number == 0 else None
            steps.append(read("sweep chunk at %d" % offset, 380, sweep_chunk(offset, points, SWEEP_DC),
                              store=store, channel=c, offset=offset))
    return steps


# Jobs as fast as the test can follow: each phase is one change notice.
FAST_JOBS = {"sweep": [{"after": 0.0, "status": 2}, {"after": 0.02, "status": 0, "result": 0, "data": True}],
             "calibration": [{"after": 0.0, "status": 2}, {"after": 0.02, "status": 0, "result": 0}]}


def job_steps(p):
    """The two commands and what their jobs leave behind: the sweep on channel
    0 (its status 2 back to 0, the scripted sweep held), the calibration of
    channel 1 (status 0, result 0 in channel 1's word only)."""
    if not p.qrm:
        return []
    notices = (("identification",), ("identification",))
    points = sweep_points()
    return [acked("sweep start", 376, channel=0, then=notices),
            read("sweep status after the job", 378, {"channel": 0, "status": 0}, channel=0),
            read("sweep after the job", 380, sweep_chunk(120, points, SWEEP_DC), channel=0, offset=120),
            acked("calibration start", 366, words=[0, 7, 0, 0], then=notices),
            read("calibration status after the job", 370, {"status": [0, 0, 0, 0]}),
            read("calibration result after the job", 368, {"result": [5, 0, 5, 5]})]


def steps(p):
    """Every exchange of the product's tree, in an order whose stores and
    writes the later reads expect."""
    result = device_steps(p)
    for channel in range(p.channels):
        result += channel_steps(p, channel)
    if p.bridge:
        for pair in range(p.channels // 2):
            result += round_trip("bridged pair", 343, 342, {"bridged": 1}, pair=pair)
    return result + job_steps(p)


# What a test has a frame broadcast: its status record (on-bit, channel flags,
# power-supply word), top-level meters from the frame and from its second
# unit, and a selection report: (type, unit, {field: value}).
_RMS = [1.0 / (point + 2) for point in range(8)]
BROADCASTS = [(STATUS, 0, {"device_status": 1, "channel_flags": [1, 2, 4, 1 << 28], "psu_status": 0x3000}),
              (TOP_LEVEL, 0, {"module": 0, "rms": _RMS, "peak": [2 * level for level in _RMS]}),
              (TOP_LEVEL, 1, {"module": 0, "rms": _RMS[::-1], "peak": [0.5] * 8}),
              (SELECTION, 0, {"selected": 1})]
