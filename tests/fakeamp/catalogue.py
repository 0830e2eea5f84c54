"""The fake amplifier's catalogue (catalogue.json) as Python objects: record
layouts with named fields, the message rows, the product rows, the job
scripts and the default sweep. Pure data access, no sockets."""

import json
import os
import struct

PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "catalogue.json")
HEADER_SIZE = 28

_SCALARS = {"u8": "B", "i8": "b", "u16": "H", "i16": "h", "u32": "I", "i32": "i",
            "u64": "Q", "i64": "q", "f32": "f"}


class Field:
    """One named field: a scalar, a fixed text or byte field, or an array of
    `count` scalars `stride` bytes apart."""

    def __init__(self, place):
        self.offset = place[0]
        self.kind = place[1]
        self.count = place[2] if len(place) > 2 else None
        self.stride = place[3] if len(place) > 3 else 0
        if self.kind in _SCALARS:
            self.struct = struct.Struct("<" + _SCALARS[self.kind])
            self.width = self.struct.size
        else:
            prefix, _, width = self.kind.partition(":")
            if prefix not in ("text", "bytes") or not width.isdigit():
                raise ValueError("unknown field type %r" % self.kind)
            self.struct = None
            self.width = int(width)

    def start(self, buf):
        return self.offset + len(buf) if self.offset < 0 else self.offset

    def read(self, buf):
        start = self.start(buf)
        if self.count is not None:
            return [self.struct.unpack_from(buf, start + i * self.stride)[0] for i in range(self.count)]
        if self.struct is not None:
            return self.struct.unpack_from(buf, start)[0]
        raw = bytes(buf[start:start + self.width])
        return raw.split(b"\0", 1)[0] if self.kind.startswith("text") else raw

    def write(self, buf, value):
        start = self.start(buf)
        if self.count is not None:
            for i, item in enumerate(value):
                if item is not None and i < self.count:
                    self._pack(buf, start + i * self.stride, item)
            return
        if self.struct is not None:
            self._pack(buf, start, value)
            return
        data = _as_bytes(value)[:self.width]
        buf[start:start + self.width] = data + bytes(self.width - len(data))

    def _pack(self, buf, at, value):
        if self.kind == "f32":
            self.struct.pack_into(buf, at, float(value))
        else:  # integers wrap to the field's width, as on the wire
            bits = 8 * self.width
            value = int(value) & ((1 << bits) - 1)
            if self.kind.startswith("i") and value >= 1 << (bits - 1):
                value -= 1 << bits
            self.struct.pack_into(buf, at, value)


def _as_bytes(value):
    """Text and byte field values: bytes as they are, str as UTF-8, and
    {"hex": "..."} for raw bytes in JSON scripts."""
    if isinstance(value, dict):
        return bytes.fromhex(value["hex"])
    if isinstance(value, str):
        return value.encode("utf-8")
    return bytes(value)


class Record:
    """The layout of one message type: its size (None: by product) and fields."""

    def __init__(self, type_code, name, size, fields, defaults):
        self.type = type_code
        self.name = name
        self.size = size
        self.fields = {key: Field(place) for key, place in fields.items()}
        self.defaults = defaults

    def new(self, size=None, context=None):
        """A zero-filled message of this record with its defaults set;
        context fills the {placeholders} of default texts and numbers."""
        buf = bytearray(size or self.size)
        for key, value in self.defaults.items():
            self.set(buf, key, _fill(value, context or {}), numeric=self.fields[key].struct is not None)
        return buf

    def set(self, buf, key, value, numeric=False):
        if key not in self.fields:
            raise KeyError("record %d (%s) has no field %r" % (self.type, self.name, key))
        if numeric and isinstance(value, str):
            value = int(value, 0)
        self.fields[key].write(buf, value)

    def get(self, buf, key):
        return self.fields[key].read(buf)

    def values(self, buf):
        return {key: field.read(buf) for key, field in self.fields.items()}


def _fill(value, context):
    if isinstance(value, str):
        return value.format(**context)
    return value


class Catalogue:
    def __init__(self, path=PATH):
        with open(path) as f:
            data = json.load(f)
        self.ack = data["ack"]
        self.records = {}
        raw = data["records"]
        for key in raw:
            self.records[int(key)] = self._record(int(key), raw)
        self.messages = {row["request"]: row for row in data["messages"]}
        rows = data["products"]
        self._default_product = next(row for row in rows if row["type"] is None)
        self.products = {row["type"]: dict(self._default_product, **row) for row in rows if row["type"] is not None}
        self.arm_markers = data["arm_markers"]
        self.identification = data["identification"]
        self.jobs = data["jobs"]
        self.sweep = data["sweep"]

    @staticmethod
    def _record(code, raw):
        entry = raw[str(code)]
        base = raw[str(entry["like"])] if "like" in entry else {}
        return Record(code, entry["record"], entry.get("size", base.get("size")),
                      entry.get("fields", base.get("fields", {})),
                      entry.get("defaults", base.get("defaults", {})))

    def product(self, product_type):
        """The product row of a type; unknown types get the default row."""
        return self.products.get(product_type, dict(self._default_product, type=product_type))

    def default_sweep(self):
        """The scripted sweep: 148 points on two straight lines, and the DC
        resistance."""
        s = self.sweep
        points = [(s["real"][0] + s["real"][1] * i, s["imag"][0] + s["imag"][1] * i) for i in range(s["points"])]
        return {"dc": s["dc"], "points": points}


CATALOGUE = Catalogue()
