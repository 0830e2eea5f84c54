#!/usr/bin/env python3
"""Jobs of the "/ntal" face about one amplifier, through the real server with
the adaptation layer (the device tree rig: "vell" on 127.0.0.1, fake
amplifiers A on 127.0.0.2 and B on 127.0.0.3, both made frames by a refresh
job). Such a job looks its frame up and then runs under that amplifier's
device alone, so it holds up nothing about the other amplifier:

- a factory reset that A refuses waits 15 s for a completion that never
  comes and is answered 500 with the time-out text; meanwhile probes every
  50 ms of B's channel and the frame list of the "/ntal" face, the version,
  and both amplifiers' attenuation on the generic face answer within 1 s;
- a factory reset that A completes, sent while B's refused one waits, is
  answered 200 at once with its body echoed and "done", its "done" event
  comes on the face's event stream, and B's never does;
- while A answers each request late (after the host has sent it again),
  changes every 0.25 s and two readers of its channel keep its device busy,
  a mute of A's first channel every 3 s: each is answered 200 "done" once
  it had A's device and reaches A, the last one is A's mute and the
  channel's once A answers in time again, and B's channel and the frame
  list answer within 1 s throughout.

Run only in a private network namespace (the test runner makes one)."""

import json
import os
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "VellExtension", "Device"))
from ntal_fake_amplifiers_test import EventRecorder  # noqa: E402
from ntal_put_post_test import RESET_TIMEOUT  # noqa: E402
from waiting_requests_test import (ATTENUATION, ATTENUATION_RECORD, CHANGE_GAP, JOB_GAP, MUTE_WRITE,  # noqa: E402
                                   STATUS_BROADCAST, Client, Probe, ProbedTest, Sent, first_channel, framed_rig,
                                   ntal_frame, timed_get, timed_job)

RESET_REQUEST = 121
RESET_WAIT = 15
# A refused reset is answered once its wait is over, not before.
RESET_ANSWERED_AFTER = 14.5
# A completed reset is answered as soon as the amplifier's acknowledge is in,
# however long the other amplifier's reset still waits.
COMPLETED_WITHIN = 5.0
# A, busy, answers each request this late: after the host's first attempts
# of it have timed out, so the host sends it again and waits on, holding
# A's device for its updates and the readers of its channel. The host gives
# A up at some other delays (0.5 s, 0.7 s), and an amplifier that answers
# only a fifth of its requests within 2 s; a mute made while it is given up
# on never goes out, not even once it answers again.
LATE_ANSWER = 0.6
LOSSY_MUTE_SECONDS = 12
# Until a mute written while A was late has reached it.
SETTLED_WITHIN = 10


class FrameJobsTest(ProbedTest):
    def setUp(self):
        self.running, frames = framed_rig(self)
        self.port = self.running.server.port
        self.a, self.b = self.running.frames
        self.frame_a, self.frame_b = ntal_frame(frames, self.a), ntal_frame(frames, self.b)
        self.channel_a = first_channel(self.running, self.frame_a)
        self.channel_b = first_channel(self.running, self.frame_b)

    def refuse_resets(self, fake):
        with fake.lock:
            fake.rules.insert(0, {"command": RESET_REQUEST, "ack_value": 0})

    def reset(self, fake, frame, job_id, under_way=True):
        """A factory reset job of the frame, sent on a thread of its own; with
        `under_way`, returned once its write has reached the amplifier."""
        body = {"id": job_id, "method": "factory_reset", "frame_id": int(frame)}
        sent = Sent(self.port, body, "POST", "/ntal/api/job/start", json.dumps(body).encode())
        since = time.monotonic()
        sent.start()
        if under_way:
            self.assertTrue(self.running.wait_requests(fake, RESET_REQUEST, since=since, timeout=10),
                            "the reset never reached the amplifier")
        return sent

    def assert_timed_out(self, reset):
        reset.join(60)
        self.assertFalse(reset.is_alive(), "the refused reset was never answered")
        status, body, _ = reset.answer
        print("refused reset answered %d after %.3f s" % (status, reset.answered - reset.sent), file=sys.stderr)
        self.assertEqual(status, 500, body)
        self.assertTrue(body.startswith(RESET_TIMEOUT.encode()), body)
        self.assertGreaterEqual(reset.answered - reset.sent, RESET_ANSWERED_AFTER)

    def test_refused_reset(self):
        self.refuse_resets(self.a)
        probes = self.start_probes([
            Probe("GET B's channel", timed_get(self.port, "/ntal/channels/%s" % self.channel_b)),
            Probe("GET /ntal/frames", timed_get(self.port, "/ntal/frames")),
            Probe("GET /api/version", timed_get(self.port, "/api/version")),
            Probe("GET B's attenuation", timed_get(self.port, self.running.object_path(self.b, ATTENUATION))),
            # The reset's wait holds none of A's device either.
            Probe("GET A's attenuation", timed_get(self.port, self.running.object_path(self.a, ATTENUATION))),
        ])
        reset = self.reset(self.a, self.frame_a, 2)
        reset.join(RESET_WAIT + 30)
        self.check_probes(probes, reset.sent, reset.answered or time.monotonic())
        self.assert_timed_out(reset)
        self.assertIsNone(self.running.server.process.poll())

    def test_completed_reset(self):
        stream = EventRecorder(self.running.server)
        self.addCleanup(stream.close)
        self.refuse_resets(self.b)
        mark = stream.mark()
        refused = self.reset(self.b, self.frame_b, 2)
        completed = self.reset(self.a, self.frame_a, 3, under_way=False)
        completed.join(RESET_WAIT + 30)
        self.assertFalse(completed.is_alive(), "the completed reset was never answered")
        status, body, _ = completed.answer
        print("completed reset answered %d after %.3f s" % (status, completed.answered - completed.sent),
              file=sys.stderr)
        self.assertEqual(status, 200, body)
        self.assertEqual(json.loads(body), dict(completed.kind, status="done", type="requests"))
        self.assertLess(completed.answered - completed.sent, COMPLETED_WITHIN)
        self.assertTrue(self.running.wait_requests(self.a, RESET_REQUEST, since=completed.sent, timeout=10),
                        "the reset never reached the amplifier")
        self.assertTrue(refused.is_alive(), "the refused reset ended first")
        self.assertIn(b'{"obj":{"id":"3","status":"done"}', stream.wait(b'"id":"3","status":', mark))

        self.assert_timed_out(refused)
        # A quiet second for a "done" of the refused reset that must not come.
        time.sleep(1)
        self.assertNotIn(b'"id":"2","status":', b"\n\n".join(event.encode() for event in stream.events(mark)))
        self.assertIsNone(self.running.server.process.poll())

    def test_lossy_mute(self):
        port = self.port
        channel_a = "/ntal/channels/%s" % self.channel_a
        readers = [Client(port, "GET A's channel #%d" % number, lambda n: ("GET", channel_a, None), stream=False)
                   for number in (1, 2)]
        probes = [Probe("GET B's channel", timed_get(port, "/ntal/channels/%s" % self.channel_b)),
                  Probe("GET /ntal/frames", timed_get(port, "/ntal/frames"))]
        # Muted, then not, in turn, every JOB_GAP: each waits for A's device
        # (a later one behind an earlier one still waiting), so it is not
        # held to the probes' bound.
        mutes = []
        mute = timed_job(port, lambda n: {"method": "set_mute", "frame_id": int(self.frame_a),
                                          "channel_id": int(self.channel_a), "mute": n % 2}, mutes)
        answers = []
        senders = []
        for reader in readers:
            reader.start()
        self.addCleanup(lambda: [reader.stopped.set() for reader in readers])
        with self.a.lock:
            self.a.rules.insert(0, {"delay": LATE_ANSWER})
        self.start_probes(probes)
        since = next_job = time.monotonic()
        steps = 0
        while time.monotonic() - since < LOSSY_MUTE_SECONDS:
            if time.monotonic() >= next_job:
                senders.append(threading.Thread(target=lambda: answers.append(mute()), daemon=True))
                senders[-1].start()
                next_job += JOB_GAP
            steps = steps % 40 + 1
            self.running.amp.set_values(self.a, ATTENUATION_RECORD, 0, value=steps)
            self.running.amp.send_broadcast(self.a, STATUS_BROADCAST, device_status=1,
                                            channel_flags=[0, 0, 0, steps % 2])
            time.sleep(CHANGE_GAP)
        lossy_end = time.monotonic()
        self.check_probes(probes, since, lossy_end)
        # The last jobs sent run to their end while A is still late.
        for sender in senders:
            sender.join(120)
        for reader in readers:
            reader.stopped.set()
        for reader in readers:
            reader.join(120)
        with self.a.lock:
            self.a.rules.pop(0)
        print("mute jobs: started %s s into the window, took %s s" %
              (", ".join("%.1f" % (begun - since) for _, begun in mutes),
               ", ".join("%.3f" % seconds if seconds is not None else "failed" for seconds in answers)),
              file=sys.stderr)
        print("readers of A's channel: slowest %.3f s" %
              max(answer[2] for reader in readers for answer in reader.answers), file=sys.stderr)

        self.assertEqual(len(answers), len(senders), "a mute was never answered")
        # Each was answered 200 "done" (None otherwise) and reached A, and
        # the last is A's mute and the channel's.
        self.assertNotIn(None, answers)
        mutes.sort(key=lambda started: started[1])
        for body, start in mutes:
            with self.subTest(job=body):
                self.assertTrue(self.running.wait_requests(self.a, MUTE_WRITE, since=start, channel=0,
                                                           new_only=True, timeout=SETTLED_WITHIN))
        last = mutes[-1][0]["mute"]
        deadline = time.monotonic() + SETTLED_WITHIN
        while self.a.values(MUTE_WRITE, 0)["value"] != last and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.a.values(MUTE_WRITE, 0)["value"], last)
        self.assertEqual(self.running.get_json(channel_a)["mute"], bool(last))
        for reader in readers:
            with self.subTest(reader=reader.name):
                self.assertFalse(reader.is_alive(), "its last request was never answered")
                self.assertTrue(reader.answers)
                self.assertEqual([answer for answer in reader.answers if answer[0] != 200], [])
        self.assertIsNone(self.running.server.process.poll())


if __name__ == "__main__":
    unittest.main(verbosity=2)
