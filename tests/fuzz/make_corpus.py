#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora (tests/fuzz/corpus/<target>/) from
valid inputs: datagrams and replies made by the fake amplifier's own byte
layouts (tests/fakeamp), the documents and bodies the tests use. Run it again
after a layout or a target's input form changes; the files are committed."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "fakeamp"))
import vellwire  # noqa: E402
from catalogue import CATALOGUE  # noqa: E402

KNOWN_FRAME, HOST, REQUEST_ID = 0x0000000100000002, 0x0000AAAA0000BBBB, 0x01020304


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


def datagrams(*items):
    return b"".join(struct.pack("<HB", len(d), s) + d for s, d in items)


def datagram_corpus():
    ident = vellwire.identification(KNOWN_FRAME, 2, 25, item_count=3, change_time_even=7)
    other = vellwire.identification(0x0000000300000004, 2, 9, frame_flags=0x10)
    request = vellwire.Header(HOST, KNOWN_FRAME, 6, 2, 36, 100, REQUEST_ID)
    reply = vellwire.acknowledge(request, KNOWN_FRAME, 2)
    multi = bytearray(32 + 2 * 100 + 4)
    multi[0:28] = vellwire.Header(KNOWN_FRAME, vellwire.ALL_FRAMES_ID, 2, 0, len(multi), 5, 0).pack()
    struct.pack_into("<H", multi, 28, 2)
    multi[32:132] = ident
    multi[132:232] = other
    write("DatagramFuzz", "identifications", datagrams((0, ident), (1, other), (2, bytes(vellwire.seal(multi)))))
    write("DatagramFuzz", "reply", datagrams((0, reply)))
    write("DatagramFuzz", "reply-from-elsewhere", datagrams((3, reply), (0, reply)))
    for command in sorted(vellwire.BROADCAST_SIZES):
        write("DatagramFuzz", "broadcast-%d" % command,
              datagrams((0, ident), (0, vellwire.broadcast(KNOWN_FRAME, 2, command, struct.pack("<h", 1)))))
    write("DatagramFuzz", "short", datagrams((0, ident[:27]), (0, ident[:4]), (0, b"")))


def item_reply_corpus():
    rows = sorted(CATALOGUE.messages.values(), key=lambda row: row["request"])
    # The catalogue of the extension has the hardware status twice (two forms).
    index = next(i for i, row in enumerate(rows) if row["request"] == 805)
    rows.insert(index + 1, rows[index])
    context = {"product": 25, "frame_low": 0x0B, "frame_high": 0x0A}
    for number, row in enumerate(rows):
        if "reply" not in row:
            payload = struct.pack("<i", -2)  # the acknowledge that takes a write
        else:
            record = CATALOGUE.records[row["reply"]]
            size = record.size or 156
            try:
                payload = bytes(record.new(size, context))[28:-4]
            except (KeyError, ValueError):
                payload = bytes(size - 32)
        # The first model of the targets (an HX5R); the second (an HX3R that
        # bridges) for the bridged pair's exchanges, which the first has not.
        model = 1 if row["request"] in (342, 343) else 0
        write("ItemReplyFuzz", "row-%02d-%d" % (number, row["request"]), bytes([number, model, 0]) + payload)
    write("ItemReplyFuzz", "datagram-with-id", bytes([0, 0, 3]) + bytes(vellwire.acknowledge(
        vellwire.Header(HOST, 0x0A0000000B, 6, 2, 36, 0, 0), 0x0A0000000B, 2)))


def generic_face_corpus():
    bodies = ['{"Gain":-3.5}', '{"Gain":"loud"}', '{"Gain":0.5,"Label":"A","Enabled":true}', '{"Position":1}',
              '{"Setting":true}', '{"Setting":"text"}', '{"Frequency":1000.5}', '{"ObjectNumber":4102}',
              '{"DeviceName":"Stage left"}', '{"State":1}', "not json", "[[[[[[1]]]]]]", '{"a":{"b":[null,1e308]}}',
              '{"Classification":"Active","UUID":"1a000000-0000-0000-0000-00000000000a"}', ""]
    for number, body in enumerate(bodies):
        write("GenericFaceFuzz", "body-%02d" % number, bytes([number % 16]) + body.encode())


HEADER = ("<Header><Name>Show</Name><Description>D</Description><Version>1.2.3</Version><Owner>O</Owner>"
          "<Timestamp>2024-01-02T03:04:05+0000</Timestamp></Header>")


def package(components, devices, root="Package"):
    return ('<?xml version="1.0" encoding="utf-8"?>\n<%s>%s<Dependencies><Components>%s</Components>'
            "</Dependencies><Body><System><Devices>%s</Devices></System></Body></%s>"
            % (root, HEADER, components, devices, root))


def component(name, settings):
    return '<Component name="%s"><Settings encoding="base64">%s</Settings></Component>' % (name, settings)


def project_package_corpus():
    device = ('<Device deviceTypeID="ModelA" deviceUUID="0a000000-0000-0000-0000-00000000000a">'
              '<Settings encoding="base64">YmxvYg==</Settings></Device>')
    three = component("DeviceLayerImpl", "ZGw=") + component("vell", "e30=") + component("ntal", "bg==")
    write("ProjectPackageFuzz", "three-components", package(three, device))
    write("ProjectPackageFuzz", "empty", package("", ""))
    write("ProjectPackageFuzz", "unknown-component", package(component("nope", "e30="), ""))
    write("ProjectPackageFuzz", "bad-base64", package(component("vell", "e3@="), ""))
    write("ProjectPackageFuzz", "doctype", "<!DOCTYPE Package [<!ELEMENT a ANY>]>" + package("", "").split("\n", 1)[1])
    write("ProjectPackageFuzz", "nested", package("", "<a><b><c>&amp;&#x41;<![CDATA[x]]></c></b></a>"))


def adaptation_layer_corpus():
    with open(os.path.join(HERE, "..", "data", "NTAdaptationLayer", "Configuration.xml"), "rb") as f:
        configuration = f.read()
    write("AdaptationLayerFuzz", "document", b"\0\0" + configuration)
    bodies = [(0, '{"name":"Z","sub":{"w":"v"},"new":1}'), (2, '{"new":null,"absent":null}'), (1, "{}"),
              (7, '{"a":"b"}'), (1, '{"name":["x",{"y":"z"}]}')]
    for number, (pick, body) in enumerate(bodies):
        write("AdaptationLayerFuzz", "document-body-%d" % number, bytes([1, pick]) + body.encode())
    face = [(0, '{"name":"Amp"}'), (2, '{"mute":true}'), (4, '{"mute":false,"gain":-6}'),
            (7, '"{\\"device_id\\":\\"x\\",\\"mute\\":true}"'), (8, '{"filename":"tour.nesk"}'),
            (11, '{"name":"A"}'), (12, '{"name":"B"}'), (14, '{"panel":"right"}'), (17, '{"type":"frames","id":1}'),
            (19, "{}")]
    for number, (pick, body) in enumerate(face):
        write("AdaptationLayerFuzz", "face-body-%d" % number, bytes([2, pick]) + body.encode())
    # Careless and hostile bodies: project names a stored package could not
    # hold, members of the wrong type, texts that hold no number.
    hostile = [("project-control", 8, r'{"project":"a\u0001b"}'), ("project-nul", 8, r'{"project":"a\u0000b"}'),
               ("project-fffe", 9, r'{"project":"a\ufffeb","filename":"x.nesk"}'),
               ("project-ffff", 8, r'{"filename":"x.nesk","project":"a\uffffb"}'),
               ("frame-name-number", 0, '{"name":123}'), ("frame-power-text", 0, '{"power_status":"x"}'),
               ("frame-fuse-text", 0, '{"fuse_current_limit":"max","zafo_mode":"auto"}'),
               ("channel-attenuation-text", 2, '{"attenuation":"loud"}'),
               ("channel-profile-text", 2, '{"profile":"x","t1_frequency":"hz"}'),
               ("channel-mute-null", 2, '{"mute":null}'), ("channel-attenuation-array", 4, '{"attenuation":[]}'),
               ("channel-post-object", 7, '{"device_id":"x"}'),
               ("subscribe-no-type", 17, '{"id":1}'), ("subscribe-attr-number", 17, '{"type":"frames","attr":1}'),
               ("job-array", 19, "[1]"), ("zone-array", 12, "[1]")]
    for name, pick, body in hostile:
        write("AdaptationLayerFuzz", "face-hostile-" + name, bytes([2, pick]) + body.encode())
    frame = ("<frame><frame_type>nesk</frame_type><device_id>0001:00A5</device_id><channels>1 2</channels>"
             "<model>6</model><name>A</name></frame>")
    channels = "<channel><id>1</id><last_calibrated>2019-05-14T10:22:33</last_calibrated></channel><channel><id>2</id></channel>"
    older = ("<configuration><frames>%s</frames><channels>%s</channels><settings><setting><project>Show</project>"
             "</setting></settings><impedance_sweeps><impedance_sweep><timestamp>2019-05-14T10:22:33</timestamp>"
             "</impedance_sweep></impedance_sweeps></configuration>" % (frame, channels))
    write("AdaptationLayerFuzz", "older-project", b"\3\0" + older.encode())
    # The shapes that cost the readers most, small: many empty elements, past
    # the element cap and past the depth of the small limits (second byte 1),
    # attributes where the readers keep them.
    empty = "<l>%s</l>" % ("<i/>" * 200)
    past = "<l>%s</l>" % ("<i/>" * 300)
    deep = "<l><i>%s%s</i></l>" % ("<a>" * 20, "</a>" * 20)
    attributes = "<zones k='v'><zone id='1' n=''><a x='&amp;'/><b y=''><c/></b></zone></zones>"
    for name, pick, content in [("many-empty", 0, empty), ("past-the-cap", 1, past), ("deep", 1, deep),
                                ("attributes", 0, attributes)]:
        write("AdaptationLayerFuzz", "document-" + name, bytes([0, pick]) + ("<configuration a=''>%s</configuration>"
                                                                            % content).encode())
        records = ("<frames>%s</frames><channels c='d'><channel><id>1</id>%s</channel><channel><id>2</id></channel>"
                   "</channels>" % (frame, content))
        write("AdaptationLayerFuzz", "older-project-" + name, bytes([3, pick]) + ("<configuration>%s%s</configuration>"
                                                                                 % (records, content)).encode())


if __name__ == "__main__":
    datagram_corpus()
    item_reply_corpus()
    generic_face_corpus()
    project_package_corpus()
    adaptation_layer_corpus()
