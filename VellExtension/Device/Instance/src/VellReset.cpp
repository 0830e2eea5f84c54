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

// A flag that tells its block when a client asks for its reset, so that the
// block's next command carries only what was asked since the last one: a
// flag left set by a refused command does not ride along with a later one.
class ResetFlag final : public VellBooleanActuator
{
public:
    ResetFlag(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner, IVellDeviceInstance& device,
              std::shared_ptr<bool> asked)
        : VellBooleanActuator(role, objectNumber, owner, device, InitiallySet), asked_(std::move(asked))
    {
    }

    OCAModel::OcaStatus SetSetting(bool const& setting) override
    {
        *asked_ = setting;
        return VellBooleanActuator::SetSetting(setting);
    }

private:
    std::shared_ptr<bool> asked_;
};

std::shared_ptr<VellBooleanActuator> MakeFlag(OCAModel::SequentialOcaONoGenerator& numbers, std::string const& role,
                                              std::uint32_t owner, IVellDeviceInstance& device,
                                              std::shared_ptr<bool> asked)
{
    auto flag = std::make_shared<ResetFlag>(role, numbers.GenerateONo(), owner, device, std::move(asked));
    flag->SetParentManagesPhysical(true);
    return flag;
}
} // namespace

VellReset::VellReset(OCAModel::SequentialOcaONoGenerator& numbers, std::string const& role,
                     std::uint32_t objectNumber, std::uint32_t owner, IVellDeviceInstance& device)
    : VellBlock(role, objectNumber, owner, device)
{
    auto soft = MakeFlag(numbers, role + SoftSuffix, objectNumber, device, softAsked_);
    auto factory = MakeFlag(numbers, role + FactorySuffix, objectNumber, device, factoryAsked_);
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
    bool const soft = *softAsked_ && IsSet(GetSoftResetParam());
    bool const factory = *factoryAsked_ && IsSet(GetFactoryResetParam());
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
        [this, qualifier, soft, factory](MSG_Ack const& ack) {
            // The command has answered what it carried: a flag it leaves set
            // (a refusal) goes out again only when a client asks again.
            Answered(soft, factory);
            // A refusal is logged (and a read scheduled) by the check.
            AcknowledgeCheck(ack, qualifier);
            if (ack.ackCode == AckAccepted)
            {
                // A factory reset is a soft one too; a soft one leaves a
                // factory flag that it did not carry.
                ClearFlag(GetSoftResetParam());
                if (factory)
                {
                    ClearFlag(GetFactoryResetParam());
                }
            }
        });
    if (!sent)
    {
        Answered(soft, factory);
        TOLVO_LOG(Common::Warning) << "[" << Common::FrameIDFormatter(GetParentDevice().GetFrameID())
                                   << "] Reset not sent: the device cannot be reached.";
    }
}

void VellReset::ClearResetParams()
{
    ClearFlag(GetSoftResetParam());
    ClearFlag(GetFactoryResetParam());
}

void VellReset::Answered(bool soft, bool factory)
{
    if (soft)
    {
        *softAsked_ = false;
    }
    if (factory)
    {
        *factoryAsked_ = false;
    }
}

void VellReset::ClearFlag(std::shared_ptr<VellBooleanActuator> const& flag)
{
    if (flag)
    {
        flag->SetSettingProperty(false);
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
