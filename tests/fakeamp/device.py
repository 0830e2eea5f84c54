"""One fake amplifier frame: its value store, its rules, its answers and its
jobs, driven by the catalogue. No sockets: the network (fakeamp.FakeAmp)
hands requests to `respond` and gives the frame its hooks (change notice,
broadcast, timer)."""

import random
import threading

import vellwire as wire
from catalogue import CATALOGUE, Field

SWEEP_RESULT = 381
SWEEP_STATUS = 379
CALIBRATION_STATUS = 371
CALIBRATION_RESULT = 369
STATUS_BROADCAST = 165
TOP_LEVEL = 116
CALIBRATION_START = 7  # the command word that starts a channel's calibration
ON_BIT = 0x0001        # of the monitor record's device status word
CHANNELS = 4           # words per channel in the calibration records
NO_SWEEP = {"present": 0, "result": 0, "dc": 0.0, "points": []}
SCRIPT_KEYS = ("product_type", "frame_class", "image0_version", "protocol_version", "arm_version",
               "arm_marker", "changer_id", "item_count")


class OfflineHooks:
    """A frame's hooks when no network runs it: changes go nowhere and
    scheduled steps run on timers of their own."""

    def changed(self, frame):
        pass

    def broadcast(self, frame, command, unit):
        pass

    def schedule(self, delay, action):
        timer = threading.Timer(delay, action)
        timer.daemon = True
        timer.start()


class Response:
    """What a frame sends for one request: each datagram in `datagrams`, after
    `delay` seconds; `effect` runs once they are sent."""
    __slots__ = ("datagrams", "delay", "effect")

    def __init__(self, datagrams, delay=0, effect=None):
        self.datagrams = datagrams
        self.delay = delay
        self.effect = effect


class FakeFrame:
    def __init__(self, frame_id, address, frame_class=2, product_type=1, rules=None, **script):
        defaults = CATALOGUE.identification
        self.frame_id = frame_id
        self.address = address
        self.frame_class = frame_class
        self.product_type = product_type
        self.rules = [dict(rule) for rule in (rules or [])]
        self.image0_version = defaults["image0_version"]
        self.protocol_version = defaults["protocol_version"]
        self.arm_version = defaults["arm_version"]
        self.arm_marker = None  # None: the product's; a marker's name or any text
        self.changer_id = defaults["changer_id"]
        self.item_count = defaults["item_count"]
        self.change_time = 0
        self.socket = None
        self.hooks = OfflineHooks()
        self.lock = threading.RLock()
        self._seen = {}
        # Draws of "answer_share" rules, the same sequence in every run.
        self._random = random.Random(frame_id)
        self._store = {}          # (record type, index) -> message bytes
        self._sweeps = {}         # channel -> the sweep the amplifier holds
        self._sweep_scripts = {}  # channel -> the sweep its next run yields
        self._jobs = {}           # job name -> phases
        self._generation = {}     # (job, channel) -> run number; a newer run cancels older phases
        self._active = set()      # (job, channel) with phases still to come
        self.configure(script)

    # --- scripting --------------------------------------------------------
    def configure(self, script):
        """Applies a frame script: the attributes of SCRIPT_KEYS, "values" (a
        list of {"record", "index", field: value}), "sweeps" ({channel: set_sweep
        arguments}), "jobs" ({job: phases}) and "rules" (put before the
        frame's own)."""
        unknown = set(script) - set(SCRIPT_KEYS) - {"values", "sweeps", "jobs", "rules"}
        if unknown:
            raise ValueError("unknown frame script keys %s" % sorted(unknown))
        with self.lock:
            for key in SCRIPT_KEYS:
                if key in script:
                    setattr(self, key, script[key])
            for entry in script.get("values", []):
                entry = dict(entry)
                self.set_values(entry.pop("record"), entry.pop("index", None), **entry)
            for channel, sweep in script.get("sweeps", {}).items():
                self.set_sweep(int(channel), **sweep)
            for job, phases in script.get("jobs", {}).items():
                if job not in CATALOGUE.jobs:
                    raise ValueError("unknown job %r" % job)
                self._jobs[job] = [dict(phase) for phase in phases]
            self.rules[0:0] = [dict(rule) for rule in script.get("rules", [])]

    def product(self):
        return CATALOGUE.product(self.product_type)

    def set_values(self, record, index=None, **fields):
        """Sets fields of a stored record (what later reads return)."""
        layout = CATALOGUE.records[record]
        with self.lock:
            buf = self._record(record, index)
            for key, value in fields.items():
                layout.set(buf, key, value, numeric=True)

    def values(self, record, index=None):
        """The fields of a stored record, decoded."""
        with self.lock:
            return CATALOGUE.records[record].values(self._record(record, index))

    def set_sweep(self, channel, present=1, result=0, dc=None, points=None, total=None):
        """The sweep the amplifier holds for a channel and yields again on its
        next run: `points` (real, imaginary) pairs, `dc` the 0 Hz resistance,
        `total` the point count it reports (default: the number of points)."""
        with self.lock:
            script = dict(self._sweep_script(channel))
            if dc is not None:
                script["dc"] = dc
            if points is not None:
                script["points"] = [tuple(point) for point in points]
            if total is not None:
                script["total"] = total
            self._sweep_scripts[channel] = script
            self._sweeps[channel] = dict(script, present=present, result=result)

    def sweep(self, channel):
        with self.lock:
            return dict(self._sweeps.get(channel, NO_SWEEP))

    # --- identification ---------------------------------------------------
    def advance_change_time(self):
        """A change on the amplifier's side: every item's change time rises,
        made by the frame's own changer ID."""
        with self.lock:
            self.change_time += 1

    def identification_fields(self):
        with self.lock:
            return {"item_count": self.item_count, "changer_id": self.changer_id,
                    "change_time_even": self.change_time, "change_time_odd": self.change_time,
                    "ident80": self.image0_version, "ident84": self.protocol_version}

    # --- answering --------------------------------------------------------
    def rule_for(self, command, index=None):
        with self.lock:  # events may add rules while requests arrive
            for position, rule in enumerate(self.rules):
                if rule.get("command") in (None, command) and rule.get("index", index) == index:
                    return position, rule
        return None, {}

    def answering_id(self, request):
        """The frame's second unit (frame ID | 1) answers what is addressed to it."""
        return request.destination_id if request.destination_id == self.frame_id | 1 else self.frame_id

    def respond(self, request, data):
        """The frame's answer to one request, or None."""
        row = CATALOGUE.messages.get(request.command)
        index = self._index(row, request, data) if row else None
        position, rule = self.rule_for(request.command, index)
        with self.lock:
            seen = self._seen.get(position, 0)
            self._seen[position] = seen + 1
        action = rule.get("action", "answer")
        if action == "never" or seen < rule.get("drop", 0):
            return None
        if "answer_share" in rule:
            with self.lock:
                unanswered = self._random.random() >= rule["answer_share"]
            if unanswered:
                return None
        source = rule.get("source_id", self.answering_id(request))
        effect = None
        if action == "ack" or (action == "answer" and row is None):
            answer = self._acknowledge(request, source, rule)
        elif action == "reply":
            size = rule.get("reply_size", 32)
            header = wire.reply_header(request, source, self.frame_class, rule.get("reply_type", request.command), size)
            answer = wire.message(header, size, bytes(rule.get("payload", b"")))
        elif action == "answer":
            answer, effect = self._answer(row, request, data, index, rule, source)
        else:
            raise ValueError("unknown rule action %r" % action)
        if "reply_size" in rule and action != "reply":
            answer = _resized(answer, rule["reply_size"])
        if "wrong_type" in rule:
            answer[22:24] = (rule["wrong_type"] & 0xFFFF).to_bytes(2, "little")
            _seal(answer)
        answer = bytes(answer)
        if "short" in rule:
            answer = answer[:rule["short"]]
        copies = 2 if rule.get("duplicate") else 1
        return Response([answer] * copies, rule.get("delay", 0), effect)

    def _acknowledge(self, request, source, rule):
        return bytearray(wire.acknowledge(request, source, self.frame_class, rule.get("ack_value", wire.ACK_VALUE)))

    def _answer(self, row, request, data, index, rule, source):
        if row["kind"] != "read":
            answer = self._acknowledge(request, source, rule)
            accepted = rule.get("ack_value", wire.ACK_VALUE) & 0xFFFFFFFF == wire.ACK_VALUE
            return answer, self._accept(row, data, index) if accepted else None
        reply = row["reply"]
        if row.get("builder") == "sweep":
            field = CATALOGUE.records[request.command].fields["offset"]
            offset = field.read(data) if len(data) >= field.offset + field.width else 0
            body = self._sweep_chunk(index, offset)
        else:
            with self.lock:
                body = bytearray(self._record(reply, index))
        for source_at, target_at, width in row.get("echo", []):
            body[target_at:target_at + width] = bytes(data[source_at:source_at + width]).ljust(width, b"\0")
        layout = CATALOGUE.records[reply]
        for key, value in rule.get("fields", {}).items():
            layout.set(body, key, value, numeric=True)
        if "stale_offset" in rule:
            stale = rule["stale_offset"]
            echoed = layout.get(body, "offset")
            layout.set(body, "offset", max(0, echoed - CATALOGUE.sweep["chunk"]) if stale is True else stale)
        header = wire.reply_header(request, source, self.frame_class, rule.get("reply_type", reply), len(body))
        body[0:wire.HEADER_SIZE] = header.pack()
        return _seal(body), None

    def _index(self, row, request, data):
        place = row.get("index")
        if place is None:
            return None
        if place == "unit":
            return 1 if request.destination_id != self.frame_id and request.destination_id == self.frame_id | 1 else 0
        field = Field(place)
        return field.read(data) if len(data) >= field.offset + field.width else None

    def _accept(self, row, data, index):
        """Takes an accepted write into the store; the effect to run once the
        acknowledge is out."""
        if "store" in row:
            size = CATALOGUE.records[row["request"]].size
            with self.lock:
                buf = self._record(row["store"], index)
                for source_at, target_at, width in row.get("copy", [[wire.HEADER_SIZE, wire.HEADER_SIZE,
                                                                      size - wire.HEADER_SIZE - 4]]):
                    buf[target_at:target_at + width] = bytes(data[source_at:source_at + width]).ljust(width, b"\0")
        effect = EFFECTS.get(row.get("effect"))
        return (lambda: effect(self, data, index)) if effect else None

    # --- the value store --------------------------------------------------
    def _record(self, record, index):
        """The stored message of a record, made from its defaults on first use.
        The caller holds the lock."""
        key = (record, index)
        if key not in self._store:
            layout = CATALOGUE.records[record]
            size = layout.size or self.product()["hw_status_size"]
            self._store[key] = layout.new(size, self._context(index))
        return self._store[key]

    def _context(self, index):
        marker = self.arm_marker if self.arm_marker is not None else self.product()["arm_marker"]
        return {"index": index, "product": self.product_type, "frame_high": self.frame_id >> 32,
                "frame_low": self.frame_id & 0xFFFFFFFF, "arm_version": self.arm_version,
                "arm_marker": CATALOGUE.arm_markers.get(marker, marker)}

    def broadcast_record(self, command, unit=0, source_id=None, **fields):
        """The frame's stored broadcast record with `fields` set, as a message
        from the frame (unit 0) or its second unit (unit 1), or from
        `source_id`; top-level records are kept per unit."""
        index = unit if command == TOP_LEVEL else None
        with self.lock:
            if fields:
                self.set_values(command, index, **fields)
            body = bytearray(self._record(command, index))
        source_id = self.frame_id | unit if source_id is None else source_id
        header = wire.Header(source_id, wire.ALL_FRAMES_ID, self.frame_class, 0, len(body), command, 0)
        body[0:wire.HEADER_SIZE] = header.pack()
        return bytes(_seal(body))

    # --- sweeps -----------------------------------------------------------
    def _sweep_script(self, channel):
        return self._sweep_scripts.get(channel) or CATALOGUE.default_sweep()

    def _sweep_chunk(self, channel, offset):
        """A 381 chunk of the channel's sweep from the point `offset`."""
        layout = CATALOGUE.records[SWEEP_RESULT]
        chunk = CATALOGUE.sweep["chunk"]
        sweep = self.sweep(channel)
        points = sweep["points"]
        total = sweep.get("total", len(points))
        body = layout.new()
        for key in ("result", "present", "dc"):
            layout.set(body, key, sweep[key])
        layout.set(body, "total", total)
        layout.set(body, "offset", offset)
        count = max(0, min(chunk, total - offset))
        chosen = [points[offset + k] if 0 <= offset + k < len(points) else (0.0, 0.0) for k in range(count)]
        layout.set(body, "real", [re for re, _ in chosen])
        layout.set(body, "imag", [im for _, im in chosen])
        return body

    # --- jobs -------------------------------------------------------------
    def job_phases(self, job):
        return self._jobs.get(job, CATALOGUE.jobs[job])

    def start_job(self, job, channel, family=None):
        """Runs the phases of a job on a channel; a newer run of the same
        family on the channel cancels the phases still to come."""
        family = family or job
        with self.lock:
            run = self._generation.get((family, channel), 0) + 1
            self._generation[(family, channel)] = run
            self._active.add((family, channel))
        phases = self.job_phases(job)
        for number, phase in enumerate(phases):
            last = number == len(phases) - 1
            self.hooks.schedule(phase.get("after", 0),
                                lambda p=phase, l=last: self._run_phase(family, channel, run, p, l))

    def _run_phase(self, family, channel, run, phase, last):
        with self.lock:
            if self._generation.get((family, channel)) != run:
                return
            if last:
                self._active.discard((family, channel))
            PHASES[family](self, channel, phase)
        self.hooks.changed(self)

    def _calibration_phase(self, channel, phase):
        words = [None] * CHANNELS
        if "status" in phase:
            self.set_values(CALIBRATION_STATUS, None, status=_one(words, channel, phase["status"]))
        if "result" in phase:
            self.set_values(CALIBRATION_RESULT, None, result=_one(words, channel, phase["result"]))

    def _sweep_phase(self, channel, phase):
        if "status" in phase:
            self.set_values(SWEEP_STATUS, channel, status=phase["status"])
        held = self._sweeps.get(channel, NO_SWEEP)
        if phase.get("data"):
            held = dict(self._sweep_script(channel), present=1, result=held["result"])
        held = dict(held, **{key: phase[key] for key in ("result", "present") if key in phase})
        self._sweeps[channel] = held


def _one(words, channel, value):
    """A per-channel word list that sets only `channel`."""
    words = list(words)
    if 0 <= channel < len(words):
        words[channel] = value
    return words


def _power(frame, data, index):
    """A standby write switches the monitor record's on bit, which the next
    status broadcast reports; one goes out at once."""
    working = CATALOGUE.records[254].get(data, "working") == 1
    with frame.lock:
        status = frame.values(STATUS_BROADCAST)["device_status"]
        frame.set_values(STATUS_BROADCAST, device_status=(status | ON_BIT) if working else (status & ~ON_BIT))
    frame.hooks.broadcast(frame, STATUS_BROADCAST, 0)


def _calibration(frame, data, index):
    """Command word 7 starts a channel's calibration; all words 0 abort every
    calibration the amplifier runs or is about to run."""
    words = CATALOGUE.records[366].get(data, "words")
    if any(words):
        for channel, word in enumerate(words):
            if word == CALIBRATION_START:
                frame.start_job("calibration", channel)
        return
    with frame.lock:
        status = frame.values(CALIBRATION_STATUS)["status"]
        running = [c for c in range(CHANNELS) if status[c] != 0 or ("calibration", c) in frame._active]
    for channel in running:
        frame.start_job("calibration_abort", channel, family="calibration")


def _sweep(frame, data, index):
    frame.start_job("sweep", index)


EFFECTS = {"power": _power, "calibration": _calibration, "sweep": _sweep}
PHASES = {"calibration": FakeFrame._calibration_phase, "sweep": FakeFrame._sweep_phase}


def _seal(buf):
    """The checksum, except in answers of 28 bytes or fewer, where its slot
    would overwrite the message ID that matches them to their request."""
    return wire.seal(buf) if len(buf) > wire.HEADER_SIZE else buf


def _resized(answer, size):
    """An answer of another size that its own header states."""
    resized = bytearray(size)
    resized[:min(size, len(answer))] = answer[:size]
    if size >= 22:
        resized[20:22] = (size & 0xFFFF).to_bytes(2, "little")
    return _seal(resized)
