#!/usr/bin/env python3
"""Every supported model through the real server: one fake frame of each of the
19 models is discovered, comes up Online, lists exactly its model's objects
over the generic face, and its first update sends the requests its tree needs,
every one answered, none outside the fake's catalogue."""

import collections
import time
import unittest

import devicetree_rig as rig

# product type -> model name; channels, bridge mode, QRM and load monitoring
# come from the fake's product rows.
MODELS = {
    4: "JORVA 3600R", 6: "JORVA 5200", 9: "JORVA 7400R", 14: "7400 SX",
    10: "IVRA 31", 12: "IVRA 57", 11: "IVRA 31 FENNA", 13: "IVRA 57 FENNA",
    20: "JORVA 9N22", 19: "JORVA 6N22", 24: "JORVA 4N22", 28: "JORVA 2N22",
    23: "RUNA 170:2V", 22: "RUNA 95:2V", 21: "RUNA 66:2V", 29: "RUNA 39:2V",
    27: "RUNA 33:2V", 26: "RUNA 14:2V", 25: "RUNA 7:2V",
}
WITHOUT_TEMPERATURE_ITEM = {10, 12}
MANAGERS = {"Dev.DeviceManager": 1, "Dev.FirmwareManager": 3, "Dev.SubscriptionManager": 4,
            "Dev.PowerManager": 5}
ROOT_NUMBER = 100
METER_POINTS = (".InputMix", ".PreLimiterFirst", ".ModuleOutputFirst", ".PreLimiterSecond",
                ".ModuleOutputSecond", ".PreLimiterThird", ".ModuleOutputThird")
STATUS = (".Status", ".StatusReason")
CHANNEL_STATUS = STATUS + (".LoadStatus", ".LoadStatusReason", ".SignalStatus", ".SignalStatusReason",
                           ".TempLevel")
TONE = (".ReadImpedance", ".ReferenceImpedance", ".CableImpedance", ".Amplitude", ".Factor",
        ".UpperThreshold", ".LowerThreshold", ".Frequency")
CHANNEL_STRIDES = {(True, True): 49, (False, True): 48, (True, False): 20, (False, False): 19}

# Reads every tree sends on its first update: always, per channel, per pair,
# by feature. (Request types; channel reads carry the channel at 28.)
DEVICE_READS = {382, 805, 1102}
CHANNEL_READS = {332, 334, 336, 338, 340, 344, 348, 350, 872}
QRM_READS = {352}
QRM_CHANNEL_READS = {358, 362, 364}
OHMWATCH_CHANNEL_READS = {372, 374, 380}
FUSAR_READS = {"7400R": {251}, "HX5R": {251, 261}}
SPI_SLOT_READ = 185
TEMPERATURE_READS = {330}
BRIDGE_READ = 342
INDEXED_READS = CHANNEL_READS | QRM_CHANNEL_READS | OHMWATCH_CHANNEL_READS | {BRIDGE_READ}


def channel_roles(prefix, row):
    roles = [prefix, prefix + ".Label", prefix + ".Status"]
    roles += [prefix + ".Status" + suffix for suffix in CHANNEL_STATUS]
    roles += [prefix + ".ModuleName", prefix + ".DspName", prefix + ".Mute"]
    if row["bridge"]:
        roles.append(prefix + ".Bridged")
    roles += [prefix + ".AmpGain", prefix + ".Attenuation", prefix + ".PKLM"]
    roles += [prefix + ".PKLM" + suffix for suffix in (".Threshold", ".ActualThreshold", ".Profile")]
    if row["qrm"]:
        roles.append(prefix + ".QRM")
        roles += [prefix + ".QRM" + suffix for suffix in (".DesiredVPL", ".CrestFactor", ".ZNominalLoad")]
    if row["ohmwatch"]:
        ohmwatch = prefix + ".Ohmwatch"
        roles += [ohmwatch, ohmwatch + ".Enabled", ohmwatch + ".LastCalibrationTime"]
        for tone in (".High", ".Low"):
            roles += [ohmwatch + tone] + [ohmwatch + tone + suffix for suffix in TONE]
        roles.append(ohmwatch + ".Calibration")
        sweep = prefix + ".ImpedanceSweep"
        roles += [sweep, sweep + ".Data", sweep + ".Measurement"]
    return roles


def expected_roles(product_type):
    """Every role of the model's object list, once per object."""
    row = rig.product_row(product_type)
    roles = list(MANAGERS) + ["Dev.Root", "Dev.Reset", "Dev.Reset.Soft", "Dev.Reset.Factory", "Dev.Selected",
                              "Dev.Meter.Rate", "Dev.Status"]
    roles += ["Dev.Status" + suffix for suffix in STATUS + (".TempLevel",)]
    roles += ["Mod", "Mod.A", "Mod.A.Gain"] + ["Mod.A.Meter"] * len(METER_POINTS)
    for point in METER_POINTS:
        roles += ["Mod.A" + point + ".Meter.RMS", "Mod.A" + point + ".Meter.Peak"]
    channels = row["channels"]
    if channels:
        roles += ["Dev.PSU", "Dev.PSU.Status"] + ["Dev.PSU.Status" + s for s in STATUS + (".TempLevel",)]
        if row["fusar"]:
            roles += ["Dev.PSU.Fusar"] + ["Dev.PSU.Fusar" + suffix for suffix in
                                          (".NomCurrent", ".DesiredType", ".ActualCurrent", ".ActualType")]
        roles.append("Dev.Channels")
        if row["qrm"]:
            roles += ["Dev.Channels.QRM", "Dev.Channels.QRM.Mode"]
        if row["bridge"] and channels >= 2:
            roles += ["Dev.Channels.BridgedPair.%d-%d" % (2 * pair, 2 * pair + 1) for pair in range(channels // 2)]
        for channel in range(channels):
            roles += channel_roles("Dev.Channels.%d" % channel, row)
    return roles


def expected_reads(product_type):
    """(type, index) of the reads the first update must send; index None for
    device-wide reads."""
    row = rig.product_row(product_type)
    wanted = {(command, None) for command in DEVICE_READS}
    if row["spi_slot"]:
        wanted.add((SPI_SLOT_READ, None))
    if product_type not in WITHOUT_TEMPERATURE_ITEM:
        wanted |= {(command, None) for command in TEMPERATURE_READS}
    if row["fusar"]:
        wanted |= {(command, None) for command in FUSAR_READS[row["fusar"]]}
    if row["qrm"]:
        wanted |= {(command, None) for command in QRM_READS}
    for channel in range(row["channels"]):
        commands = set(CHANNEL_READS)
        if row["qrm"]:
            commands |= QRM_CHANNEL_READS
        if row["ohmwatch"]:
            commands |= OHMWATCH_CHANNEL_READS
        wanted |= {(command, channel) for command in commands}
    if row["bridge"]:
        wanted |= {(BRIDGE_READ, pair) for pair in range(row["channels"] // 2)}
    return wanted


class DeviceTreesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.products = sorted(MODELS)
        cls.rig = rig.Rig(cls.products).__enter__()
        cls.started = time.monotonic()
        cls.not_online = cls.rig.wait_online(timeout=90)

    @classmethod
    def tearDownClass(cls):
        cls.rig.__exit__(None, None, None)

    def frames(self):
        return zip(self.products, self.rig.frames)

    def test_every_model_is_discovered_and_online(self):
        unmanaged = set(self.rig.get_json(rig.API + "/system/unmanaged_devices"))
        log = self.rig.log_text()
        for product, frame in self.frames():
            with self.subTest(model=MODELS[product]):
                self.assertIn("+++ Discover Frame Type %d - %s" % (product, rig.frame_text(frame.frame_id)), log)
                self.assertIn(rig.device_id(frame.frame_id), unmanaged)
                self.assertNotIn(frame, self.not_online)

    def test_object_list_holds_exactly_the_models_roles(self):
        for product, frame in self.frames():
            with self.subTest(model=MODELS[product]):
                objects = self.rig.objects(frame)
                self.assertEqual(collections.Counter(entry.get("Role") for entry in objects),
                                 collections.Counter(expected_roles(product)))
                numbers = {entry["Role"]: entry["ObjectNumber"] for entry in objects}
                for role, number in MANAGERS.items():
                    self.assertEqual(numbers[role], number, role)
                self.assertEqual(numbers["Dev.Root"], ROOT_NUMBER)
                self.assertEqual(len({entry["ObjectNumber"] for entry in objects}), len(objects))
                row = rig.product_row(product)
                if not row["channels"]:
                    continue
                stride = CHANNEL_STRIDES[(row["bridge"], row["ohmwatch"])]
                first = numbers["Dev.Channels"] + 1 + 2 * row["qrm"] + (row["channels"] // 2) * row["bridge"]
                self.assertEqual([numbers["Dev.Channels.%d" % channel] for channel in range(row["channels"])],
                                 [first + stride * channel for channel in range(row["channels"])])

    def test_first_update_reads_what_the_tree_needs_inside_the_catalogue(self):
        catalogue = rig.catalogue_requests()
        for product, frame in self.frames():
            with self.subTest(model=MODELS[product]):
                sent = self.rig.requests(frame)
                commands = {header.command for _, header, _ in sent}
                self.assertLessEqual(commands, catalogue)
                seen = set()
                for _, header, data in sent:
                    seen.add((header.command, rig.channel_of(data) if header.command in INDEXED_READS else None))
                self.assertLessEqual(expected_reads(product), seen)

    def test_every_request_is_answered_so_nothing_is_asked_again(self):
        # The fake answers every catalogue request; a read that went unanswered
        # would be repeated, so after the instance is Online a quiet frame gets
        # no further reads of the same kind from the first pass's retries.
        time.sleep(max(0.0, self.started + 3 - time.monotonic()))
        for product, frame in self.frames():
            with self.subTest(model=MODELS[product]):
                log = self.rig.log_text()
                tag = "[%s]" % rig.frame_text(frame.frame_id)
                failures = [line for line in log.splitlines()
                            if tag in line and ("timed out" in line.lower() or "[error]" in line)]
                self.assertEqual(failures, [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
