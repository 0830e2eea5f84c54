"""Byte layouts of the amplifier protocol, written from the protocol's tables.

Every multi-byte field is little-endian. A message is a 28-byte header, a
record, and a 32-bit checksum in its last four bytes.

Header: sourceIdHigh u32 @0, sourceIdLow u32 @4, destinationIdHigh u32 @8,
destinationIdLow u32 @12, sourceClass u16 @16, destinationClass u16 @18,
length u16 @20 (read signed), command u16 @22, messageId u32 @24.
"""

import struct

HEADER = struct.Struct("<IIIIHHHHI")
HEADER_SIZE = 28
ALL_FRAMES_ID = 0xFFFFFFFEFFFFFFFD
HOST_CLASS = 6

TYPE_ACK = 2
TYPE_ID_SINGLE = 4
TYPE_ID_MULTI = 5
TYPE_SELECT = 115
TYPE_TOP_LEVEL = 116
TYPE_CLIP = 120
TYPE_INPUT_METERS = 150
TYPE_STATUS = 165
ACK_VALUE = 0xFFFFFFFE
ACK_SIZE = 36

# Broadcast records: type -> whole size in bytes (header and checksum included).
BROADCAST_SIZES = {TYPE_SELECT: 36, TYPE_TOP_LEVEL: 156, TYPE_INPUT_METERS: 164, TYPE_STATUS: 92, TYPE_CLIP: 36}
IDENTIFICATION_SIZE = 100


class Header:
    __slots__ = ("source_id", "destination_id", "source_class", "destination_class",
                 "length", "command", "message_id")

    def __init__(self, source_id=0, destination_id=0, source_class=0, destination_class=0,
                 length=0, command=0, message_id=0):
        self.source_id = source_id
        self.destination_id = destination_id
        self.source_class = source_class
        self.destination_class = destination_class
        self.length = length
        self.command = command
        self.message_id = message_id

    def pack(self):
        return HEADER.pack(self.source_id >> 32, self.source_id & 0xFFFFFFFF,
                           self.destination_id >> 32, self.destination_id & 0xFFFFFFFF,
                           self.source_class & 0xFFFF, self.destination_class & 0xFFFF,
                           self.length & 0xFFFF, self.command & 0xFFFF, self.message_id & 0xFFFFFFFF)

    @classmethod
    def unpack(cls, data):
        if len(data) < HEADER_SIZE:
            return None
        sh, sl, dh, dl, sc, dc, length, command, mid = HEADER.unpack_from(data, 0)
        return cls((sh << 32) | sl, (dh << 32) | dl, sc, dc, length, command, mid)

    @property
    def signed_length(self):
        return self.length - 0x10000 if self.length >= 0x8000 else self.length


def checksum(buf):
    """The checksum as the protocol defines it, over the words the header's
    signed length covers; 0 when that length is under 6."""
    if len(buf) < HEADER_SIZE:
        return 0
    length = struct.unpack_from("<h", buf, 20)[0]
    if length < 6:
        return 0
    words = (length // 2 - 2) & 0xFFFF
    s = 0
    for i in range(words):
        w = buf[2 * i] | (buf[2 * i + 1] << 8)
        f = ((s >> 18) ^ (s >> 31)) & 1
        s = (((s << 1) | f) ^ w) & 0xFFFFFFFF
    return s


def seal(buf):
    """Writes the checksum into the last four bytes of a bytearray."""
    buf[-4:] = b"\0\0\0\0"
    struct.pack_into("<I", buf, len(buf) - 4, checksum(buf))
    return buf


def message(header, size, payload=b""):
    """A zero-filled message of `size` bytes: header, payload at 28, checksum."""
    buf = bytearray(size)
    buf[0:HEADER_SIZE] = header.pack()[:size]
    buf[HEADER_SIZE:HEADER_SIZE + len(payload)] = payload
    return seal(buf) if size >= 4 else buf


def identification(frame_id, frame_class, product_type, item_count=0, frame_dirty_flags=0,
                   changer_id=0, change_time_even=0, change_time_odd=0, frame_flags=0,
                   ident80=0, ident84=0):
    """A type-4 identification broadcast: the 100-byte record is the message."""
    header = Header(frame_id, ALL_FRAMES_ID, frame_class, 0, IDENTIFICATION_SIZE, TYPE_ID_SINGLE, 0)
    buf = bytearray(IDENTIFICATION_SIZE)
    buf[0:HEADER_SIZE] = header.pack()
    buf[36] = item_count & 0xFF
    struct.pack_into("<H", buf, 38, frame_dirty_flags & 0xFFFF)
    struct.pack_into("<II", buf, 40, changer_id >> 32, changer_id & 0xFFFFFFFF)
    struct.pack_into("<i", buf, 48, change_time_even)
    struct.pack_into("<i", buf, 60, change_time_odd)
    struct.pack_into("<I", buf, 64, frame_flags & 0xFFFFFFFF)
    buf[72] = product_type & 0xFF
    struct.pack_into("<ii", buf, 80, ident80, ident84)
    return bytes(seal(buf))


def parse_heartbeat(data):
    """(host id, host class, heartbeat type, message id) of a host heartbeat, or
    None: 100 bytes addressed to all frames."""
    h = Header.unpack(data)
    if h is None or len(data) != IDENTIFICATION_SIZE or h.destination_id != ALL_FRAMES_ID:
        return None
    if h.length != IDENTIFICATION_SIZE:
        return None
    return h.source_id, h.source_class, h.command, h.message_id


def reply_header(request, frame_id, frame_class, command, length):
    """Header of an answer: from the frame to the request's sender, same id."""
    return Header(frame_id, request.source_id, frame_class, request.source_class, length,
                  command, request.message_id)


def acknowledge(request, frame_id, frame_class, value=ACK_VALUE):
    """Acknowledge (type 2): the u32 at offset 28 is 0xFFFFFFFE for yes, the
    checksum follows it (36 bytes in all)."""
    return bytes(message(reply_header(request, frame_id, frame_class, TYPE_ACK, ACK_SIZE), ACK_SIZE,
                         struct.pack("<I", value & 0xFFFFFFFF)))


def broadcast(frame_id, frame_class, command, payload=b""):
    """A selection, meter, status or clip broadcast of its record size,
    message id 0."""
    size = BROADCAST_SIZES[command]
    return bytes(message(Header(frame_id, ALL_FRAMES_ID, frame_class, 0, size, command, 0), size,
                         payload))
