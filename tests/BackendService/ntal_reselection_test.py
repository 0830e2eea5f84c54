#!/usr/bin/env python3
"""Channel requests of the "/ntal" face while the device network is selected
again and again, through the real server with the adaptation layer (the
device tree rig: "vell" on 127.0.0.1, four fake amplifiers on 127.0.0.2 to
127.0.0.5, each made a frame by a refresh job).

Clients, two about each amplifier, each on a keep-alive connection of its
own, go through the amplifier's channels over and over: GET and PUT of
/ntal/channels/{id} and GET of the frame's channel list. A PUT writes the
channel's mute or its attenuation (in turn) as it was when the test began:
a fresh instance that differs from the active one is not made active, and
then its frame would have nothing to follow. Meanwhile the network is
selected again, TRIGGERS times: the address already selected (POST
/ntal/api/vell_discovery_settings), or, every SWITCH_EVERY-th time,
"offline" and then the address again. Each amplifier then comes back as a
fresh instance, which becomes its device's active one (the former one is
deleted), and its frame builds its channels anew for it; a request that
found a channel before then is served on the frame's new channels. Each
trigger waits for the selection's answer, for each amplifier's "Update device
state = Online" line after it, and then for one more answer to each client.

Every selection is answered 200; every amplifier comes back Online within
ONLINE_WITHIN with an active instance other than before; every client is
answered again within ANSWERED_WITHIN of that (none stopped or hung: each
was at work across every trigger); every answer to a client is 200 (any
other is printed with its body). A summary goes to stderr. The server then
stops cleanly. Run only in a private network namespace (the test runner
makes one)."""

import collections
import http.client
import json
import os
import re
import statistics
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "VellExtension", "Device"))
import devicetree_rig as rig  # noqa: E402
from waiting_requests_test import framed_rig, ntal_frame  # noqa: E402

AMPLIFIERS = 4
CLIENTS_PER_AMPLIFIER = 2
# Each selection holds the layer's look-ups for its 2 s discovery wait, so a
# trigger takes about 2.5 s in the optimised build.
TRIGGERS = 24
SWITCH_EVERY = 6
SETTINGS = "/ntal/api/vell_discovery_settings"
ADDRESS = "127.0.0.1"
# Bounds against "never", far beyond a selection's few seconds.
ONLINE_WITHIN = 30
ANSWERED_WITHIN = 30
CLIENTS_END_WITHIN = 60
LOG_POLL = 0.02
ONLINE = re.compile(r"\[([0-9A-F]{8}:[0-9A-F]{8})\] Update device state = Online")
Trigger = collections.namedtuple("Trigger", "addresses answered seen")


def selections(number):
    """The addresses that trigger `number` (from 1) selects, in order."""
    return ["offline", ADDRESS] if number % SWITCH_EVERY == 0 else [ADDRESS]


class LogFollower:
    """The server's log read as it grows: each file from where the last read
    ended, whole lines only (the logger deletes its oldest files past a total
    size, so nothing is read twice or counted again). Counts each frame's
    Online lines."""

    def __init__(self, running):
        self.folder = os.path.join(running.home.name, ".Nesk", "logs")
        self.offsets = {}
        self.online = collections.Counter()

    def read(self):
        """The counts of Online lines so far (a copy)."""
        for name in sorted(os.listdir(self.folder)):
            if not name.endswith(".log"):
                continue
            try:
                with open(os.path.join(self.folder, name), "rb") as file:
                    file.seek(self.offsets.get(name, 0))
                    data = file.read()
            except FileNotFoundError:
                continue
            whole = data[:data.rfind(b"\n") + 1]
            self.offsets[name] = self.offsets.get(name, 0) + len(whole)
            self.online.update(ONLINE.findall(whole.decode("utf-8", "replace")))
        return collections.Counter(self.online)

    def wait_online(self, before, frames, timeout):
        """Waits until every frame has logged Online more often than in
        `before`; returns the frames that did not."""
        deadline = time.monotonic() + timeout
        while True:
            counts = self.read()
            waiting = [frame for frame in frames if counts[frame] <= before[frame]]
            if not waiting or time.monotonic() >= deadline:
                return waiting
            time.sleep(LOG_POLL)


class Client(threading.Thread):
    """`steps` in turn (each gives kind, method, target and body of the n-th
    request) on a keep-alive connection, until stopped. Keeps the times of
    its answers, a count of (kind, status) and every answer other than 200
    with the head of its body."""

    def __init__(self, port, name, steps):
        super().__init__(daemon=True)
        self.port, self.name, self.steps = port, name, steps
        self.answered = []
        self.statuses = collections.Counter()
        self.failures = []
        self.condition = threading.Condition()
        self.stopped = threading.Event()

    def run(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
        number = 0
        try:
            while not self.stopped.is_set():
                kind, method, target, body = self.steps[number % len(self.steps)](number)
                number += 1
                try:
                    connection.request(method, target, body=body)
                    response = connection.getresponse()
                    status, data = response.status, response.read()
                except (OSError, http.client.HTTPException) as error:
                    status, data = None, repr(error).encode()
                    connection.close()
                    connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
                answered = time.monotonic()
                with self.condition:
                    self.answered.append(answered)
                    self.statuses[(kind, status)] += 1
                    if status != 200:
                        self.failures.append((answered, "%s %s" % (method, target), body, status, data[:300]))
                    self.condition.notify_all()
        finally:
            connection.close()

    def count(self):
        with self.condition:
            return len(self.answered)

    def wait_answers(self, count, timeout):
        """True once more than `count` requests were answered."""
        with self.condition:
            return self.condition.wait_for(lambda: len(self.answered) > count, timeout)

    def answers_between(self, start, end):
        with self.condition:
            return sum(1 for moment in self.answered if start < moment <= end)


def channel_steps(frame, channels):
    """A client's requests: for each channel (its document), a GET, a PUT of
    its attenuation or its mute as in the document (in turn) and the frame's
    channel list."""
    def get(channel):
        return lambda n: ("GET channel", "GET", "/ntal/channels/%s" % channel["id"], None)

    def put(channel):
        def step(n):
            member = "mute" if n // len(steps) % 2 else "attenuation"
            return ("PUT channel", "PUT", "/ntal/channels/%s" % channel["id"],
                    json.dumps({member: channel[member]}).encode())
        return step

    def listing(n):
        return "GET frame's channels", "GET", "/ntal/frames/%s/channels" % frame, None
    steps = []
    for channel in channels:
        steps += [get(channel), put(channel), listing]
    return steps


class ReselectionTest(unittest.TestCase):
    def test_channel_requests_beside_selections_of_the_network(self):
        self.running, frames = framed_rig(self, AMPLIFIERS)
        self.log = LogFollower(self.running)
        self.clients = []
        for number, fake in enumerate(self.running.frames, 1):
            frame = ntal_frame(frames, fake)
            channels = self.running.get_json("/ntal/frames/%s/channels" % frame)
            for index in range(CLIENTS_PER_AMPLIFIER):
                # Each client of an amplifier starts at another channel.
                steps = channel_steps(frame, channels[index:] + channels[:index])
                self.clients.append(Client(self.running.server.port,
                                           "client %d of amplifier %d" % (index + 1, number), steps))
        self.addCleanup(lambda: [client.stopped.set() for client in self.clients])
        for client in self.clients:
            client.start()

        self.triggers = []
        self.start = time.monotonic()
        try:
            self.trigger()
        finally:
            failures = self.stop_and_report()
        for client in self.clients:
            with self.subTest(client=client.name):
                self.assertFalse(client.is_alive(), "its last request was never answered")
        self.assertEqual(len(failures), 0, "answers other than 200, printed above")
        self.assertIsNone(self.running.server.process.poll())
        self.assertEqual(self.running.server.stop(), (b"", 0, b""))

    def active_instance(self, fake):
        """The UUID of the amplifier's device's active instance."""
        return [instance["UUID"] for instance in self.running.get_json(self.running.device_path(fake) + "/instances")
                if instance["Classification"] == "Active"]

    def trigger(self):
        texts = [rig.frame_text(fake.frame_id) for fake in self.running.frames]
        active = [self.active_instance(fake) for fake in self.running.frames]
        for number in range(1, TRIGGERS + 1):
            before = self.log.read()
            addresses = selections(number)
            for address in addresses:
                status, body = self.running.request("POST", SETTINGS, {"selected_ip": address}, timeout=60)
                self.assertEqual((status, body), (200, b"{}"), "trigger %d, selecting %s" % (number, address))
            answered = time.monotonic()
            late = self.log.wait_online(before, texts, ONLINE_WITHIN)
            self.assertEqual(late, [], "trigger %d: not Online again within %d s" % (number, ONLINE_WITHIN))
            self.triggers.append(Trigger(addresses, answered, time.monotonic()))
            fresh = [self.active_instance(fake) for fake in self.running.frames]
            self.assertEqual([text for text, old, new in zip(texts, active, fresh) if new == old], [],
                             "trigger %d: the same active instance as before" % number)
            active = fresh
            counts = [client.count() for client in self.clients]
            for client, count in zip(self.clients, counts):
                self.assertTrue(client.wait_answers(count, ANSWERED_WITHIN),
                                "trigger %d: %s not answered within %d s" % (number, client.name, ANSWERED_WITHIN))

    def stop_and_report(self):
        """Stops the clients and prints the summary and every answer other
        than 200; returns those."""
        triggered = time.monotonic() - self.start
        for client in self.clients:
            client.stopped.set()
        deadline = time.monotonic() + CLIENTS_END_WITHIN
        for client in self.clients:
            client.join(max(0.0, deadline - time.monotonic()))
        statuses = collections.Counter()
        for client in self.clients:
            statuses.update(client.statuses)
        # The answers that came after a selection was answered and before the
        # test saw its amplifiers' Online lines.
        windows = [sum(client.answers_between(trigger.answered, trigger.seen) for client in self.clients)
                   for trigger in self.triggers] or [0]
        seen = [trigger.seen - trigger.answered for trigger in self.triggers] or [0.0]
        print("\n%d triggers (%d switched off and on) in %.1f s; %d requests (%s); the Online lines seen a median "
              "%.3f s after a selection's answer (%.3f to %.3f), with %d answers in between (%d to %d)" % (
                  len(self.triggers), sum(1 for trigger in self.triggers if len(trigger.addresses) > 1), triggered,
                  sum(statuses.values()),
                  ", ".join("%s %s: %d" % (kind, status, count) for (kind, status), count in sorted(
                      statuses.items(), key=lambda item: (item[0][0], str(item[0][1])))),
                  statistics.median(seen), min(seen), max(seen),
                  statistics.median(windows), min(windows), max(windows)), file=sys.stderr)
        failures = sorted(failure for client in self.clients for failure in client.failures)
        for moment, request, body, status, data in failures:
            after = [trigger for trigger in self.triggers if trigger.answered <= moment]
            when = ("%.3f s after trigger %d's selection was answered" % (moment - after[-1].answered, len(after))
                    if after else "%.3f s before the first selection was answered" % (
                        self.triggers[0].answered - moment if self.triggers else 0.0))
            print("  %s: %s %s: %s %r" % (when, request, body.decode() if body else "", status, data),
                  file=sys.stderr)
        return failures


if __name__ == "__main__":
    unittest.main(verbosity=2)
