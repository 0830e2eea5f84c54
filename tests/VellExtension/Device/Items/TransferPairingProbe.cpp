// Built only by the tests of the transfer templates' compile-time checks
// (CMakeLists.txt): without a probe macro it pairs a request with its own
// reply and compiles; TOLVO_PROBE_WRONG_REPLY names another reply record and
// TOLVO_PROBE_WRITE_OF_A_READ writes a request the amplifier answers with a
// record, and each must stop the compiler at the templates' static_assert.

#include <VellExtension/Items/BaseVellItem.h>
#include <VellExtension/Messages/AmpChannelMessages.h>

#include <cstdint>
#include <string>

namespace
{
class ProbeItem final : public VellExtension::BaseVellItem
{
public:
    using BaseVellItem::BaseVellItem;

    std::uint32_t GetID() const override { return 1; }
    std::string GetVellClassID() const override { return "Probe"; }

    bool Read()
    {
#if defined(TOLVO_PROBE_WRONG_REPLY)
        return RequestDataFromPhysicalIfTransferAllowed<MSG_GetAmpChGain, MSG_SetAmpChMute>(
            0, [](MSG_GetAmpChGain&) {}, [](MSG_SetAmpChMute const&) {});
#elif defined(TOLVO_PROBE_WRITE_OF_A_READ)
        return SendDataToPhysicalIfTransferAllowed<MSG_GetAmpChGain>(0, [](MSG_GetAmpChGain&) {});
#else
        return RequestDataFromPhysicalIfTransferAllowed<MSG_GetAmpChGain>(0, [](MSG_GetAmpChGain&) {},
                                                                          [](MSG_SetAmpChGain const&) {}) &&
               SendDataToPhysicalIfTransferAllowed<MSG_SetAmpChMute>(0, [](MSG_SetAmpChMute&) {});
#endif
    }
};
} // namespace
