/*
 * Hosts the "ntal" component, which owns a configuration and a model adapter, hands the
 * configuration to the adapter at construction, and forwards lifecycle calls, dirty checks and
 * event subscriptions to the adapter. Stored settings are a version-1 JSON envelope holding both
 * parts as text. Recall takes that envelope or, failing it, treats the whole blob as configuration
 * alone. Discovery settings go to the "vell" component while the adapter's mutex is held, and
 * their failures are rethrown as InternalErrorException.
 */
#include <NTAL/NTAdaptationLayer.h>

#include <NTAL/NeskConfiguration.h>
#include <NTAL/RequestExceptions.h>
#include <NTAL/TolvoModelAdapter.h>

#include <Common/BackendInstance.h>
#include <Common/IAcquiredLock.h>
#include <Common/IDeviceLayer.h>
#include <Common/IExtension.h>
#include <Common/IProjectManager.h>
#include <Common/ProjectStoreRecallException.h>
#include <Common/SplitRequestTarget.h>
#include <Logger/ParseJSON.h>
#include <Logger/SeverityLogger.h>
#include <Serialization/JSONText.h>

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

namespace NTAL
{
namespace
{
using nlohmann::json;

// Written into each stored blob and required exactly on recall; a blob with any other version is
// treated as a bare configuration blob.
constexpr std::int64_t kBlobVersion = 1;

// A view over the vector's bytes that makes no copy, valid only while the vector lives and is not
// changed.
std::string_view AsText(std::vector<std::uint8_t> const& bytes)
{
    return {reinterpret_cast<char const*>(bytes.data()), bytes.size()};
}

std::vector<std::uint8_t> AsBytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

// The blob as a version-1 envelope; nullopt for anything else (text that is
// not JSON, no object, no integer version, another version).
std::optional<json> ReadEnvelope(std::vector<std::uint8_t> const& blob)
{
    try
    {
        auto envelope = Serialization::ParseJSON(AsText(blob));
        if (envelope.is_object() && envelope.contains("version") &&
            Serialization::GetNumber<std::int64_t>(envelope.at("version")) == kBlobVersion)
        {
            return envelope;
        }
    }
    catch (json::exception const&)
    {
    }
    return std::nullopt;
}

// A text member; missing or not text is the JSON library's type error.
std::string TextMember(json const& envelope, char const* key)
{
    auto const found = envelope.find(key);
    return (found != envelope.end() ? *found : json()).get<std::string>();
}

// The cause of a store or recall failure by its kind; any kind past the
// table is an internal error.
constexpr std::array<char const*, 3> kFailureCauses{
    " Cause: Function Not implemented", // NotImplemented
    " Cause: Malformed payload",        // Malformed
    " Cause: Component error",          // ComponentFailed
};
constexpr char const* kInternalErrorCause = " Cause: Internal error";

// The device extension's component.
std::shared_ptr<Common::ISystemComponent> GetVellExtension()
{
    auto* const projects = Common::GetProjectManager();
    // A missing project manager and a missing component end the same way, with the runtime_error
    // below.
    auto extension = projects != nullptr ? projects->GetComponent("vell") : nullptr;
    if (!extension)
    {
        throw std::runtime_error("NTAL: Vell Extension not found");
    }
    return extension;
}

// The settings' own failures and the extension's refusals, as the face
// answers them.
template <typename Operation>
decltype(auto) SettingsBoundary(Operation&& operation)
{
    try
    {
        // decltype(auto) returns whatever the operation returns, references included. Other
        // exception types pass through unchanged, such as the runtime_error for a missing device
        // layer.
        return std::forward<Operation>(operation)();
    }
    catch (NTALNetworkSettingsException const& error)
    {
        throw InternalErrorException(error.GetMessage());
    }
    catch (Common::IExtension::ExtensionInitializationException const& error)
    {
        throw InternalErrorException(error.what());
    }
}
} // namespace

// An empty factory makes the other constructor fall back to the adapter's default constructor.
NTAdaptationLayer::NTAdaptationLayer() : NTAdaptationLayer(FrameFactory()) {}

NTAdaptationLayer::NTAdaptationLayer(FrameFactory createFrame)
    : configuration_(std::make_shared<NeskConfiguration>()),
      adapter_(createFrame ? std::make_shared<TolvoModelAdapter>(std::move(createFrame))
                           : std::make_shared<TolvoModelAdapter>())
{
    // The adapter gets the same configuration instance that RecallSettings later loads into.
    adapter_->SetConfiguration(configuration_);
}

NTAdaptationLayer::~NTAdaptationLayer() = default;

std::string NTAdaptationLayer::GetComponentID() const
{
    return kComponentID;
}

std::vector<std::uint8_t> NTAdaptationLayer::StoreSettings() const
{
    auto const configuration = configuration_->StoreToString();
    auto const adapter = adapter_->StoreSettings();
    // Both parts are embedded as JSON strings rather than nested objects, giving {"configuration":
    // "...", "ntal": "...", "version": 1}.
    json const blob{{"configuration", std::string(AsText(configuration))},
                    {"ntal", std::string(AsText(adapter))},
                    {"version", kBlobVersion}};
    return AsBytes(Serialization::DumpJSON(blob));
}

void NTAdaptationLayer::RecallSettings(std::vector<std::uint8_t> const& settings)
{
    auto const envelope = ReadEnvelope(settings);
    if (!envelope)
    {
        // A blob that is not a version-1 envelope goes whole to the configuration, and the adapter
        // keeps its current settings.
        configuration_->LoadFromString(settings);
        return;
    }
    // The configuration is loaded before the "ntal" member is read. An envelope lacking "ntal"
    // therefore leaves the new configuration in place when TextMember throws, and the adapter is
    // not recalled.
    configuration_->LoadFromString(AsBytes(TextMember(*envelope, "configuration")));
    adapter_->RecallSettings(AsBytes(TextMember(*envelope, "ntal")));
}

// Session state is always empty, and a recalled session blob is ignored.
std::vector<std::uint8_t> NTAdaptationLayer::StoreSessionSettings() const
{
    return {};
}

void NTAdaptationLayer::RecallSessionSettings(std::vector<std::uint8_t> const&) {}

void NTAdaptationLayer::OnAllComponentsInitialized()
{
    adapter_->OnAllComponentsInitialized();
}

void NTAdaptationLayer::OnUnload()
{
    adapter_->DropFrames();
}

bool NTAdaptationLayer::AcceptsURL(std::string const& target)
{
    // Only the first path segment decides: a target whose first segment is exactly "ntal" is
    // accepted, and one with no segments is refused.
    auto const split = Common::SplitRequestTarget(target);
    return !split.path.empty() && split.path.front() == "ntal";
}

bool NTAdaptationLayer::IsProjectDirty()
{
    // Short-circuits, so the adapter is asked only when the configuration is clean.
    return configuration_->IsDirty() || adapter_->IsAnyFrameDirty() || adapter_->IsDirty();
}

void NTAdaptationLayer::Subscribe(std::weak_ptr<Common::IEventHandler> const& handler)
{
    adapter_->SetEventSink(handler);
}

void NTAdaptationLayer::Unsubscribe(std::weak_ptr<Common::IEventHandler> const& handler)
{
    adapter_->ClearEventSink(handler);
}

NTALNetworkSettings NTAdaptationLayer::GetVellDiscoverySettings()
{
    // The adapter's mutex is taken before the extension is looked up and is held until the read
    // returns.
    std::lock_guard const lock(*adapter_->GetMutex());
    auto const extension = GetVellExtension();
    return SettingsBoundary([&] { return ParseNetworkSettings(extension->StoreSettings()); });
}

void NTAdaptationLayer::ApplyVellDiscoverySettings(NTALNetworkSettings const& settings)
{
    std::lock_guard const lock(*adapter_->GetMutex());
    auto const extension = GetVellExtension();
    SettingsBoundary([&] {
        // The new settings are built from settings.network and the extension's currently stored
        // settings.
        auto const changed = MakeExtensionNetworkSettings(settings.network, extension->StoreSettings());
        auto* const devices = Common::GetDeviceLayer();
        if (devices == nullptr)
        {
            throw std::runtime_error("No device layer.");
        }
        // No device update runs while the network is replaced; released
        // before the adapter mutex.
        auto const updates = devices->AcquireUpdateLock();
        extension->RecallSettings(changed);
        // For any network other than "offline", the call blocks for kDiscoveryWait while still
        // holding both the adapter mutex and the update lock.
        if (settings.network != "offline")
        {
            TOLVO_LOG(Common::Debug) << "Sleep " << kDiscoveryWait.count() << "ms (wait for devices to be found).";
            std::this_thread::sleep_for(kDiscoveryWait);
            TOLVO_LOG(Common::Debug) << "Finished sleep.";
        }
    });
}

std::string NTAdaptationLayer::FormatProjectStoreRecallError(Common::ProjectStoreRecallException const& error)
{
    // For example, kind 1 gives "Project store/recall failed! Cause: Malformed payload", while a
    // negative kind or one of 3 or more gives the internal-error cause.
    auto const kind = static_cast<int>(error.kind);
    bool const known = kind >= 0 && kind < static_cast<int>(kFailureCauses.size());
    std::string text = "Project store/recall failed!";
    text += known ? kFailureCauses[static_cast<std::size_t>(kind)] : kInternalErrorCause;
    if (!error.message.empty())
    {
        text += " Details: " + error.message;
    }
    return text;
}
} // namespace NTAL
