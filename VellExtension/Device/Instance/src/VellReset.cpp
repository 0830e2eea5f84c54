#include <VellExtension/Instance/VellReset.h>

#include <VellExtension/Generic/VellBooleanActuator.h>
#include <VellExtension/Messages/AckRecord.h>
#include <VellExtension/Messages/DeviceCommandMessages.h>

#include <Logger/SeverityLogger.h>

namespace VellExtension
{
namespace
{
constexpr char const* SoftSuffix = ".Soft";
constexpr char const* FactorySuffix = ".Factory";
constexpr bool InitiallySet = false;

std::shared_ptr<VellBooleanActuator> MakeFlag(OCAModel::SequentialOcaONoGenerator& numbers, std::string const& role,
                                              std::uint32_t owner, IVellDeviceInstance& device)
{
    auto flag = std::make_shared<VellBooleanActuator>(role, numbers.GenerateONo(), owner, device, InitiallySet);
    flag->SetParentManagesPhysical(true);
    return flag;
}
} // namespace

VellReset::VellReset(OCAModel::SequentialOcaONoGenerator& numbers, std::string const& role,
                     std::uint32_t objectNumber, std::uint32_t owner, IVellDeviceInstance& device)
    : VellBlock(role, objectNumber, owner, device)
{
    auto soft = MakeFlag(numbers, role + SoftSuffix, objectNumber, device);
    auto factory = MakeFlag(numbers, role + FactorySuffix, objectNumber, device);
    softNumber_ = soft->GetObjectNumber();
    factoryNumber_ = factory->GetObjectNumber();
    AddChild(std::move(soft));
    AddChild(std::move(factory));
    ClearScheduledTransfer();
}

VellReset::~VellReset() = default;

void VellReset::TransferFromPhysical()
{
    // Nothing to read: the flags tell what was asked, not what the amplifier
    // did, so only an accepted acknowledge clears them.
    ClearScheduledTransfer();
}

void VellReset::TransferToPhysical()
{
    bool const soft = IsSet(GetSoftResetParam());
    bool const factory = IsSet(GetFactoryResetParam());
    if (!soft && !factory)
    {
        ClearScheduledTransfer();
        return;
    }
    MessageQualifier const qualifier{MSG_FactoryReset::Type, 0};
    // The write template with a reader that also ends the command.
    bool const sent = RequestDataFromPhysicalIfTransferAllowed<MSG_FactoryReset>(
        qualifier.token,
        [factory](MSG_FactoryReset& request) {
            request.kind = static_cast<std::uint32_t>(factory ? ResetKind::Factory : ResetKind::Soft);
        },
        [this, qualifier](MSG_Ack const& ack) {
            // A refusal is logged (and a read scheduled) by the check.
            AcknowledgeCheck(ack, qualifier);
            if (ack.ackCode == AckAccepted)
            {
                ClearResetParams();
            }
        });
    if (!sent)
    {
        TOLVO_LOG(Common::Warning) << "[" << Common::FrameIDFormatter(GetParentDevice().GetFrameID())
                                   << "] Reset not sent: the device cannot be reached.";
    }
}

void VellReset::ClearResetParams()
{
    for (auto const& flag : {GetSoftResetParam(), GetFactoryResetParam()})
    {
        if (flag)
        {
            flag->SetSettingProperty(false);
        }
    }
}

std::shared_ptr<VellBooleanActuator> VellReset::GetSoftResetParam() const
{
    return std::dynamic_pointer_cast<VellBooleanActuator>(GetChild(softNumber_));
}

std::shared_ptr<VellBooleanActuator> VellReset::GetFactoryResetParam() const
{
    return std::dynamic_pointer_cast<VellBooleanActuator>(GetChild(factoryNumber_));
}

bool VellReset::IsSet(std::shared_ptr<VellBooleanActuator> const& flag) const
{
    bool set = false;
    if (flag)
    {
        flag->GetSetting(set);
    }
    return set;
}
} // namespace VellExtension
