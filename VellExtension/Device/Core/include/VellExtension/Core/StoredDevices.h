#pragma once

// The device data blobs of a project as the extension recalls them. Each blob
// must decode (VellStoreRecallUtil.h) and name a device type: a blob without
// one could not be made into a device by any factory. A type the extension
// has no factory for is no fault: that device is left out of the recall.
//
// CheckStoredDevices finds what would make the recall of a project's blobs
// fail before the server tears the running project down: it reads every blob
// as above and recalls each blob of a model that has a factory into a fresh
// instance of that model, as the recall does into the device's instance, and
// lets the first failure pass. The instances are the check's own: made
// without the server, over services without network, host or devices, and
// dropped at once, so nothing outside the check sees them or changes. Every
// model with a factory is checked, whichever feature set the project selects
// (a model that the "nesk" set leaves out is checked too).
//
// No state, no lock: any thread. A check builds one item tree at a time.

#include <VellExtension/Instance/VellStoreRecallUtil.h>

#include <cstdint>
#include <vector>

namespace VellExtension
{
// The decoded blob; Common::ExtensionException "Missing Vell device type id in
// device data blob" when it names no type, and the blob reader's failures.
VellStoreRecallData ReadStoredDevice(std::vector<std::uint8_t> const& blob);

// Throws the first failure that recalling the blobs would meet.
void CheckStoredDevices(std::vector<std::vector<std::uint8_t>> const& blobs);
} // namespace VellExtension
