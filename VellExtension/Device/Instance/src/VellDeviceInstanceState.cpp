// The device instance's update and its state: the items' transfers, then the
// decision of the device state.

#include <VellExtension/Instance/VellDeviceInstance.h>

#include <VellExtension/Instance/VellDeviceManager.h>
#include <VellExtension/Instance/VellFirmwareManager.h>
#include <VellExtension/Instance/VellFrontPanelFreeze.h>
#include <VellExtension/Items/IVellDeviceTemperatureDataItem.h>
#include <VellExtension/Items/IVellItem.h>
#include <VellExtension/Items/IVellItemVisitor.h>
#include <VellExtension/Items/IVellServices.h>
#include <VellExtension/Items/VellNetworkErrorException.h>

#include <Logger/SeverityLogger.h>
#include <Vell/Frame.h>
#include <Vell/IVellNetwork.h>

#include <stdexcept>

namespace VellExtension
{
namespace
{
char const* StateName(Common::DeviceInstanceState state)
{
    switch (state)
    {
    case Common::DeviceInstanceState::Initializing:
        return "Initializing";
    case Common::DeviceInstanceState::Online:
        return "Online";
    case Common::DeviceInstanceState::Offline:
        return "Offline";
    case Common::DeviceInstanceState::Virtual:
        return "Virtual";
    case Common::DeviceInstanceState::Error:
        return "Error";
    }
    return "(unknown)";
}


// Stops at the first item that is not initialized.
class IsInitializedVisitor : public IVellItemVisitor
{
public:
    bool Visit(std::shared_ptr<IVellItem> item) override
    {
        if (item->IsInitialized())
        {
            return true;
        }
        TOLVO_LOG(Common::Debug) << "Item '" << item->GetVellClassID() << " (" << item->GetID()
                                 << ")' is not initialized";
        return false;
    }
};
} // namespace

// The order of steps matters here. Frame events kept while another thread held the device are
// applied first. Items transfer only while transfers are allowed. The state is decided last, on
// every call, so a lost frame or dead device changes the state even when no transfer ran.
void VellDeviceInstance::Update()
{
    // shared_from_this requires the instance to be owned by a shared_ptr; the copy keeps it alive
    // until the guard has run at scope exit.
    auto const self = shared_from_this();
    DeferredInvalidateDeviceInstance const guard(self);
    Common::FrameIDFormatter const frame(GetFrameID());
    TOLVO_LOG(Common::Trace) << "[" << frame << "] Update()";
    // Frame events that came while another thread held the device.
    services_->ApplyKeptFrameEvents(*this);
    if (IsVellNetworkTransferAllowed())
    {
        try
        {
            UpdateItems();
        }
        catch (VellNetworkErrorException const& error)
        {
            // The check is repeated because the failing transfer can itself change the answer, for
            // example a device the alive handler now counts dead. Only a failure while transfers
            // were still allowed is counted against the firmware manager's number; otherwise it is
            // just logged.
            if (IsVellNetworkTransferAllowed())
            {
                TOLVO_LOG(Common::Warning) << "[" << frame << "] Vell Network Error: '" << error.what() << "'.";
                VellItemTransferFailed(VellFirmwareManager::ObjectNumber);
            }
            else
            {
                TOLVO_LOG(Common::Debug) << "[" << frame << "] Vell Network Error [Unavailable]: '" << error.what()
                                         << "'.";
            }
        }
    }
    UpdateDeviceState();
}

// Firmware is checked before any item is updated. FetchComponentVersions sets the compatibility
// through the device, so the check that follows sees this call's result. If the fetch left it
// Unchecked (no network, an unknown frame, an error it caught), the items are still updated and
// the next update tries again.
void VellDeviceInstance::UpdateItems()
{
    Common::FrameIDFormatter const frame(GetFrameID());
    if (firmwareCompatibility_ == Unchecked)
    {
        TOLVO_LOG(Common::Debug) << "[" << frame << "] Checking firmware compatibility.";
        if (!firmwareManager_)
        {
            throw std::logic_error("Device instance without firmware manager");
        }
        firmwareManager_->FetchComponentVersions();
    }
    if (firmwareCompatibility_ == Incompatible)
    {
        // "--" is written only when no name is known, so a name already learned or recalled is
        // kept.
        if (deviceManager_ && !deviceManager_->HasDeviceName())
        {
            deviceManager_->SetDeviceName("--");
        }
        TOLVO_LOG(Common::Warning) << "[" << frame << "] Incompatible Firmware!";
        return;
    }
    frontPanelFreeze_->Update();
    // The temperature item is held through its own interface. It is updated only if it is also an
    // IVellItem; a null pointer or a failed cast both log the warning.
    if (auto const item = std::dynamic_pointer_cast<IVellItem>(temperatureDataItem_))
    {
        item->Update();
    }
    else
    {
        TOLVO_LOG(Common::Warning)
            << "Updating device without a temperature data item, temperature readings are likely incorrect.";
    }
    // Empty root slots are skipped.
    for (auto const& item : RootItemSlots())
    {
        if (item)
        {
            item->Update();
        }
    }
    // A network error that escaped the items counts against the firmware
    // manager's number, which no item's own success removes: an update that
    // got through every step is that success. Only while the number is
    // listed: a success also dates the last answer, which an update that
    // sent nothing must not.
    if (aliveHandler_.IsFailing(VellFirmwareManager::ObjectNumber))
    {
        VellItemTransferSuccessful(VellFirmwareManager::ObjectNumber);
    }
}

// The new state is stored before the change is logged. The alive handler is reset only on a change
// into Online, not on every update that stays Online.
void VellDeviceInstance::UpdateDeviceState()
{
    auto const oldState = state_;
    auto const newState = DetermineDeviceState(oldState);
    state_ = newState;
    if (newState == oldState)
    {
        return;
    }
    TOLVO_LOG(Common::Info) << "[" << Common::FrameIDFormatter(GetFrameID())
                            << "] Update device state = " << StateName(newState) << ", was = " << StateName(oldState);
    if (newState == Common::DeviceInstanceState::Online)
    {
        aliveHandler_.Reset();
    }
}

// Checks run in order and the first match wins. Frame ID 0 is Virtual whatever else holds. A frame
// unknown to the network is Offline even for a dead device. A dead device is Error even in safe
// mode. Initializing is kept only while the old state was Initializing, so Offline to Online
// happens even with uninitialized items.
Common::DeviceInstanceState VellDeviceInstance::DetermineDeviceState(Common::DeviceInstanceState oldState) const
{
    using State = Common::DeviceInstanceState;
    if (GetFrameID() == 0)
    {
        return State::Virtual;
    }
    auto const reach = FrameReach();
    // A frame that the network no longer holds (lost, or the network
    // stopped) is gone, whatever its communication was: a device that died
    // before its frame went is Offline, so an unmanaged one is forgotten.
    if (reach == Reach::Unknown)
    {
        return State::Offline;
    }
    if (aliveHandler_.IsDeviceDead())
    {
        return State::Error;
    }
    if (reach == Reach::SafeMode)
    {
        return State::Offline;
    }
    if (firmwareCompatibility_ == Incompatible)
    {
        return State::Error;
    }
    if (oldState == State::Initializing && !AreItemsInitialized())
    {
        return State::Initializing;
    }
    return State::Online;
}

// Each root item gets a fresh visitor and the loop stops at the first item whose Accept fails; no
// root items counts as initialized.
bool VellDeviceInstance::AreItemsInitialized() const
{
    for (auto const& item : GetRootItems())
    {
        IsInitializedVisitor visitor;
        if (!item->Accept(visitor))
        {
            TOLVO_LOG(Common::Info) << "[" << Common::FrameIDFormatter(GetFrameID())
                                    << "] held not ready because of item '" << item->GetVellClassID() << " ("
                                    << item->GetID() << ")'";
            return false;
        }
    }
    return true;
}

// On the normal path, transfers are allowed when the frame ID is nonzero, the device is not dead,
// the frame is available and not in safe mode, and the firmware is not Incompatible (Unchecked
// passes). Otherwise they are allowed only while the alive handler reports a communication
// revival.
bool VellDeviceInstance::IsVellNetworkTransferAllowed() const
{
    if (GetFrameID() != 0 && !aliveHandler_.IsDeviceDead() && IsDeviceAvailableViaVellNetwork() &&
        firmwareCompatibility_ != Incompatible)
    {
        return true;
    }
    return aliveHandler_.IsCommunicationRevival();
}

bool VellDeviceInstance::IsDeviceAvailableViaVellNetwork() const
{
    return FrameReach() == Reach::Available;
}

// No network and a frame ID the network throws on both give Unknown. A safeMode of 0 gives
// Available, and any other value gives SafeMode.
VellDeviceInstance::Reach VellDeviceInstance::FrameReach() const
{
    auto const network = services_->TryGetNetwork();
    if (!network.network)
    {
        return Reach::Unknown;
    }
    try
    {
        return network.network->GetFrame(GetFrameID()).safeMode == 0 ? Reach::Available : Reach::SafeMode;
    }
    catch (Vell::UnknownFrameIdException const&)
    {
        return Reach::Unknown;
    }
}
} // namespace VellExtension
