#!/usr/bin/env python3
"""Requests of the "/ntal" face about a busy amplifier that meet a change of
the project, through the real server with the adaptation layer (the device
tree rig: "vell" on 127.0.0.1, fake amplifiers S on 127.0.0.2 and T on
127.0.0.3, both made frames by a refresh job, the project then stored with
S's first channel at -75 dB). Each round S answers a fifth of its requests
and reports a change every 0.4 s, so the host's updates of S hold its device
while they wait for its answers. Once the host is asking S, a front end
sends REQUESTS requests about S's first channel, 20 ms apart, each on a
connection of its own, GET and PUT (an attenuation of its own each) in turn,
and 50 ms after the last one changes the project; from then on S answers
fully again, and the front end goes on with one such request every 0.1 s
until the change has been answered. The change is:

- a recall of the stored package (the running project: the same frames and
  IDs) through the "/ntal" face, or through the generic face;
- a reset of the "/ntal" face (back to the template, without frames)
  followed at once by that recall.

Each request is answered as if it had come before the change or after it:
200 with the channel's document (a PUT's with its write; a GET answered
after the change with a value of the recalled project), or 404 where the
reset had removed the frame; never 500. Once the round is over, GET and S
itself show the same attenuation: a write answered after the change began,
or the stored one when no write was answered after the change; and what S
received of the writes answered before the change came before the recall's
own writes, in the order they were sent; the writes since reached S in
the order sent too, and the last one sent stays. The server then stops
cleanly. A summary of each round goes to stderr. Run only in a private
network namespace (the test runner makes one)."""

import collections
import json
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "VellExtension", "Device"))
import devicetree_rig as rig  # noqa: E402
from waiting_requests_test import Sent, first_channel, framed_rig, ntal_frame  # noqa: E402

ATTENUATION_WRITE = 335
STATUS_BROADCAST = 165  # has the host ask for the hardware status
LOSSY_SHARE = 0.2
NOTICE_GAP = 0.4
ROUNDS = 4
REQUESTS = 15
REQUEST_GAP = 0.02
CHANGE_AFTER = 0.05
# While the change runs, one more request every WHILE_CHANGING_GAP, at most
# WHILE_CHANGING of them.
WHILE_CHANGING = 40
WHILE_CHANGING_GAP = 0.1
# The attenuation record counts quarter decibels down from 0 dB. Each round
# writes attenuations of its own ROUND_STEPS; the stored project's is apart
# from all of them.
STEPS_PER_DECIBEL = 4
ROUND_STEPS = 64
STORED_STEPS = 300
ANSWERED_WITHIN = 60
SETTLED_WITHIN = 20
LOSSY = {"answer_share": LOSSY_SHARE}


def decibels(steps):
    return -steps / STEPS_PER_DECIBEL


def written_steps(number, index):
    """The attenuation (steps) that request `index` of round `number` writes."""
    return (number - 1) * ROUND_STEPS + index


class Round:
    """One round: its requests (Sent) and changes, in the order sent, and what
    was answered when."""

    def __init__(self, number, start, requests, changes):
        self.number, self.start, self.requests, self.changes = number, start, requests, changes
        self.final = None
        self.received = []

    @property
    def change_sent(self):
        return self.changes[0].sent

    @property
    def change_answered(self):
        return max(change.answered for change in self.changes)

    def writes(self):
        """The PUTs answered 200."""
        return [request for request in self.requests
                if request.kind[0] == "PUT" and request.answer is not None and request.answer[0] == 200]

    def writes_before(self):
        """Those answered before the change was sent: it replaces them."""
        return [put for put in self.writes() if put.answered < self.change_sent]

    def writes_since(self):
        """Those answered once the change had been sent: served after it, or
        just before it began and answered as they were."""
        return [put for put in self.writes() if put.answered >= self.change_sent]

    def writes_after(self):
        """Those answered after the change's own answer: served on the
        project it made."""
        return [put for put in self.writes() if put.answered > self.change_answered]


class ChangesMeetRequestsTest(unittest.TestCase):
    def setUp(self):
        self.running, frames = framed_rig(self)
        self.port = self.running.server.port
        self.busy = self.running.frames[0]
        self.addCleanup(self.answer_fully)
        self.channel = first_channel(self.running, ntal_frame(frames, self.busy))
        self.target = "/ntal/channels/%s" % self.channel
        status, body = self.running.request("PUT", self.target, {"attenuation": decibels(STORED_STEPS)})
        self.assertEqual(status, 200, body)
        self.assertEqual(self.settled(), decibels(STORED_STEPS), "the stored value never reached S")

    # --- what S and the face show ------------------------------------------------
    def held(self):
        """The attenuation S holds (steps)."""
        return self.busy.values(ATTENUATION_WRITE, 0)["value"]

    def shown(self):
        status, body = self.running.request("GET", self.target)
        self.assertEqual(status, 200, body[:300])
        return json.loads(body)["attenuation"]

    def settled(self):
        """The attenuation GET shows once S holds it too; GET's last answer
        when S never does within SETTLED_WITHIN (the caller's check then
        fails with the details)."""
        deadline = time.monotonic() + SETTLED_WITHIN
        while True:
            shown = self.shown()
            if decibels(self.held()) == shown or time.monotonic() >= deadline:
                return shown
            time.sleep(0.1)

    def received(self, since):
        """The attenuations (steps) written to S's first channel that S
        received since `since`, in order, each message once (not its
        repeats)."""
        return [int.from_bytes(data[32:36], "little", signed=True)
                for _, _, data in self.running.requests(self.busy, ATTENUATION_WRITE, since=since, new_only=True)
                if rig.channel_of(data) == 0]

    # --- the tests -----------------------------------------------------------------
    def stored_package(self, target):
        status, package = self.running.request("GET", target)
        self.assertEqual(status, 200, package[:300])
        return package

    def test_ntal_recall(self):
        package = self.stored_package("/ntal/api/system")
        self.run_rounds([("POST", "/ntal/api/system", package)], {200})

    def test_generic_recall(self):
        package = self.stored_package(rig.API + "/system")
        self.run_rounds([("POST", rig.API + "/system", package)], {200})

    def test_reset_then_recall(self):
        # The reset goes back to the first project recalled, the template,
        # which has no frames: a request served between it and the recall
        # finds none.
        package = self.stored_package("/ntal/api/system")
        self.run_rounds([("DELETE", "/ntal/api/system", None), ("POST", "/ntal/api/system", package)], {200, 404})

    def run_rounds(self, changes, statuses):
        for number in range(1, ROUNDS + 1):
            with self.subTest(round=number):
                self.check(self.play(number, changes), statuses)
        # Still running, and it stops cleanly (a sanitizer's report would
        # be on stderr).
        self.assertIsNone(self.running.server.process.poll())
        self.assertEqual(self.running.server.stop(), (b"", 0, b""))

    # --- one round -----------------------------------------------------------------
    def send(self, number, index):
        """Request `index` of round `number` about S's first channel, started
        on a thread and connection of its own: a GET, or a PUT with an
        attenuation of its own."""
        if index % 2:
            steps = written_steps(number, index)
            request = Sent(self.port, ("PUT", steps), "PUT", self.target,
                           json.dumps({"attenuation": decibels(steps)}).encode())
        else:
            request = Sent(self.port, ("GET", None), "GET", self.target)
        request.start()
        return request

    def play(self, number, changes):
        counter = iter(range(1, 1 << 30))

        def notice():
            steps = next(counter)
            # Another channel: the first one is the test's.
            self.running.amp.set_values(self.busy, ATTENUATION_WRITE, 1, value=steps % 40 + 1)
            self.running.amp.send_broadcast(self.busy, STATUS_BROADCAST, device_status=1,
                                            channel_flags=[0, 0, 0, steps % 2])
        with self.busy.lock:
            self.busy.rules.insert(0, LOSSY)
        start = time.monotonic()
        with rig.Background(notice, NOTICE_GAP) as notices:
            # S's device is held once the host asks S after a notice.
            self.assertTrue(self.running.wait_requests(self.busy, None, since=start, timeout=10),
                            "the host never asked S")
            requests = []
            for _ in range(REQUESTS):
                requests.append(self.send(number, len(requests)))
                time.sleep(REQUEST_GAP)
            time.sleep(CHANGE_AFTER)
            made = []
            for method, target, body in changes:
                made.append(Sent(self.port, (method, target), method, target, body))
                made[-1].start()
                time.sleep(REQUEST_GAP)
            # S answers fully from here on: the project that the change makes
            # comes up at once, and the round ends settled. (While S answers
            # a fifth, the recalled device may be given up on, and it is
            # tried again only 15 s after S's last answer.)
            self.answer_fully()
            deadline = time.monotonic() + ANSWERED_WITHIN
            running = made
            while running and time.monotonic() < deadline:
                if len(requests) < REQUESTS + WHILE_CHANGING:
                    requests.append(self.send(number, len(requests)))
                running[0].join(WHILE_CHANGING_GAP)
                running = [change for change in made if change.is_alive()]
        self.assertIsNone(notices.failure)
        for sent in made + requests:
            sent.join(max(0.0, deadline - time.monotonic()))
        played = Round(number, start, requests, made)
        played.final = self.settled()
        played.received = self.received(start)
        self.report(played)
        return played

    def answer_fully(self):
        with self.busy.lock:
            if LOSSY in self.busy.rules:
                self.busy.rules.remove(LOSSY)

    def report(self, played):
        def at(moment):
            return "%.2f" % (moment - played.start) if moment is not None else "never"
        statuses = collections.Counter((request.kind[0], request.answer and request.answer[0])
                                       for request in played.requests)
        waits = [request.answered - request.sent for request in played.requests if request.answered]
        received = played.received
        if len(received) > 8:
            received = "%s ... %s (%d)" % (received[:4], received[-3:], len(received))
        changes = ", ".join("%s %s sent %s s, answered %s s: %s" % (change.kind + (
            at(change.sent), at(change.answered), change.answer and change.answer[0])) for change in played.changes)
        print("%sround %d: %d requests from %s s, %d more while the change ran; %s; %s; slowest request %.2f s; "
              "writes answered before the change was sent %d, after %d; S received %s; settled at %s dB" % (
                  "\n" if played.number == 1 else "", played.number, REQUESTS, at(played.requests[0].sent),
                  len(played.requests) - REQUESTS,
                  ", ".join("%s %s: %d" % (kind, status, count) for (kind, status), count in sorted(
                      statuses.items(), key=lambda item: (item[0][0], str(item[0][1])))),
                  changes, max(waits, default=0.0), len(played.writes_before()), len(played.writes_since()),
                  received, played.final), file=sys.stderr)

    # --- the checks ------------------------------------------------------------------
    def check(self, played, statuses):
        for change in played.changes:
            self.assertIsNotNone(change.answer, "%s %s never answered" % change.kind)
            self.assertEqual(change.answer[0], 200, "%s %s: %r" % (change.kind + (change.answer[1][:300],)))
        stored = decibels(STORED_STEPS)
        since = {decibels(put.kind[1]) for put in played.writes_since()}
        for request in played.requests:
            with self.subTest(request=request.kind, sent=round(request.sent - played.start, 3)):
                self.assertIsNotNone(request.answer, "never answered")
                status, body, _ = request.answer
                self.assertIn(status, statuses, body[:300])
                if status != 200:
                    continue
                document = json.loads(body)
                self.assertEqual(document["id"], self.channel)
                if request.kind[0] == "PUT":
                    self.assertEqual(document["attenuation"], decibels(request.kind[1]))
                elif request.answered > played.change_answered:
                    # Read on the recalled project: nothing written before
                    # the change is left of it.
                    self.assertIn(document["attenuation"], since | {stored})

        # The face and S agree on a value that the change or a write served
        # after it gave; a write answered after the change ended was served
        # on the recalled project, after its stored value. The requests about
        # S reach it in the order they were sent, those that waited for the
        # change or went back to their look-up included: the last write sent
        # once the change was on its way is the one that stays, and what S
        # received of the writes answered since came in the order sent.
        self.assertEqual(decibels(self.held()), played.final, "S holds another attenuation than GET shows")
        self.assertIn(played.final, since if played.writes_after() else since | {stored})
        puts = sorted(played.writes(), key=lambda put: put.sent)
        if puts and puts[-1].sent > played.change_sent:
            self.assertEqual(played.final, decibels(puts[-1].kind[1]), "a later write overtook the last one")
        answered_since = {put.kind[1] for put in played.writes_since()}
        in_order = [steps for steps in played.received if steps in answered_since]
        self.assertEqual(in_order, sorted(in_order), played.received)

        # A write answered before the change was sent is left to the host's
        # update of S that held the device then, which waits for S's answers:
        # whether it went out before the recall tore the device down depends
        # on where that update was, so it is not required. What S received of
        # those writes came before the first write of the recalled project (the
        # stored value, or a write served after the change), in the order they
        # were sent: none was left behind to reach S afterwards.
        before = {put.kind[1] for put in played.writes_before()}
        replaced = [steps for steps in played.received if steps in before]
        self.assertEqual(replaced, sorted(replaced), played.received)
        recalled = [steps not in before for steps in played.received]
        if True in recalled:
            self.assertEqual([steps for steps in played.received[recalled.index(True):] if steps in before], [],
                             played.received)
        # Nothing but the test's writes and the recall reached S's channel.
        self.assertLessEqual(set(played.received), {put.kind[1] for put in played.writes()} | {STORED_STEPS})


if __name__ == "__main__":
    unittest.main(verbosity=2)
