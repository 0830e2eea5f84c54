#pragma once

// The OCA firmware manager of one device instance: "Dev.FirmwareManager",
// object number 3, class 1.3.3. It gathers the versions of the amplifier's
// firmware components and gives the device its firmware verdict
// (SetFirmwareCompatibility: Compatible when the frame announces protocol
// version RequiredProtocolVersion, Incompatible otherwise).
//
// FetchComponentVersions, called by the device instance's update while the
// verdict is Unchecked and by the manager's own read, rebuilds the list from
// the frame information the network keeps (product type, image-0 version at
// identification offset 80, protocol version at 84, each unsigned) and from
// two blocking requests on the update worker: the SPI slot record (185 -> 186,
// only for product types whose row in the model table has an SPI slot) and
// the device configuration (382 -> 383), whose ARM version text gives
// "Image1" (after the marker of the row's firmware family). A request without a
// valid reply of the record's size, an unknown frame or a configuration
// without a readable ARM version ends the fetch quietly: the entries appended
// so far stay, the verdict stays Unchecked and the next update tries again.
// Once Compatible, a fetch returns at once. Transfers are allowed while the
// verdict is still Unchecked, so the fetch itself may talk to the amplifier.
//
// Replies are bounded: a 383 must be exactly 512 bytes, a 683 exactly 52, a
// 186 at least 100; anything else fails as a missing reply would, so no record
// is read past the end of what arrived.
//
// The firmware update operations answer "not implemented". Stored form:
// {"SerialNumber": {"FrameID", "Value"}} while the list holds a serial number;
// a recalled serial number counts only for the frame it was stored for.
//
// No lock of its own: every call holds the device's lock; a blocking request
// holds it (and the update worker) until the network answers or gives up.

#include <VellExtension/Items/BaseVellManager.h>
#include <VellExtension/Items/IVellNetworkAuthority.h>

#include <OCAModel/IOcaFirmwareManager.h>
#include <OCAModel/OcaDescriptors.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct MSG_DeviceConfig;
struct MSG_SetBIIVersionInfo;
struct tagSPISlot_t;

namespace VellExtension
{
class VellFirmwareManager : public BaseVellManager<OCAModel::IOcaFirmwareManager>
{
public:
    static constexpr std::uint32_t ObjectNumber = 3;

    // The protocol version a compatible frame announces.
    static constexpr std::uint32_t RequiredProtocolVersion = 157;
    // The markers that precede the ARM version in the device configuration:
    // the MY8 family's one, else the first and, when it does not occur, the
    // second.
    static constexpr std::string_view ArmVersionMarkerMY8 = "MY8 ARM Version:";
    static constexpr std::string_view ArmVersionMarker = "ARM SW Version:";
    static constexpr std::string_view ArmVersionMarkerFallback = "ARM FW Version:";

    // Component numbers of the version list.
    enum Component : std::uint16_t
    {
        Image0 = 1,
        Image1 = 2,
        QUAVFirmware = 3,
        ProtocolVersion = 6,
        QUAVSoftwareID = 7,
        ModelID = 8,
        ProductID = 9,
        RequiredProtocol = 10,
        SerialNumber = 11,
    };

    VellFirmwareManager(std::string const& role, IVellDeviceInstance& device);
    ~VellFirmwareManager() override;

    // IVellItem
    std::uint32_t GetID() const override;
    void SetParentID(std::uint32_t parentID) override;
    // std::runtime_error "Not supported.".
    void AddChild(std::shared_ptr<IVellItem> child) override;
    void RemoveChild(std::shared_ptr<IVellItem> child) override;
    nlohmann::json SerializeItem() const override;
    // Library type errors for a "SerialNumber" that is not an object, lacks
    // "FrameID" or "Value", or holds numbers out of their range.
    void DeserializeItem(nlohmann::json const& data) override;
    void TransferFromPhysical() override;
    void TransferToPhysical() override;

    // OCAModel::IOcaRoot
    std::uint32_t GetObjectNumber() const override;
    OCAModel::OcaStatus GetLockable(bool* lockable) const override;
    OCAModel::OcaStatus Lock() override;
    OCAModel::OcaStatus Unlock() override;

    // OCAModel::IOcaFirmwareManager
    OCAModel::OcaStatus GetComponentVersions(std::vector<OCAModel::OcaVersion>& versions) const override;
    OCAModel::OcaStatus StartUpdateProcess() override;
    OCAModel::OcaStatus BeginActiveImageUpdate(OCAModel::OcaComponent& component) override;
    OCAModel::OcaStatus AddImageData(unsigned int id, std::vector<std::uint8_t> const& imageData) override;
    OCAModel::OcaStatus VerifyImage(std::vector<std::uint8_t> const& verifyData) override;
    OCAModel::OcaStatus EndActiveImageUpdate() override;
    OCAModel::OcaStatus BeginPassiveComponentUpdate(OCAModel::OcaComponent const& component,
                                                    std::vector<std::uint8_t> const& serverAddress,
                                                    std::string const& updateFileName) override;
    OCAModel::OcaStatus EndUpdateProcess() override;

    // Rebuilds the list and sets the verdict (see above). Virtual so that
    // tests of the device instance can script the verdict.
    virtual void FetchComponentVersions();

    // Blocking requests; VellNetworkErrorException "Message GetSPISlot
    // failed", "Message GetStrenkDeviceConfig failed", "Message
    // GetBIIVersionInfo failed" without a valid reply of the record's size,
    // Vell::UnknownFrameIdException for a frame the network does not know.
    void GetSPISlot(tagSPISlot_t& slot, VellNetworkTrackedPtr network);
    void GetDeviceConfig(MSG_DeviceConfig& config, VellNetworkTrackedPtr network);
    void GetDanteVersion(MSG_SetBIIVersionInfo& version, VellNetworkTrackedPtr network);

    // {Major, Minor, 0, Image1, "Image1"} from the configuration's ARM version
    // text, or an entry of component 0 when the text has no marker or its
    // version no ".". Each number is read as a decimal after blanks and one
    // sign, clamped to the int32 range, and kept as its 32-bit pattern.
    static OCAModel::OcaVersion ExtractArmVersion(MSG_DeviceConfig const& config, int productType);
    void AddOrReplaceSerialNumberVersion(std::uint32_t serialNumber);
    OCAModel::OcaVersion* FindOCAVersionForComponent(std::uint16_t component);
    OCAModel::OcaVersion const* FindOCAVersionForComponent(std::uint16_t component) const;

private:
    std::vector<OCAModel::OcaVersion> versions_;
};
} // namespace VellExtension
