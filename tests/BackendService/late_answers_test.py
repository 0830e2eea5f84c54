#!/usr/bin/env python3
"""Amplifiers that answer late, through the real server with the adaptation
layer (the device tree rig: "vell" on 127.0.0.1, fake amplifiers on 127.0.0.2
upward, made frames by a refresh job while they answer at once). Then, for
WATCH_SECONDS, each amplifier answers every request it gets (every copy of
it) a delay of its own after it arrived, and behaves as a live amplifier
does: a changed status record every second and a change notice every 3 s.

- Amplifiers answering 0.15, 0.3 and 0.6 s late, later than one attempt's
  time-out (125 ms) but within a request's run of attempts, are never given
  up on: no "Communication DEAD" and no change of their device's state for
  the whole watch. Meanwhile, again and again, a change made on the
  amplifier's panel (its first channel's mute) is shown by both faces, and
  writes of the channel's attenuation through both faces, one after the
  other, reach it in the order sent, the last one staying.
- Guards: an amplifier that answers within the time-out (50 ms late) gets
  each request once; one that falls silent is given up on ("Communication
  DEAD") as fast as today, in the host's own terms: after at most
  GIVEN_UP_WITHIN_DATAGRAMS datagrams to it, counted from the moment it fell
  silent to the time written on that log line (so neither a slow host nor a
  slow test adds to the count), and within GIVEN_UP_AT_THE_LATEST seconds.

A summary of each amplifier goes to stderr. Run only in a private network
namespace (the test runner makes one)."""

import json
import os
import re
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "VellExtension", "Device"))
import devicetree_rig as rig  # noqa: E402
from ntal_face_test import layer_settings  # noqa: E402
from waiting_requests_test import first_channel, ntal_frame  # noqa: E402

PRODUCT = 21  # RUNA 66:2V
LATE = (0.15, 0.3, 0.6)
PROMPT = 0.05
WATCH_SECONDS = 60
STATUS_PERIOD = 1.0
NOTICE_PERIOD = 3.0
STATUS_BROADCAST = 165
ATTENUATION_RECORD = 335
MUTE_RECORD = 337
MUTED, UNMUTED = 1, 0
CHANNEL = 0
# The attenuation record counts quarter decibels down from 0 dB.
STEPS_PER_DECIBEL = 4
WRITES_PER_ROUND = 2
WRITE_GAP = 1.0
# A late amplifier's link is full: the live amplifier's reads come faster
# than one a time-out (125 ms), the most the host sends it. A panel change
# waits behind them for its change notice's reads, a write for its turn.
# In a Release build a change was shown after 12 s at 0.15 s late, 13 s at
# 0.3 s and 16-20 s at 0.6 s.
SHOWN_WITHIN = 45.0
WRITTEN_WITHIN = 45.0
POLL_GAP = 0.2
# An amplifier that falls silent is given up on after at most this many
# datagrams to it: every attempt of every request, from the moment it fell
# silent to the time on its "Communication DEAD" line. Counted, not timed:
# under load the host asks it later and decides later, but asks no more.
# 13 in quiet runs (sanitized and Release), 12-13 beside 4 busy loops on 2
# cores, while the DEAD line came 1.6-7.0 s after the silence, the most of
# it before the first request to the amplifier; 48-49 without the network's
# silent shortcut, whose blocking requests then spend every attempt.
GIVEN_UP_WITHIN_DATAGRAMS = 20
# Only against a host that never gives it up.
GIVEN_UP_AT_THE_LATEST = 30.0
# The test's reading of its clocks against the log's time of day: the log
# line must lie between the silence and the moment the test read it.
CLOCK_SLACK = 0.05


class LiveAmplifiers(rig.Background):
    """A changed status record of every amplifier every STATUS_PERIOD seconds
    (its channel flags word turned over: a monitor change, which has the host
    read the hardware status) and a change notice every NOTICE_PERIOD."""

    def __init__(self, running):
        super().__init__(self._tick, STATUS_PERIOD)
        self._running = running
        self._ticks = 0

    def _tick(self):
        self._ticks += 1
        for frame in self._running.frames:
            self._running.amp.send_broadcast(frame, STATUS_BROADCAST, device_status=1,
                                             channel_flags=[0, 0, 0, self._ticks % 2])
            if self._ticks % int(NOTICE_PERIOD / STATUS_PERIOD) == 0:
                self._running.amp.notify_change(frame)


class PanelAndWrites(threading.Thread):
    """Rounds on one amplifier's first channel until told to stop: its mute
    turned over on the panel, waited for on both faces; then
    WRITES_PER_ROUND attenuations written through the two faces in turn,
    each once the one before was answered, WRITE_GAP apart. Keeps how long
    each panel change took to show, those not shown in time, the writes
    refused and the attenuations sent."""

    def __init__(self, running, fake, channel):
        super().__init__(daemon=True)
        self.running, self.fake, self.channel = running, fake, channel
        self.generic_mute = running.object_path(fake, "Dev.Channels.%d.Mute" % CHANNEL)
        self.generic_attenuation = running.object_path(fake, "Dev.Channels.%d.Attenuation" % CHANNEL)
        self.ntal_channel = "/ntal/channels/%s" % channel
        self.stop = threading.Event()
        self.muted = False
        self.shown_after = []
        self.not_shown = []
        self.refused = []
        self.sent = []
        self.failure = None

    def run(self):
        try:
            while not self.stop.is_set():
                self.panel_change()
                for _ in range(WRITES_PER_ROUND):
                    if self.stop.wait(WRITE_GAP):
                        break
                    self.write()
        except Exception as error:  # noqa: BLE001 (kept for the test's thread)
            self.failure = error

    def shown(self):
        generic = self.running.get_json(self.generic_mute).get("Setting")
        ntal = self.running.get_json(self.ntal_channel).get("mute")
        return generic, ntal

    def panel_change(self):
        self.muted = not self.muted
        start = time.monotonic()
        self.running.amp.set_values(self.fake, MUTE_RECORD, CHANNEL, value=MUTED if self.muted else UNMUTED)
        while True:
            shown = self.shown()
            if shown == (self.muted, self.muted):
                self.shown_after.append(time.monotonic() - start)
                return
            if time.monotonic() - start >= SHOWN_WITHIN:
                self.not_shown.append((self.muted, shown))
                return
            time.sleep(POLL_GAP)

    def write(self):
        steps = len(self.sent) + 1
        decibels = -steps / STEPS_PER_DECIBEL
        if len(self.sent) % 2 == 0:
            status, body = self.running.request("PUT", self.generic_attenuation, {"Gain": decibels})
        else:
            status, body = self.running.request("PUT", self.ntal_channel, {"attenuation": decibels})
        if status != 200:
            self.refused.append((status, body[:200]))
            return
        self.sent.append(steps)

    def wait_written(self):
        """Whether the last attenuation sent reached the amplifier within
        WRITTEN_WITHIN."""
        deadline = time.monotonic() + WRITTEN_WITHIN
        while self.fake.values(ATTENUATION_RECORD, CHANNEL).get("value") != self.sent[-1]:
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.05)
        return True


def attenuations_received(running, fake, since):
    """The attenuations the amplifier received for the first channel since
    `since`, once each: repeated attempts of a write carry its message id."""
    seen = set()
    values = []
    for _, header, data in running.requests(fake, ATTENUATION_RECORD, since=since):
        if rig.channel_of(data) != CHANNEL or header.message_id in seen:
            continue
        seen.add(header.message_id)
        values.append(int.from_bytes(data[32:36], "little", signed=True))
    return values


def copies_per_request(running, fake, since):
    """{message id: copies received} of the requests sent since `since`."""
    copies = {}
    for _, header, _ in running.requests(fake, since=since, new_only=True):
        copies[header.message_id] = copies.get(header.message_id, 0) + 1
    return copies


class LateAnswersTest(unittest.TestCase):
    def setUp(self):
        # The late amplifiers, the prompt one, the one that falls silent.
        self.running = rig.Rig([PRODUCT] * (len(LATE) + 2),
                               components=[("NTAdaptationLayer", json.loads(layer_settings()))]).__enter__()
        self.addCleanup(self.running.__exit__, None, None, None)
        self.assertEqual(self.running.wait_online(timeout=60), [])
        frames = self.running.refresh_until_framed()
        fakes = self.running.frames
        self.late = list(zip(LATE, fakes[:len(LATE)]))
        self.prompt = fakes[len(LATE)]
        self.silent = fakes[len(LATE) + 1]
        self.channels = {fake.frame_id: first_channel(self.running, ntal_frame(frames, fake)) for _, fake in self.late}

    def answer(self, fake, rule):
        with fake.lock:
            fake.rules.insert(0, rule)

    def log_lines(self, fake, since_text):
        """The log lines about the frame written after the first line that
        contains `since_text`."""
        text = self.running.log_text()
        start = text.find(since_text)
        self.assertGreaterEqual(start, 0, "the log's mark is gone")
        prefix = "[%s] " % rig.frame_text(fake.frame_id)
        return [line for line in text[start:].splitlines() if prefix in line]

    def test_late_amplifiers_are_kept_and_a_silent_one_is_given_up(self):
        for delay, fake in self.late:
            self.answer(fake, {"delay": delay})
        self.answer(self.prompt, {"delay": PROMPT})
        self.answer(self.silent, {"action": "never"})
        since = time.monotonic()
        # A mark in the log: what comes after it happened in the watch.
        self.running.request("GET", "/api/version")
        mark = self.running.log_text()[-200:]

        workers = [PanelAndWrites(self.running, fake, self.channels[fake.frame_id]) for _, fake in self.late]
        with LiveAmplifiers(self.running) as live:
            for worker in workers:
                worker.start()
            dead = re.escape("[%s] Communication DEAD" % rig.frame_text(self.silent.frame_id))
            given_up = self.running.wait_log("(?m)^%s .*%s" % (rig.LOG_TIME, dead), timeout=GIVEN_UP_AT_THE_LATEST)
            seen_after = time.monotonic() - since
            time.sleep(max(0.0, since + WATCH_SECONDS - time.monotonic()))
            for worker in workers:
                worker.stop.set()
            for worker in workers:
                worker.join(timeout=SHOWN_WITHIN + 10)
        self.assertIsNone(live.failure)

        for (delay, fake), worker in zip(self.late, workers):
            with self.subTest(delay=delay):
                self.assertIsNone(worker.failure)
                self.assertEqual(worker.refused, [])
                self.assertTrue(worker.sent)
                written = worker.wait_written()
                lines = self.log_lines(fake, mark)
                copies = copies_per_request(self.running, fake, since)
                received = attenuations_received(self.running, fake, since)
                print("%.2f s late: %d requests, %.2f datagrams each; panel changes shown after %s s, not shown %s; "
                      "%d attenuations written, %d received, the last one %s; refused %s; log: %s"
                      % (delay, len(copies), sum(copies.values()) / max(1, len(copies)),
                         ["%.1f" % after for after in worker.shown_after], worker.not_shown, len(worker.sent),
                         len(received), "there" if written else "missing", worker.refused,
                         [line for line in lines if "DEAD" in line or "state" in line][:3]),
                      file=sys.stderr)
                self.assertEqual([line for line in lines if "Communication DEAD" in line], [])
                self.assertEqual([line for line in lines if "Update device state" in line], [])
                self.assertGreater(len(worker.shown_after), 0)
                self.assertEqual(worker.not_shown, [])
                # In the order sent (writes the host joined into one are
                # skipped), the last one staying.
                self.assertTrue(written)
                self.assertGreater(len(received), 1)
                self.assertEqual(received[-1], worker.sent[-1])
                positions = [worker.sent.index(value) for value in received if value in worker.sent]
                self.assertEqual(len(positions), len(received), (received, worker.sent))
                self.assertEqual(positions, sorted(positions), (received, worker.sent))

        copies = copies_per_request(self.running, self.prompt, since)
        print("%.2f s late: %d requests, %d sent more than once" % (
            PROMPT, len(copies), sum(1 for count in copies.values() if count > 1)), file=sys.stderr)
        self.assertGreater(len(copies), 10)
        self.assertEqual({count for count in copies.values()}, {1})
        self.assertEqual([line for line in self.log_lines(self.prompt, mark) if "Update device state" in line], [])

        self.assertIsNotNone(given_up, "not given up on within %.0f s" % GIVEN_UP_AT_THE_LATEST)
        given_up_at = rig.monotonic_of_log_time(given_up.group(1))
        self.assertGreaterEqual(given_up_at, since - CLOCK_SLACK)
        self.assertLessEqual(given_up_at, since + seen_after + CLOCK_SLACK)
        # The fake stamps a datagram once it has it, so whatever the host sent
        # after its line is counted out, however late the test reads the log.
        until_given_up = [(received, header) for received, header, _ in self.running.requests(self.silent, since=since)
                          if received <= given_up_at]
        first_asked = until_given_up[0][0] - since if until_given_up else float("nan")
        print("silent: given up after %d datagrams (%d requests), %.1f s after it fell silent (first asked after "
              "%.1f s, the DEAD line read after %.1f s)"
              % (len(until_given_up), len({header.message_id for _, header in until_given_up}),
                 given_up_at - since, first_asked, seen_after), file=sys.stderr)
        self.assertGreater(len(until_given_up), 0)
        self.assertLessEqual(len(until_given_up), GIVEN_UP_WITHIN_DATAGRAMS)


if __name__ == "__main__":
    unittest.main(verbosity=2)
