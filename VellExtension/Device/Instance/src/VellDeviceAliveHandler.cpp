/*
 * Tracks whether communication with one device works, moving between Normal, Unstable, Dead and
 * Revival as item transfers fail or succeed. Failures are counted per object number; too many
 * failures of one item, or too many distinct failing items, make the handler Dead. Once Dead,
 * Update moves it to Revival after a silence longer than RevivalDelayMs since the last success,
 * and a success that leaves no failing item brings Unstable or Revival back to Normal. Each state
 * change is logged with the frame id, and entering Normal clears the failure list.
 */
#include <VellExtension/Instance/VellDeviceAliveHandler.h>

#include <VellExtension/Items/ISystemClock.h>
#include <VellExtension/Items/IVellDeviceInstance.h>

#include <Logger/SeverityLogger.h>
#include <OCAModel/IOcaRoot.h>
#include <OCAModel/OcaStatus.h>

#include <algorithm>

namespace VellExtension
{
namespace
{
constexpr char const* UnknownObject = "<Unknown Object>";
} // namespace

VellDeviceAliveHandler::VellDeviceAliveHandler(IVellDeviceInstance& device, ISystemClock& clock)
    : device_(device), clock_(clock)
{
}

// Copies only the state, the failure list and the last success time; the device and clock
// references stay this handler's own. The success time's pointee is shared, but later successes
// and Update replace the pointer rather than write through it, so the two handlers never affect
// each other.
VellDeviceAliveHandler& VellDeviceAliveHandler::operator=(VellDeviceAliveHandler const& other)
{
    operationState_ = other.operationState_;
    failures_ = other.failures_;
    lastSuccessTime_ = other.lastSuccessTime_;
    return *this;
}

// The first failure in Normal makes the handler Unstable. A new item is added with count 1 without
// the count check, so an item's own count can make the handler Dead only from its second failure
// on; the number of distinct failing items is checked on every call.
void VellDeviceAliveHandler::VellItemTransferFailed(std::uint32_t objectNumber)
{
    if (operationState_ == Normal)
    {
        SetOperationState(Unstable);
    }
    auto const entry = std::find_if(failures_.begin(), failures_.end(), [objectNumber](Failure const& failure) {
        return failure.objectNumber == objectNumber;
    });
    if (entry != failures_.end())
    {
        if (++entry->count >= DeadFailureCount)
        {
            SetOperationState(Dead);
        }
    }
    else
    {
        failures_.push_back({objectNumber, 1});
    }
    if (failures_.size() >= DeadFailingItems)
    {
        SetOperationState(Dead);
    }
    // While Dead, no update is requested from here.
    if (operationState_ != Dead)
    {
        // Another update retries the transfers that are still scheduled.
        device_.Invalidate();
    }
}

// Removes the item's entry. Only Unstable and Revival return to Normal here, and only once no item
// is failing; a Dead handler stays Dead even with an empty list. Every success restarts the
// silence timer used by Update.
void VellDeviceAliveHandler::VellItemTransferSuccessful(std::uint32_t objectNumber)
{
    std::erase_if(failures_, [objectNumber](Failure const& failure) { return failure.objectNumber == objectNumber; });
    if ((operationState_ == Unstable || operationState_ == Revival) && failures_.empty())
    {
        SetOperationState(Normal);
    }
    lastSuccessTime_ = std::make_shared<std::uint64_t>(clock_.Now());
}

// Unlike Update, neither starts the silence timer nor changes the state: with no success time
// recorded it is always false.
bool VellDeviceAliveHandler::IsRevivalDue() const
{
    return operationState_ == Dead && lastSuccessTime_ && IsSilentTooLong(clock_.Now());
}

// Needs lastSuccessTime_ set. Example: last success at 1000, clock now 500: the difference wraps
// to nearly 2^64, which exceeds the delay.
bool VellDeviceAliveHandler::IsSilentTooLong(std::uint64_t now) const
{
    // Unsigned on purpose: a clock set back behind the last success counts as
    // a long silence.
    return now - *lastSuccessTime_ > RevivalDelayMs;
}

// Only acts while Dead. A device dead before any success gets its timer started at the first call,
// so it waits a full RevivalDelayMs from then. Returns true just on the call that moves Dead to
// Revival.
bool VellDeviceAliveHandler::Update()
{
    if (operationState_ != Dead)
    {
        return false;
    }
    auto const now = clock_.Now();
    if (!lastSuccessTime_)
    {
        lastSuccessTime_ = std::make_shared<std::uint64_t>(now);
    }
    if (IsSilentTooLong(now))
    {
        SetOperationState(Revival);
        return true;
    }
    return false;
}

// Revival still counts as dead until a success brings Normal.
bool VellDeviceAliveHandler::IsDeviceDead() const
{
    return operationState_ == Dead || operationState_ == Revival;
}

bool VellDeviceAliveHandler::IsCommunicationRevival() const
{
    return operationState_ == Revival;
}

bool VellDeviceAliveHandler::IsFailing(std::uint32_t objectNumber) const
{
    return std::ranges::any_of(failures_,
                               [objectNumber](Failure const& failure) { return failure.objectNumber == objectNumber; });
}

// Entering Normal also clears the failure list; forgetting the success time means a later Dead
// waits a full delay counted from the next Update.
void VellDeviceAliveHandler::Reset()
{
    SetOperationState(Normal);
    lastSuccessTime_.reset();
}

void VellDeviceAliveHandler::SetOperationState(OperationState state)
{
    operationState_ = state;
    Common::FrameIDFormatter const frame(device_.GetFrameID());
    switch (state)
    {
    case Unstable:
        TOLVO_LOG(Common::Warning) << "[" << frame << "] Communication UNSTABLE.";
        break;
    case Dead:
    {
        // Described before logging; the plural "s" follows the count of failing items.
        auto const failures = DescribeFailures();
        TOLVO_LOG(Common::Error) << "[" << frame << "] Communication DEAD due to the following item"
                                 << (failures_.size() >= 2 ? "s" : "") << ": " << failures;
        break;
    }
    case Revival:
        TOLVO_LOG(Common::Info) << "[" << frame << "] Attempting communication revival.";
        break;
    // Leaving any state for Normal drops every recorded failure.
    case Normal:
        failures_.clear();
        TOLVO_LOG(Common::Info) << "[" << frame << "] Communication resumed.";
        break;
    }
}

VellDeviceAliveHandler::OperationState VellDeviceAliveHandler::GetOperationState() const
{
    return operationState_;
}

std::vector<VellDeviceAliveHandler::Failure> const& VellDeviceAliveHandler::GetFailures() const
{
    return failures_;
}

// Joins the quoted roles of the failing items with ", ". An item that is not found, is not an
// object or whose role cannot be read appears as "<Unknown Object>"; any other exception from
// GetObject passes through.
std::string VellDeviceAliveHandler::DescribeFailures() const
{
    std::string text;
    for (auto const& failure : failures_)
    {
        if (!text.empty())
        {
            text += ", ";
        }
        std::string role;
        try
        {
            auto const object = device_.GetObject({{}, 1, failure.objectNumber}).lock();
            if (object && object->GetRole(role) == OCAModel::OcaStatusCode::OK)
            {
                text += "'" + role + "'";
                continue;
            }
        }
        catch (OCAModel::IOcaDevice::ObjectNotFoundException const&)
        {
        }
        text += UnknownObject;
    }
    return text;
}
} // namespace VellExtension
