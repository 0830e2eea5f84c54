// The adaptation layer's readers of outside input: its configuration
// document (the XML form a project carries, and the JSON bodies the front end
// puts and posts into it), the PUT and POST bodies of its face on a server
// backend with one virtual amplifier, and the reader of the older product's
// project files.
//
// Input: the first byte picks the reader; for the document's and the face's
// bodies the second picks the path, for the XML readers its lowest bit small
// read limits (16 levels, 256 elements), so that short texts reach them; the
// rest is the text.
//
// Invariants: a configuration that refuses a document or a body keeps the one
// it had; whatever it holds after an accepted one stores and loads again to
// the same text; a body the face answers as a bad request changes neither the
// frame, its channels nor the configuration; the older-project reader either
// refuses or gives a project whose every part reads; the heap an input holds
// is bounded (the face's backend, made once, outside it): reading a document
// or an older project file takes at most 32 bytes a byte.

#include "FuzzCheck.h"

#include "ServerRig.h"

#include <NTAL/Base/INTALChannel.h>
#include <NTAL/Base/INTALFrame.h>
#include <NTAL/Configuration/NeskConfiguration.h>
#include <NTAL/Face/NTAdaptationLayer.h>
#include <NTAL/Legacy/NeskXMLProjectDataProvider.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;
using Path = NTAL::NeskConfiguration::Path;

Bytes const SeedConfiguration = [] {
    std::ifstream file(std::string(TOLVO_SOURCE_DIR) + "/tests/data/NTAdaptationLayer/Configuration.xml",
                       std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}();

// Small enough for short inputs to pass, large enough for the seed
// configuration.
constexpr Common::XMLReadLimits SmallReadLimits{16, 256};

Common::XMLReadLimits ReadLimits(std::uint8_t pick)
{
    return (pick & 1) ? SmallReadLimits : NTAL::NeskConfiguration::kDefaultReadLimits;
}

// The configuration stores what it holds; that loads again, within the same
// limits, and stores the same.
void CheckStoresAndLoadsAgain(NTAL::NeskConfiguration& configuration,
                              Common::XMLReadLimits const& limits = NTAL::NeskConfiguration::kDefaultReadLimits)
{
    auto const stored = configuration.StoreToString();
    NTAL::NeskConfiguration again(limits);
    again.LoadFromString(stored);
    TOLVO_FUZZ_CHECK(again.StoreToString() == stored);
}

void Document(std::uint8_t pick, Bytes const& xml)
{
    NTAL::NeskConfiguration configuration(ReadLimits(pick));
    configuration.LoadFromString(SeedConfiguration);
    auto const before = configuration.StoreToString();
    try
    {
        configuration.LoadFromString(xml);
    }
    catch (std::exception const&)
    {
        TOLVO_FUZZ_CHECK(configuration.StoreToString() == before);
        return;
    }
    CheckStoresAndLoadsAgain(configuration, ReadLimits(pick));
}

Path const DocumentPaths[] = {
    {"zones"}, {"zones", "1"}, {"zones", "3?q"}, {"ui_states"}, {"ui_states", "1"}, {"racks", "7", "gone"},
    {"impedance_sweeps"}, {"impedance_sweeps", "1"}, {"zones", "1", "nested"}, {}, {"ids"},
};

void DocumentBody(std::uint8_t pick, std::string const& body)
{
    NTAL::NeskConfiguration configuration;
    configuration.LoadFromString(SeedConfiguration);
    auto const before = configuration.StoreToString();
    auto const& path = DocumentPaths[(pick >> 1) % std::size(DocumentPaths)];
    try
    {
        (pick & 1) ? configuration.PostChildJSONObject(path, body) : configuration.PutChildJSONObject(path, body);
    }
    catch (std::invalid_argument const&)
    {
        // Refused before anything changed.
        TOLVO_FUZZ_CHECK(configuration.StoreToString() == before);
        return;
    }
    catch (std::exception const&)
    {
        // Not JSON, or a path the document has no place for.
    }
    CheckStoresAndLoadsAgain(configuration);
}

// The server backend with one virtual amplifier, made on first use and kept:
// a backend takes far longer to make than an input takes.
struct Face
{
    Face()
    {
        server.AddVirtual("RUNA 7:2V");
        server.Adapter().SynchronizeDeviceList();
        frame = server.Adapter().GetAllFrames().at(0);
        server.Layer().GetConfiguration()->LoadFromString(SeedConfiguration);
    }

    Testing::ServerRig server;
    std::shared_ptr<NTAL::INTALFrame> frame;
};

nlohmann::json State(Face& face)
{
    nlohmann::json state = nlohmann::json::array({face.frame->ToJSON()});
    for (auto const& channel : face.frame->GetChannels())
    {
        state.push_back(channel->ToJSON());
    }
    auto const configuration = face.server.Layer().GetConfiguration();
    for (char const* list : {"zones", "ui_states"})
    {
        state.push_back(configuration->GetChildJSONObject({list}));
    }
    state.push_back(face.server.Projects().GetName());
    return state;
}

void FaceBody(std::uint8_t pick, std::string const& body)
{
    static Face face;
    Fuzz::HeapBound const bound(body.size(), 8 << 20, 256);
    auto const configuration = face.server.Layer().GetConfiguration();
    std::string const channel = face.frame->GetChannels().at(0)->GetID();
    std::string const paths[] = {
        "frames/" + face.frame->GetID(),
        "channels/" + channel,
        "frames/9/channels/" + channel,
        "channels",
        "settings/1",
        "zones",
        "zones/1",
        "ui_states/1",
        "api/subscribe",
        "api/job/register",
    };
    auto const& path = paths[(pick >> 1) % std::size(paths)];
    auto const before = State(face);
    auto const result = (pick & 1) ? face.server.Layer().Post("/ntal/" + path, body)
                                   : face.server.Layer().Put("/ntal/" + path, body);
    TOLVO_FUZZ_CHECK(result.code >= 0 && result.code <= 8);
    if (result.code == 7)
    {
        TOLVO_FUZZ_CHECK(State(face) == before);
    }
    // The next input starts from the same configuration.
    configuration->LoadFromString(SeedConfiguration);
}

void OlderProject(std::uint8_t pick, std::string const& text)
{
    NTAL::NeskXMLProjectDataProvider::Limits limits;
    limits.xml = ReadLimits(pick);
    try
    {
        NTAL::NeskXMLProjectDataProvider const provider(text, limits);
        provider.GetProjectInfo();
        for (auto const& name : provider.GetComponentNames())
        {
            provider.GetComponentSettings(name);
        }
        for (auto const& entry : provider.GetDevices())
        {
            provider.GetDeviceSettings(entry);
        }
    }
    catch (std::exception const&)
    {
        // Refused, with its reason.
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 2)
    {
        return 0;
    }
    std::string const text(reinterpret_cast<char const*>(data + 2), size - 2);
    switch (data[0] % 4)
    {
    case 0: {
        // Two configurations (the loaded one and the one that loads its
        // store again), each at most 32 bytes a byte, and their texts.
        Fuzz::HeapBound const bound(size, 8 << 20, 96);
        Document(data[1], Bytes(text.begin(), text.end()));
        break;
    }
    case 1: {
        Fuzz::HeapBound const bound(size, 8 << 20, 256);
        DocumentBody(data[1], text);
        break;
    }
    case 2:
        FaceBody(data[1], text);
        break;
    case 3: {
        Fuzz::HeapBound const bound(size, 8 << 20, 32);
        OlderProject(data[1], text);
        break;
    }
    }
    return 0;
}
