/*
 * Bridges one OCA event of one device instance into the subscription manager. The proxy implements
 * the OCA object interface with fixed answers: the Role and Label constants, object number zero,
 * and NotImplemented for locking, ownership and relabelling. OnEvent rewraps each delivered event
 * as a DeviceInstanceEvent and publishes it through manager_ under an identifier built from the
 * delivered data. Matches lets the manager find the proxy that belongs to a given identifier.
 */
#include <Common/TolvoSubscriptionManager.h>

#include <Common/DeviceInstanceEvent.h>

#include <Logger/SeverityLogger.h>

#include <OCAModel/OcaEventData.h>
#include <OCAModel/OcaStatus.h>

#include <exception>

namespace Common
{
TolvoSubscriptionManager::DeviceInstanceEventProxy::DeviceInstanceEventProxy(ISubscriptionManager* manager,
                                                                             DeviceID const& deviceID,
                                                                             DeviceInstanceID const& instanceID,
                                                                             OCAModel::OcaEvent const& event)
    : manager_(manager), deviceID_(deviceID), instanceID_(instanceID), event_(event)
{
}

bool TolvoSubscriptionManager::DeviceInstanceEventProxy::Matches(
    DeviceInstanceEventSubscriptionIdentifier const& identifier) const
{
    // Matches only when device, instance and event are all equal, so one proxy answers to exactly
    // one identifier.
    return deviceID_ == identifier.GetDeviceID() && instanceID_ == identifier.GetDeviceInstanceID() &&
           event_ == identifier.GetEvent();
}

std::uint32_t TolvoSubscriptionManager::DeviceInstanceEventProxy::GetObjectNumber() const
{
    return 0;
}

OCAModel::OcaStatus TolvoSubscriptionManager::DeviceInstanceEventProxy::GetLockable(bool*) const
{
    return OCAModel::OcaStatusCode::NotImplemented;
}

OCAModel::OcaStatus TolvoSubscriptionManager::DeviceInstanceEventProxy::Lock()
{
    return OCAModel::OcaStatusCode::NotImplemented;
}

OCAModel::OcaStatus TolvoSubscriptionManager::DeviceInstanceEventProxy::Unlock()
{
    return OCAModel::OcaStatusCode::NotImplemented;
}

OCAModel::OcaStatus TolvoSubscriptionManager::DeviceInstanceEventProxy::GetRole(std::string& role) const
{
    role = Role;
    return OCAModel::OcaStatusCode::OK;
}

OCAModel::OcaStatus TolvoSubscriptionManager::DeviceInstanceEventProxy::GetLabel(std::string& label)
{
    label = Label;
    return OCAModel::OcaStatusCode::OK;
}

OCAModel::OcaStatus TolvoSubscriptionManager::DeviceInstanceEventProxy::SetLabel(std::string const&)
{
    return OCAModel::OcaStatusCode::NotImplemented;
}

OCAModel::OcaStatus TolvoSubscriptionManager::DeviceInstanceEventProxy::GetOwner(std::uint32_t&)
{
    return OCAModel::OcaStatusCode::NotImplemented;
}

void TolvoSubscriptionManager::DeviceInstanceEventProxy::OnEvent(
    std::vector<std::uint8_t> const&, std::weak_ptr<OCAModel::OcaEventData> const& eventData)
{
    // The caller is an OCA event's publisher (an item transfer on an update
    // thread, or a setter on an HTTP thread): nothing may escape to it.
    try
    {
        auto const data = eventData.lock();
        // Data already gone by delivery time is dropped without a log entry.
        if (!data)
        {
            return;
        }
        // The identifier is built from the delivered data's emitter and event ID rather than from
        // event_, so subscribers are matched on what actually arrived.
        DeviceInstanceEventSubscriptionIdentifier const identifier(
            deviceID_, instanceID_, OCAModel::OcaEvent{data->EmitterONo, data->EventID});
        // The event keeps only the weak reference, so subscribers must lock it again; the local
        // data keeps it alive only until Publish returns.
        auto const event = std::make_shared<DeviceInstanceEvent>(deviceID_, instanceID_, eventData);
        // manager_ is not owned and must outlive the proxy; a throw from Publish lands in the
        // handlers below.
        manager_->Publish(identifier, event);
    }
    catch (std::exception const& e)
    {
        // The log names event_'s emitter, the one subscribed to, which may differ from the
        // delivered data's emitter.
        TOLVO_LOG(Common::Warning) << "Event of object " << event_.EmitterONo << " of device [" << deviceID_
                                   << "] instance [" << instanceID_ << "] not delivered: " << e.what();
    }
    catch (...)
    {
        TOLVO_LOG(Common::Warning) << "Event of object " << event_.EmitterONo << " of device [" << deviceID_
                                   << "] instance [" << instanceID_ << "] not delivered: unknown failure";
    }
}
} // namespace Common
