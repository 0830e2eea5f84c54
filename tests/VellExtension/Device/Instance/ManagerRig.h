#pragma once

// A device-level item (a manager or a command item) alone on an item rig,
// with the frame information the firmware manager reads and the replies of a
// scripted amplifier built from the wire layout: the device configuration
// (ARM version text at 112, name at 240), the SPI slot reply (words at 40 to
// 56 and 84) and acknowledges.

#include <Fakes/OcaEventHandler.h>
#include <Testing/ItemRig.h>

#include <VellExtension/Items/VellSubscriptionManager.h>

#include <OCAModel/IOcaRoot.h>
#include <OCAModel/OcaDescriptors.h>
#include <OCAModel/OcaEventData.h>

#include <Vell/Frame.h>

#include <boost/endian/conversion.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace Testing
{
// A component version as {name, number, major, minor, build}, to compare
// lists of them.
using VersionEntry = std::tuple<std::string, std::uint16_t, std::uint32_t, std::uint32_t, std::uint32_t>;

inline std::vector<VersionEntry> VersionEntries(std::vector<OCAModel::OcaVersion> const& versions)
{
    std::vector<VersionEntry> entries;
    for (auto const& v : versions)
    {
        entries.emplace_back(v.ComponentName, v.ComponentID, v.Major, v.Minor, v.Build);
    }
    return entries;
}

// A 383 of `size` bytes carrying the two texts (cut at their fields' ends).
inline std::vector<char> DeviceConfigReplyTo(Fakes::FakeVellNetwork::Request const& request,
                                             std::string const& version, std::string const& name,
                                             std::size_t size = 512)
{
    std::vector<char> payload(size > 32 ? size - 32 : 0);
    auto const put = [&payload](std::size_t at, std::string const& text, std::size_t width) {
        for (std::size_t i = 0; i < std::min(text.size(), width) && at + i < payload.size(); ++i)
        {
            payload[at + i] = text[i];
        }
    };
    put(112 - 28, version, 128);
    put(240 - 28, name, 268);
    return Fakes::FakeVellNetwork::ReplyTo(request, 383, size, payload);
}

struct SPISlotWords
{
    std::uint32_t modelId = 0;
    std::uint32_t quavSWFID = 0;
    std::uint32_t quavMajor = 0;
    std::uint32_t quavMinor = 0;
    std::uint32_t quavBuild = 0;
    std::uint32_t serialNumber = 0;
};

// A 186 of `size` bytes with the slot record's words at their message
// offsets (those beyond `size` left out).
inline std::vector<char> SPISlotReplyTo(Fakes::FakeVellNetwork::Request const& request, SPISlotWords const& words,
                                        std::size_t size = 100)
{
    std::vector<char> payload(size > 28 ? size - 28 : 0);
    auto const put = [&payload](std::size_t messageOffset, std::uint32_t value) {
        auto const at = messageOffset - 28;
        if (at + 4 <= payload.size())
        {
            boost::endian::store_little_u32(reinterpret_cast<unsigned char*>(payload.data()) + at, value);
        }
    };
    put(40, words.modelId);
    put(44, words.quavSWFID);
    put(48, words.quavMajor);
    put(52, words.quavMinor);
    put(56, words.quavBuild);
    put(84, words.serialNumber);
    return Fakes::FakeVellNetwork::ReplyTo(request, 186, size, payload);
}

// Answers by request type; types without an entry get no reply.
using AnswerByType = std::map<std::uint16_t, std::function<Fakes::FakeVellNetwork::Answer(
                                                 Fakes::FakeVellNetwork::Request const&)>>;

inline Fakes::FakeVellNetwork::Responder RespondByType(AnswerByType answers)
{
    return [answers = std::move(answers)](Fakes::FakeVellNetwork::Request const& request) {
        auto const type = Vell::ReadHeader(request.bytes.data()).command;
        auto const found = answers.find(type);
        if (found == answers.end())
        {
            return Fakes::FakeVellNetwork::Answer::Of(Fakes::FakeVellNetwork::Answer::Kind::Timeout);
        }
        return found->second(request);
    };
}

// The rig's frame as its identification described it.
inline void SetRigFrame(ItemRig& rig, std::uint32_t productType, std::int64_t image0, std::int64_t protocol)
{
    Vell::Frame frame;
    frame.id = ItemRig::FrameID;
    frame.frameClass = ItemRig::FrameClass;
    frame.productType = productType;
    frame.identValue80 = image0;
    frame.identValue84 = protocol;
    rig.network->SetFrame(frame);
}

inline std::uint16_t RequestType(Fakes::FakeVellNetwork::Request const& request)
{
    return Vell::ReadHeader(request.bytes.data()).command;
}

inline std::vector<std::uint16_t> RequestTypes(ItemRig const& rig)
{
    std::vector<std::uint16_t> types;
    for (auto const& request : rig.network->Requests())
    {
        types.push_back(RequestType(request));
    }
    return types;
}

template <typename Item>
struct ManagerRig
{
    // `make` builds the item on the rig's device.
    template <typename Make>
    explicit ManagerRig(Make make) : item(make(static_cast<::VellExtension::IVellDeviceInstance&>(*rig.device)))
    {
        rig.device->AddRootItem(item);
    }

    std::vector<std::string> Warnings() const { return rig.Warnings(); }

    // The property-changed events of `emitter` from now on reach `handler`.
    void Subscribe(std::uint32_t emitter)
    {
        rig.device->GetSubscriptionManager()->AddSubscription({emitter, OCAModel::IOcaRoot::Events[0]}, handler,
                                                              {});
    }
    std::size_t Events() const { return handler->PropertyChanges().size(); }

    ItemRig rig;
    std::shared_ptr<Item> item;
    std::shared_ptr<Fakes::RecordingOcaEventHandler> handler = std::make_shared<Fakes::RecordingOcaEventHandler>();
};
} // namespace Testing
