/*
 * Answers the OCA firmware manager calls for a Vell device and decides the instance's firmware
 * compatibility. FetchComponentVersions rebuilds the component version list from the network's
 * frame data and blocking request/reply exchanges, and is called by the device update while
 * compatibility is Unchecked and by TransferFromPhysical. Compatibility is set only when the fetch
 * completes, and comes from the frame's protocol version alone. The serial number version is also
 * stored and recalled, but taken back only for the same frame ID. Image update calls report
 * NotImplemented and children are not supported.
 */
#include <VellExtension/Instance/VellFirmwareManager.h>

#include <VellExtension/Items/Detail/StoredJSON.h>
#include <VellExtension/Items/Detail/StoredValue.h>
#include <VellExtension/Items/IVellServices.h>
#include <VellExtension/Items/VellNetworkErrorException.h>
#include <VellExtension/Messages/ManagerMessages.h>
#include <VellExtension/Models/ModelTraits.h>

#include <Vell/Frame.h>
#include <Vell/IVellNetwork.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace VellExtension
{
namespace
{
using OCAModel::OcaStatusCode::NotImplemented;

// Thrown when the device config's ARM text gives no Image1 version; FetchComponentVersions catches
// it like a network error.
constexpr char const* UnknownArmVersion = "Unknown Vell device: ARM version is not of type Image1.";

// How long a reply of each blocking request must be.
enum class ReplyLength
{
    Exactly,
    AtLeast,
};

// One blocking request/reply pair: the request and reply types, how the reply length is judged
// against replySize, and the text of the exception thrown on failure.
struct BlockingExchange
{
    std::uint16_t requestType;
    std::uint16_t replyType;
    ReplyLength rule;
    std::size_t replySize;
    char const* failure;
};

// A request without payload and its reply record.
template <RequestRecord Request>
constexpr BlockingExchange ExchangeOf(ReplyLength rule, char const* failure)
{
    // ExchangeBlocking sends only a ManagerRequestRecord, so a request type with payload would
    // lose it.
    static_assert(sizeof(Request) == sizeof(ManagerRequestRecord), "a request without payload");
    return {Request::Type, ReplyOf<Request>::Type, rule, sizeof(ReplyOf<Request>), failure};
}

// The SPI slot reply may be longer than its record.
constexpr auto SPISlotExchange = ExchangeOf<MSG_GetSPISlot>(ReplyLength::AtLeast, "Message GetSPISlot failed");
constexpr auto DeviceConfigExchange =
    ExchangeOf<MSG_GetDeviceConfig>(ReplyLength::Exactly, "Message GetStrenkDeviceConfig failed");
constexpr auto DanteVersionExchange =
    ExchangeOf<MSG_GetBIIVersionInfo>(ReplyLength::Exactly, "Message GetBIIVersionInfo failed");

// Sends the exchange's request (no payload) and waits for its reply, which
// must be valid and of the exchange's length; the network's default time-outs
// apply.
Vell::Command<MSG_CmdHdr> ExchangeBlocking(BlockingExchange const& exchange, VellNetworkTrackedPtr const& network,
                                           std::uint64_t frameID)
{
    if (!network.network)
    {
        throw VellNetworkErrorException(exchange.failure);
    }
    Vell::Command<ManagerRequestRecord> request(*network.network, frameID, exchange.requestType,
                                                static_cast<std::int16_t>(sizeof(ManagerRequestRecord)));
    auto reply = network.network->SendMessageGetResponse(frameID, request,
                                                         static_cast<short>(exchange.replyType), nullptr);
    auto const size = reply.buffer.size();
    // Exactly rejects shorter and longer replies, while AtLeast rejects only shorter ones. For a
    // 40-byte reply record, a 44-byte reply passes the SPI slot exchange but would fail the device
    // config one.
    bool const fits = exchange.rule == ReplyLength::Exactly ? size == exchange.replySize : size >= exchange.replySize;
    if (!reply.valid || !fits)
    {
        throw VellNetworkErrorException(exchange.failure);
    }
    return reply;
}

// The decimal number at the start of `text` as atoi reads one (blanks, one
// sign, digits up to the first other character, 0 without digits), clamped
// to the int32 range instead of overflowing.
std::int32_t ReadClampedDecimal(std::string_view text)
{
    // Worked cases: " -12ab" gives -12; "+" and "--5" give 0, since from_chars reads no unsigned
    // digits there; "3000000000" gives INT32_MAX; "-2147483648" exceeds Highest and so clamps to
    // INT32_MIN.
    constexpr std::string_view Blanks = " \t\n\v\f\r";
    auto const start = text.find_first_not_of(Blanks);
    if (start == std::string_view::npos)
    {
        return 0;
    }
    text.remove_prefix(start);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
    {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::uint64_t magnitude = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error == std::errc::invalid_argument)
    {
        return 0;
    }
    constexpr auto Highest = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    if (error == std::errc::result_out_of_range || magnitude > Highest)
    {
        return negative ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
    }
    auto const value = static_cast<std::int32_t>(magnitude);
    // Here value is at most INT32_MAX, so negating it cannot overflow.
    return negative ? -value : value;
}

// A member that the stored serial number must have: the library's errors for
// a document that is no object, lacks the key or holds another type.
template <typename T>
void ReadRequired(nlohmann::json const& object, char const* key, T& result)
{
    Detail::StoredMember(object, key);
    if (!Detail::ReadStored(object, key, result))
    {
        // Out-of-range code 403 with the key text is the same error json::at raises for a missing
        // key.
        throw nlohmann::json::out_of_range::create(403, std::string("key '") + key + "' not found", &object);
    }
}

// Minor and build default to 0, so single-number components use Major only.
OCAModel::OcaVersion Version(char const* name, std::uint16_t component, std::uint32_t major,
                             std::uint32_t minor = 0, std::uint32_t build = 0)
{
    OCAModel::OcaVersion version;
    version.Major = major;
    version.Minor = minor;
    version.Build = build;
    version.ComponentID = component;
    version.ComponentName = name;
    return version;
}
} // namespace

VellFirmwareManager::VellFirmwareManager(std::string const& role, IVellDeviceInstance& device)
    : BaseVellManager(role, device)
{
}

VellFirmwareManager::~VellFirmwareManager() = default;

std::uint32_t VellFirmwareManager::GetID() const
{
    return ObjectNumber;
}

// The parent ID is ignored.
void VellFirmwareManager::SetParentID(std::uint32_t)
{
}

void VellFirmwareManager::AddChild(std::shared_ptr<IVellItem>)
{
    throw std::runtime_error("Not supported.");
}

void VellFirmwareManager::RemoveChild(std::shared_ptr<IVellItem>)
{
    throw std::runtime_error("Not supported.");
}

// With no serial number version yet the stored data is null. The frame ID is recorded so another
// device's recall ignores the value.
nlohmann::json VellFirmwareManager::SerializeItem() const
{
    auto const* const serial = FindOCAVersionForComponent(SerialNumber);
    if (serial == nullptr)
    {
        return nullptr;
    }
    return {{"SerialNumber", {{"FrameID", GetParentDevice().GetFrameID()}, {"Value", serial->Major}}}};
}

// A non-object document, or a missing or null SerialNumber, is ignored silently. A present record
// without FrameID or Value throws. The serial is adopted only when its frame ID matches the parent
// device's.
void VellFirmwareManager::DeserializeItem(nlohmann::json const& data)
{
    BaseVellManager::DeserializeItem(data);
    if (!data.is_object())
    {
        return;
    }
    auto const* const stored = Detail::FindStored(data, "SerialNumber");
    if (stored == nullptr || stored->is_null())
    {
        return;
    }
    std::uint64_t frameID = 0;
    ReadRequired(*stored, "FrameID", frameID);
    // Serial numbers are stored unsigned; a negative one is its 32-bit pattern.
    std::uint32_t serial = 0;
    // at throws when Value is missing. Example: a stored -2 is read as int32 and kept as
    // 4294967294.
    if (auto const& value = stored->at("Value"); value.is_number_integer() && value.get<std::int64_t>() < 0 &&
                                                 !value.is_number_unsigned())
    {
        std::int32_t signedSerial = 0;
        ReadRequired(*stored, "Value", signedSerial);
        serial = static_cast<std::uint32_t>(signedSerial);
    }
    else
    {
        ReadRequired(*stored, "Value", serial);
    }
    if (frameID == GetParentDevice().GetFrameID())
    {
        AddOrReplaceSerialNumberVersion(serial);
    }
}

// The schedule is cleared even after a failed fetch, since FetchComponentVersions swallows its
// errors and the next update retries while compatibility is still Unchecked.
void VellFirmwareManager::TransferFromPhysical()
{
    FetchComponentVersions();
    ClearScheduledTransfer();
}

void VellFirmwareManager::TransferToPhysical()
{
    ClearScheduledTransfer();
}

std::uint32_t VellFirmwareManager::GetObjectNumber() const
{
    return ObjectNumber;
}

OCAModel::OcaStatus VellFirmwareManager::GetLockable(bool*) const
{
    return NotImplemented;
}

OCAModel::OcaStatus VellFirmwareManager::Lock()
{
    return NotImplemented;
}

OCAModel::OcaStatus VellFirmwareManager::Unlock()
{
    return NotImplemented;
}

OCAModel::OcaStatus VellFirmwareManager::GetComponentVersions(std::vector<OCAModel::OcaVersion>& versions) const
{
    versions = versions_;
    return OCAModel::OcaStatusCode::OK;
}

OCAModel::OcaStatus VellFirmwareManager::StartUpdateProcess()
{
    return NotImplemented;
}

OCAModel::OcaStatus VellFirmwareManager::BeginActiveImageUpdate(OCAModel::OcaComponent&)
{
    return NotImplemented;
}

OCAModel::OcaStatus VellFirmwareManager::AddImageData(unsigned int, std::vector<std::uint8_t> const&)
{
    return NotImplemented;
}

OCAModel::OcaStatus VellFirmwareManager::VerifyImage(std::vector<std::uint8_t> const&)
{
    return NotImplemented;
}

OCAModel::OcaStatus VellFirmwareManager::EndActiveImageUpdate()
{
    return NotImplemented;
}

OCAModel::OcaStatus VellFirmwareManager::BeginPassiveComponentUpdate(OCAModel::OcaComponent const&,
                                                                     std::vector<std::uint8_t> const&,
                                                                     std::string const&)
{
    return NotImplemented;
}

OCAModel::OcaStatus VellFirmwareManager::EndUpdateProcess()
{
    return NotImplemented;
}

// Skipped once the device is Compatible, so its versions are not read again. Also skipped while
// the device says transfers are not allowed.
void VellFirmwareManager::FetchComponentVersions()
{
    auto& device = GetParentDevice();
    if (!device.IsVellNetworkTransferAllowed() || device.GetFirmwareCompatibility() == IVellDeviceInstance::Compatible)
    {
        return;
    }
    try
    {
        // Held until the fetch ends, so the network is not replaced meanwhile.
        auto const network = device.GetServices().TryGetNetwork();
        if (!network.network)
        {
            return;
        }
        // The list is emptied before any read. An exception caught below leaves only the entries
        // pushed so far, drops a recalled serial number unless the SPI slot adds it back, and
        // leaves compatibility as it was.
        versions_.clear();
        auto const frame = network.network->GetFrame(device.GetFrameID());
        auto const productType = static_cast<int>(frame.productType);
        // The identification's signed fields, taken as unsigned.
        auto const image0 = static_cast<std::uint32_t>(frame.identValue80);
        auto const protocol = static_cast<std::uint32_t>(frame.identValue84);
        // The product type is recorded as the major number, and Image0 in the minor field with
        // major 0.
        versions_.push_back(Version("Product Id", ProductID, frame.productType));
        versions_.push_back(Version("Image0", Image0, 0, image0));
        versions_.push_back(Version("ProtocolVersion", ProtocolVersion, protocol));
        versions_.push_back(Version("RequiredProtocolVersion", RequiredProtocol, RequiredProtocolVersion));
        auto const* const model = FindModel(productType);
        // Only a model found for this product type with spiSlot set gets the SPI slot read; an
        // unknown product type skips it.
        if (model != nullptr && model->spiSlot)
        {
            tagSPISlot_t slot{};
            GetSPISlot(slot, network);
            versions_.push_back(Version("QUAV FW", QUAVFirmware, slot.quavMajor, slot.quavMinor, slot.quavBuild));
            versions_.push_back(Version("Model Id", ModelID, slot.modelId));
            versions_.push_back(Version("QUAV SWFID", QUAVSoftwareID, slot.quavSWFID));
            AddOrReplaceSerialNumberVersion(slot.serialNumber);
        }
        MSG_DeviceConfig config{};
        GetDeviceConfig(config, network);
        // Any result but an Image1 version aborts the fetch before compatibility is set.
        auto const arm = ExtractArmVersion(config, productType);
        if (arm.ComponentID != Image1)
        {
            throw VellNetworkErrorException(UnknownArmVersion);
        }
        versions_.push_back(arm);
        // Equal protocol versions give Compatible and any difference gives Incompatible, which
        // makes UpdateItems stop before updating items.
        device.SetFirmwareCompatibility(protocol == RequiredProtocolVersion ? IVellDeviceInstance::Compatible
                                                                            : IVellDeviceInstance::Incompatible);
    }
    catch (Vell::UnknownFrameIdException const&)
    {
    }
    catch (VellNetworkErrorException const&)
    {
    }
}

// The slot is read past the command header, while the config and Dante version replies are copied
// from the buffer start, header included.
void VellFirmwareManager::GetSPISlot(tagSPISlot_t& slot, VellNetworkTrackedPtr network)
{
    auto const reply = ExchangeBlocking(SPISlotExchange, network, GetParentDevice().GetFrameID());
    std::memcpy(&slot, reply.buffer.data() + sizeof(MSG_CmdHdr), sizeof slot);
}

void VellFirmwareManager::GetDeviceConfig(MSG_DeviceConfig& config, VellNetworkTrackedPtr network)
{
    auto const reply = ExchangeBlocking(DeviceConfigExchange, network, GetParentDevice().GetFrameID());
    std::memcpy(&config, reply.buffer.data(), sizeof config);
}

void VellFirmwareManager::GetDanteVersion(MSG_SetBIIVersionInfo& version, VellNetworkTrackedPtr network)
{
    auto const reply = ExchangeBlocking(DanteVersionExchange, network, GetParentDevice().GetFrameID());
    std::memcpy(&version, reply.buffer.data(), sizeof version);
}

// MY8-family models look only for their own marker; others try the main marker, then the fallback.
// The text after the marker, split at its first dot, gives major and minor. For example "2.15b"
// gives 2 and 15, since parsing stops at 'b'. No marker or no dot gives a default-constructed
// version.
OCAModel::OcaVersion VellFirmwareManager::ExtractArmVersion(MSG_DeviceConfig const& config, int productType)
{
    OCAModel::OcaVersion none;
    auto const text = ReadArmVersionText(config);
    std::string_view const view(text);
    auto markerAt = std::string_view::npos;
    std::size_t markerSize = 0;
    auto const find = [&](std::string_view marker) {
        markerAt = view.find(marker);
        markerSize = marker.size();
        return markerAt != std::string_view::npos;
    };
    auto const* const model = FindModel(productType);
    bool const my8 = model != nullptr && model->firmware == FirmwareFamily::MY8;
    // The conditional binds as my8 ? !find(MY8) : (!find(main) && !find(fallback)). find records
    // the position and size of the last marker tried, so after a fallback hit they refer to the
    // fallback.
    if (my8 ? !find(ArmVersionMarkerMY8) : !find(ArmVersionMarker) && !find(ArmVersionMarkerFallback))
    {
        return none;
    }
    auto const version = view.substr(markerAt + markerSize);
    auto const dot = version.find('.');
    if (dot == std::string_view::npos)
    {
        return none;
    }
    // Negative numbers keep their two's-complement pattern, as before.
    return Version("Image1", Image1, static_cast<std::uint32_t>(ReadClampedDecimal(version.substr(0, dot))),
                   static_cast<std::uint32_t>(ReadClampedDecimal(version.substr(dot + 1))));
}

// The list keeps at most one serial number entry; replacing it keeps its position in the list.
void VellFirmwareManager::AddOrReplaceSerialNumberVersion(std::uint32_t serialNumber)
{
    if (auto* const serial = FindOCAVersionForComponent(SerialNumber))
    {
        serial->Major = serialNumber;
        return;
    }
    versions_.push_back(Version("Serial Number", SerialNumber, serialNumber));
}

// The first entry with the component ID is returned, or null if none.
OCAModel::OcaVersion* VellFirmwareManager::FindOCAVersionForComponent(std::uint16_t component)
{
    auto const found = std::ranges::find(versions_, component, &OCAModel::OcaVersion::ComponentID);
    return found == versions_.end() ? nullptr : &*found;
}

OCAModel::OcaVersion const* VellFirmwareManager::FindOCAVersionForComponent(std::uint16_t component) const
{
    auto const found = std::ranges::find(versions_, component, &OCAModel::OcaVersion::ComponentID);
    return found == versions_.end() ? nullptr : &*found;
}
} // namespace VellExtension
