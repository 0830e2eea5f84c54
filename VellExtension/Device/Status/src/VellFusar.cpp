/*
 * Models a current limiter (fuse) as a block of four parent-managed children: a nominal-current
 * actuator, a desired fuse-type switch, an actual-current sensor and an actual fuse-type switch
 * sensor. Currents are held in amperes on the children and converted to signed tenths of an ampere
 * for the device and for the stored form. Writes send the nominal current and fuse type and then
 * schedule a read; reads go through ReadFuseData, whose reply ShowFuseData spreads over the
 * children. Subclasses supply TransferFromPhysical and TransferFromChildren, which decides what
 * the actual current is, and both serialization and writes go through it.
 */
#include <VellExtension/Status/VellFusar.h>

#include <VellExtension/Generic/VellFloat32Actuator.h>
#include <VellExtension/Generic/VellSwitchActuator.h>
#include <VellExtension/Generic/VellSwitchSensor.h>
#include <VellExtension/Items/Detail/ParentManagedChild.h>
#include <VellExtension/Items/Detail/StoredValue.h>
#include <VellExtension/Messages/AckRecord.h>
#include <VellExtension/Messages/StatusMessages.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <vector>

namespace VellExtension
{
namespace
{
// One device step is a tenth of an ampere; the two constants are inverses, so 12.3 A is 123 steps
// and back.
constexpr float AmperesPerStep = 0.1F;
constexpr float StepsPerAmpere = 10.0F;
// Keeps only the low 16 bits of the reply's fuse type before it narrows to unsigned short, e.g.
// 0x00010002 gives 2.
constexpr std::uint32_t PositionBits = 0xFFFF;
// 2^31, exact in single precision: the first float above every int32.
constexpr float Int32Bound = 2147483648.0F;

// All three positions are passed as true, in the same order as the sensor's labels, so a position
// index means the same fuse type on both switches.
std::vector<VellSwitchActuator::PositionEntry> DesiredPositions()
{
    return {{"Conservative", true}, {"Fast", true}, {"Universal", true}};
}

std::vector<VellSwitchSensor::PositionEntry> ActualPositions()
{
    return {{"Conservative"}, {"Fast"}, {"Universal"}};
}
} // namespace

// Each child's object number is drawn from `numbers` inside AddParentManagedChild in the order
// shown, and the returned number is kept so that the getters can find the child again.
VellFusar::VellFusar(OCAModel::SequentialOcaONoGenerator& numbers, std::string const& role,
                     std::uint32_t objectNumber, std::uint32_t owner, IVellDeviceInstance& device)
    : VellBlock(role, objectNumber, owner, device)
{
    // The nominal current starts at 0 A and is limited to 0..MaxCurrent.
    nominalCurrentNumber_ = Detail::AddParentManagedChild<VellFloat32Actuator>(*this, numbers, role + ".NomCurrent",
                                                                               0.0F, 0.0F, MaxCurrent);
    // Both type switches start at position 0, the first entry of their lists.
    desiredTypeNumber_ = Detail::AddParentManagedChild<VellSwitchActuator>(
        *this, numbers, role + ".DesiredType", static_cast<unsigned short>(0), DesiredPositions());
    actualCurrentNumber_ =
        Detail::AddParentManagedChild<CurrentSensor>(*this, numbers, role + ".ActualCurrent", 0.0F, MaxCurrent);
    actualTypeNumber_ = Detail::AddParentManagedChild<VellSwitchSensor>(
        *this, numbers, role + ".ActualType", static_cast<unsigned short>(0), ActualPositions());
}

VellFusar::~VellFusar() = default;

// Example: 123 tenths gives 123 * 0.1F, about 12.3 A, within float rounding.
float VellFusar::CurrentFromDevice(std::int32_t tenths)
{
    return static_cast<float>(tenths) * AmperesPerStep;
}

// Rounds toward zero and saturates so that the float-to-int cast never sees a value outside int32,
// which would be undefined behaviour. For example, 12.37 A gives 123.7 and then 123, and -1.27 A
// gives -12 (not -13).
std::int32_t VellFusar::CurrentToDevice(float amperes)
{
    float const tenths = amperes * StepsPerAmpere;
    // NaN fails every comparison below, so it has to be caught first; it is sent as 0.
    if (std::isnan(tenths))
    {
        return 0;
    }
    if (tenths >= Int32Bound)
    {
        return std::numeric_limits<std::int32_t>::max();
    }
    // -2^31 itself is in range and falls through to the cast.
    if (tenths < -Int32Bound)
    {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(tenths);
}

void VellFusar::Invalidate()
{
    // The children are the block's: they have nothing to transfer alone.
    BaseVellItem::Invalidate();
}

nlohmann::json VellFusar::SerializeItem() const
{
    // The values are in device tenths, so the stored current is an integer, e.g. 123 for 12.3 A,
    // and DeserializeItem converts it back.
    auto const values = TransferFromChildren();
    auto stored = VellBlock::SerializeItem();
    stored["NominalCurrent"] = values.NominalCurrent;
    stored["FuseType"] = values.FuseType;
    stored["ActualCurrent"] = values.ActualCurrent;
    return stored;
}

void VellFusar::DeserializeItem(nlohmann::json const& data)
{
    // Recalling the children's labels schedules, through them, a write and a
    // read of the block; a recalled limiter is only shown, so the block keeps
    // the transfer it had.
    auto const scheduled = GetScheduledTransfer();
    VellBlock::DeserializeItem(data);
    SetScheduledTransfer(scheduled);

    // A key is applied only when ReadStoredOrNull reports a value; otherwise the child keeps what
    // it shows.
    std::int32_t nominal = 0;
    if (Detail::ReadStoredOrNull(data, "NominalCurrent", nominal))
    {
        if (auto const child = GetNominalCurrent())
        {
            child->SetSettingProperty(CurrentFromDevice(nominal));
        }
    }
    // A single stored type sets both the desired and the actual switch, as a device reply does.
    unsigned short type = 0;
    if (Detail::ReadStoredOrNull(data, "FuseType", type))
    {
        if (auto const child = GetFuseType())
        {
            child->SetPositionProperty(type);
        }
        if (auto const child = GetActualType())
        {
            child->SetReadingProperty(type);
        }
    }
    std::int32_t actual = 0;
    if (Detail::ReadStoredOrNull(data, "ActualCurrent", actual))
    {
        if (auto const child = GetActualCurrent())
        {
            child->SetReadingProperty(CurrentFromDevice(actual));
        }
    }
}

void VellFusar::TransferToPhysical()
{
    // Token 0. Only NominalCurrent and FuseType go into the request; the ActualCurrent of FuseData
    // is not sent.
    RequestDataFromPhysicalIfTransferAllowed<MSG_SetDravikFuseData>(
        0,
        [this](MSG_SetDravikFuseData& request) {
            auto const values = TransferFromChildren();
            request.nominalCurrent = values.NominalCurrent;
            request.fuseType = values.FuseType;
        },
        // Whatever the amplifier made of the write, show what it holds now.
        [this](MSG_Ack const&) { ScheduleTransferFromPhysical(); });
}

void VellFusar::ReadFuseData(ActualCurrentSource actual)
{
    // The request carries no fields. The reply comes back as the set-message type, and `actual` is
    // captured by value so that the reply handler knows which source the actual current uses.
    RequestDataFromPhysicalIfTransferAllowed<MSG_GetDravikFuseData>(
        0, [](MSG_GetDravikFuseData&) {},
        [this, actual](MSG_SetDravikFuseData const& reply) { ShowFuseData(reply, actual); });
}

void VellFusar::ShowFuseData(MSG_SetDravikFuseData const& reply, ActualCurrentSource actual)
{
    float const nominal = CurrentFromDevice(reply.nominalCurrent);
    // The same masked type is shown on the desired switch and on the actual switch.
    auto const type = static_cast<unsigned short>(reply.fuseType & PositionBits);
    if (auto const child = GetNominalCurrent())
    {
        child->SetSettingProperty(nominal);
    }
    if (auto const child = GetFuseType())
    {
        child->SetPositionProperty(type);
    }
    if (auto const child = GetActualType())
    {
        child->SetReadingProperty(type);
    }
    // With any other source the actual-current sensor is left alone here, for a separate reply to
    // fill.
    if (actual == ActualCurrentSource::NominalCurrent)
    {
        if (auto const child = GetActualCurrent())
        {
            child->SetReadingProperty(nominal);
        }
    }
}

// Reads the children's settings and ignores their min and max. A missing child leaves its field as
// FuseData is constructed, and ActualCurrent is never set here.
VellFusar::FuseData VellFusar::DesiredFromChildren() const
{
    FuseData values;
    if (auto const child = GetNominalCurrent())
    {
        float setting = 0.0F;
        float minSetting = 0.0F;
        float maxSetting = 0.0F;
        child->GetSetting(setting, minSetting, maxSetting);
        values.NominalCurrent = CurrentToDevice(setting);
    }
    if (auto const child = GetFuseType())
    {
        unsigned short position = 0;
        unsigned short minPosition = 0;
        unsigned short maxPosition = 0;
        child->GetPosition(position, minPosition, maxPosition);
        values.FuseType = position;
    }
    return values;
}

// Each getter looks its child up by the object number saved in the constructor; every caller
// checks the result for null before using it.
std::shared_ptr<VellFloat32Actuator> VellFusar::GetNominalCurrent() const
{
    return Detail::ChildAs<VellFloat32Actuator>(*this, nominalCurrentNumber_);
}

std::shared_ptr<VellSwitchActuator> VellFusar::GetFuseType() const
{
    return Detail::ChildAs<VellSwitchActuator>(*this, desiredTypeNumber_);
}

std::shared_ptr<VellFusar::CurrentSensor> VellFusar::GetActualCurrent() const
{
    return Detail::ChildAs<CurrentSensor>(*this, actualCurrentNumber_);
}

std::shared_ptr<VellSwitchSensor> VellFusar::GetActualType() const
{
    return Detail::ChildAs<VellSwitchSensor>(*this, actualTypeNumber_);
}
} // namespace VellExtension
