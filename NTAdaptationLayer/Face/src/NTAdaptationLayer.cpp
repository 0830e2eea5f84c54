#include <NTAL/Face/NTAdaptationLayer.h>

#include "ComponentBlob.h"
#include "NTALRoutes.h"
#include "NTALVerbs.h"

#include <NTAL/Adapter/TolvoModelAdapter.h>
#include <NTAL/Base/INTALServices.h>
#include <NTAL/Base/ProjectStoreRecallError.h>
#include <NTAL/Base/RequestExceptions.h>
#include <NTAL/Configuration/NeskConfiguration.h>
#include <NTAL/Events/ProjectDirtyGuard.h>
#include <NTAL/Face/NTALNetworkSettings.h>
#include <NTAL/Legacy/NeskXMLProjectDataProvider.h>

#include <Common/DownloadHeaders.h>
#include <Common/IAcquiredLock.h>
#include <Common/IExtension.h>
#include <Common/IProjectManager.h>
#include <Common/ProjectStoreRecallException.h>
#include <Common/RefusalText.h>
#include <Common/SplitRequestTarget.h>
#include <Common/TolvoXMLProjectDataProvider.h>
#include <Logger/ParseJSON.h>
#include <Logger/SeverityLogger.h>
#include <Serialization/JSONText.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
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
            Serialization::GetNumber<std::int64_t>(envelope.at("version")) == kComponentBlobVersion)
        {
            return envelope;
        }
    }
    catch (json::exception const&)
    {
    }
    return std::nullopt;
}

// A text member, taken out of the envelope so the text is not held twice;
// missing or not text is the JSON library's type error.
std::string TakeTextMember(json& envelope, char const* key)
{
    auto const found = envelope.find(key);
    if (found == envelope.end() || !found->is_string())
    {
        return (found != envelope.end() ? *found : json()).get<std::string>();
    }
    return std::move(found->get_ref<std::string&>());
}

// The device extension's component.
std::shared_ptr<Common::ISystemComponent> GetVellExtension(INTALServices const& services)
{
    auto extension = services.GetProjectManager().GetComponent("vell");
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

// How much of a PUT or POST body the request log line shows: a body can be
// megabytes long.
constexpr std::size_t kLoggedBodyBytes = 500;

// How a verb logs its request and answers the face's failures.
struct VerbForm
{
    enum class BodyInLog
    {
        None,
        Cut, // the first kLoggedBodyBytes bytes, then how long it was
    };

    char const* name;
    Routes::Table (*routes)();
    BodyInLog bodyInLog;
    bool logNotFound;
    bool logUnsupported;
    // PUT leads an internal error's text with the request; the others
    // follow it with the target.
    bool requestLeadsError;
    // Its rows may change the project: each runs under a ProjectDirtyGuard,
    // which tells the project's turn to dirty. GET changes nothing of it.
    bool mayChangeProject;
};

// By Detail::Verb.
constexpr std::array<VerbForm, 4> kVerbForms{{
    {"GET", Routes::GetRoutes, VerbForm::BodyInLog::None, true, true, false, false},
    {"PUT", Routes::PutRoutes, VerbForm::BodyInLog::Cut, false, false, true, true},
    {"POST", Routes::PostRoutes, VerbForm::BodyInLog::Cut, true, false, false, true},
    {"DELETE", Routes::DeleteRoutes, VerbForm::BodyInLog::None, false, false, false, true},
}};

VerbForm const& FormOf(Detail::Verb verb)
{
    return kVerbForms[static_cast<std::size_t>(verb)];
}

std::string RequestLine(VerbForm const& verb, std::string const& target, std::string const& body)
{
    std::string line = std::string(verb.name) + " '" + target + "'";
    switch (verb.bodyInLog)
    {
    case VerbForm::BodyInLog::None:
        return line;
    case VerbForm::BodyInLog::Cut:
        line += " DATA '" + body.substr(0, kLoggedBodyBytes);
        if (body.size() > kLoggedBodyBytes)
        {
            line += "[...] <Data truncated from " + std::to_string(body.size()) + " bytes>";
        }
        return line + "'";
    }
    return line;
}

// The verb's answer to a failure (see RequestExceptions.h).
Common::RequestResult Failed(Detail::Verb verb, RequestFailure failure, std::string body = {})
{
    auto const& codes = CodesOf(failure);
    return {verb == Detail::Verb::Delete ? codes.onDelete : codes.code, std::move(body), {}};
}

// Logged at Error and sent as the body.
std::string InternalErrorText(VerbForm const& verb, std::string const& target, std::string const& message)
{
    auto text = verb.requestLeadsError ? std::string(verb.name) + " '" + target + "': " + message
                                       : message + "'" + target + "'";
    TOLVO_LOG(Common::Error) << text;
    return text;
}

// Logged at Warning; the failure's own text is the body, with what it quotes
// of the request cut (the parser's text quotes its last token whole).
std::string BadRequestText(VerbForm const& verb, std::string const& target, char const* what)
{
    auto text = Common::CutQuotedText(what);
    TOLVO_LOG(Common::Warning) << "Bad request: " << verb.name << " '" << target << "': " << text;
    return text;
}

// Splits the target, takes "ntal" off its path and calls `use` with the row
// of `table` that serves the rest (nullptr when none) and the request as the
// row sees it. URLNotFoundException for a path that does not start with
// "ntal".
template <typename Use>
auto WithRoute(Routes::Table table, std::string const& target, std::string const& body, Use const& use)
{
    auto split = Common::SplitRequestTarget(target);
    if (split.path.empty() || split.path.front() != "ntal")
    {
        throw URLNotFoundException();
    }
    split.path.erase(split.path.begin());
    Routes::NamedSegments named;
    auto const* const route = Routes::Find(table, split.path, named);
    return use(route, Routes::Request{target, split.path, split.query, body, named});
}

// Where a request is in its steps (RequestStep).
struct Progress
{
    enum class Stage
    {
        Arrived,        // routed, logged, and a row about a device looks up
        LookingUpAgain, // the same, unlogged: what it found may be stale
        Found,          // a row about a device, on what it found
        Finishing,      // what its handler left of its action
    };
    Stage stage = Stage::Arrived;
    TolvoModelAdapter::FrameChannel found;
    // The changes of the project begun when the look-up found it.
    std::uint64_t changesBefore = 0;
    Routes::Rest rest;
};

RequestStep StepOf(NTAdaptationLayer& layer, Detail::Verb verb, std::string const& target, std::string const& body,
                   Progress progress)
{
    RequestStep step;
    auto const goOn = [&](Common::RequestKeys keys, Progress next) {
        step.keys = std::move(keys);
        step.next = [&layer, verb, target, body, next] { return StepOf(layer, verb, target, body, next); };
        return Common::RequestResult{};
    };
    auto& adapter = *layer.GetModelAdapter();
    step.result = Detail::AnswerFailures(verb, target, [&] {
        auto const& form = FormOf(verb);
        auto const guarded = [&](auto const& action) -> Common::RequestResult {
            if (!form.mayChangeProject)
            {
                return action();
            }
            ProjectDirtyGuard const guard([&] { return layer.IsProjectDirty(); },
                                          [&] { adapter.PublishProjectState(true); });
            return action();
        };
        if (progress.stage == Progress::Stage::Finishing)
        {
            return guarded(progress.rest.finish);
        }
        return WithRoute(form.routes(), target, body, [&](Routes::Route const* route, Routes::Request request) {
            if (progress.stage == Progress::Stage::Arrived)
            {
                TOLVO_LOG(Common::Debug) << RequestLine(form, target, body);
            }
            auto const waits = route ? Routes::WaitsOf(*route, request) : Routes::Waits::Nothing;
            // Answered as if it had come after whatever made what it found
            // stale: the look-up waits for that to end.
            auto const lookUpAgain = [&] {
                return goOn(Routes::KeysOf(waits), {Progress::Stage::LookingUpAgain, {}, 0, {}});
            };
            bool const onFound = waits == Routes::Waits::Device && progress.stage == Progress::Stage::Found;
            Routes::Rest rest;
            if (waits == Routes::Waits::Device)
            {
                if (!onFound)
                {
                    progress.found = route->find(layer, request);
                    if (progress.found.frame)
                    {
                        // Read after the look-up: it ran under the layer's
                        // key, which every change of the project holds
                        // alone, so none began during it.
                        return goOn({Common::RequestKeyOf::Device(progress.found.frame->GetDeviceID())},
                                    {Progress::Stage::Found, progress.found, adapter.ProjectChangesBegun(), {}});
                    }
                }
                else if (!adapter.IsCurrent(progress.found, progress.changesBefore))
                {
                    return lookUpAgain();
                }
                else
                {
                    request.rest = &rest;
                }
                request.found = &progress.found;
            }
            auto const handle = route ? route->handle : Routes::NotServed;
            Common::RequestResult result;
            try
            {
                result = guarded([&] { return handle(layer, request); });
            }
            catch (...)
            {
                // A change of the project that began while the step ran
                // may have taken the frame's device away under it.
                if (onFound && !adapter.IsCurrent(progress.found, progress.changesBefore))
                {
                    return lookUpAgain();
                }
                throw;
            }
            if (rest.finish)
            {
                auto keys = std::move(rest.keys);
                return goOn(std::move(keys), {Progress::Stage::Finishing, {}, 0, std::move(rest)});
            }
            // A read that met such a change may have read a device being
            // taken down: it reads again after the change. A write that went
            // through came before it.
            if (onFound && !form.mayChangeProject && !adapter.IsCurrent(progress.found, progress.changesBefore))
            {
                return lookUpAgain();
            }
            return result;
        });
    });
    return step;
}

// Every step at once.
Common::RequestResult Finish(RequestStep step)
{
    while (step.next)
    {
        step = step.next();
    }
    return std::move(step.result);
}

VerbForm const* FindForm(std::string const& method)
{
    auto const form = std::find_if(kVerbForms.begin(), kVerbForms.end(),
                                   [&](VerbForm const& candidate) { return method == candidate.name; });
    return form != kVerbForms.end() ? &*form : nullptr;
}
} // namespace

// The one catch boundary of the face: every exception of a verb becomes its
// result here.
Common::RequestResult Detail::AnswerFailures(Detail::Verb which, std::string const& target,
                                             std::function<Common::RequestResult()> const& serve)
{
    auto const& verb = FormOf(which);
    try
    {
        return serve();
    }
    catch (URLNotFoundException const&)
    {
        if (verb.logNotFound)
        {
            TOLVO_LOG(Common::Warning) << "URL Not Found: " << verb.name << " '" << target << "'";
        }
        return Failed(which, RequestFailure::URLNotFound);
    }
    catch (UnsupportedOperationException const&)
    {
        if (verb.logUnsupported)
        {
            TOLVO_LOG(Common::Warning) << "Unsupported: " << verb.name << " '" << target << "'";
        }
        return Failed(which, RequestFailure::Unsupported);
    }
    catch (InternalErrorException const& error)
    {
        return Failed(which, RequestFailure::InternalError, InternalErrorText(verb, target, error.GetMessage()));
    }
    catch (Common::ProjectStoreRecallException const& error)
    {
        auto text = FormatProjectStoreRecallError(error);
        TOLVO_LOG(Common::Error) << text;
        return Failed(which, RequestFailure::ProjectStoreRecall, std::move(text));
    }
    catch (nlohmann::json::exception const& error)
    {
        return Failed(which, RequestFailure::BadRequest, BadRequestText(verb, target, error.what()));
    }
    catch (std::invalid_argument const& error)
    {
        return Failed(which, RequestFailure::BadRequest, BadRequestText(verb, target, error.what()));
    }
    catch (std::out_of_range const& error)
    {
        return Failed(which, RequestFailure::BadRequest, BadRequestText(verb, target, error.what()));
    }
    catch (std::exception const& error)
    {
        return Failed(which, RequestFailure::Other, InternalErrorText(verb, target, error.what()));
    }
    catch (...)
    {
        return Failed(which, RequestFailure::Other, InternalErrorText(verb, target, "Unknown failure "));
    }
}

NTAdaptationLayer::NTAdaptationLayer(std::shared_ptr<INTALServices> services, FrameFactory createFrame)
    : services_(std::move(services)),
      configuration_(std::make_shared<NeskConfiguration>()),
      adapter_(std::make_shared<TolvoModelAdapter>(services_, std::move(createFrame)))
{
    adapter_->SetConfiguration(configuration_);
}

NTAdaptationLayer::~NTAdaptationLayer() = default;

std::string NTAdaptationLayer::GetComponentID() const
{
    return kComponentID;
}

std::vector<std::uint8_t> NTAdaptationLayer::StoreSettings() const
{
    auto configuration = configuration_->StoreToString();
    auto adapter = adapter_->StoreSettings();
    return WriteComponentBlob(std::move(configuration), std::move(adapter));
}

void NTAdaptationLayer::RecallSettings(std::vector<std::uint8_t> const& settings)
{
    auto envelope = ReadEnvelope(settings);
    if (!envelope)
    {
        configuration_->LoadFromString(settings);
        return;
    }
    configuration_->LoadFromString(std::string_view(TakeTextMember(*envelope, "configuration")));
    adapter_->RecallSettings(AsBytes(TakeTextMember(*envelope, "ntal")));
}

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
    configuration_->Clear();
}

bool NTAdaptationLayer::AcceptsURL(std::string const& target)
{
    auto const split = Common::SplitRequestTarget(target);
    return !split.path.empty() && split.path.front() == "ntal";
}

Common::RequestKeys NTAdaptationLayer::KeysOf(std::string const& method, std::string const& target,
                                              std::string const& body)
{
    auto const* const form = FindForm(method);
    if (form == nullptr)
    {
        return {};
    }
    try
    {
        return WithRoute(form->routes(), target, body, [](Routes::Route const* route, Routes::Request const& request) {
            return route ? Routes::KeysOf(Routes::WaitsOf(*route, request)) : Common::RequestKeys{};
        });
    }
    catch (std::exception const&)
    {
        return {};
    }
}

RequestStep NTAdaptationLayer::Begin(std::string const& method, std::string const& target, std::string const& body)
{
    auto const* const form = FindForm(method);
    if (form == nullptr)
    {
        return {Common::ResultCode::Only(Common::ResultCode::NotAllowed), {}, {}};
    }
    auto const verb = static_cast<Detail::Verb>(form - kVerbForms.data());
    return StepOf(*this, verb, target, body, {});
}

Common::RequestResult NTAdaptationLayer::Get(std::string const& target)
{
    return Finish(StepOf(*this, Detail::Verb::Get, target, {}, {}));
}

Common::RequestResult NTAdaptationLayer::Put(std::string const& target, std::string const& body)
{
    return Finish(StepOf(*this, Detail::Verb::Put, target, body, {}));
}

Common::RequestResult NTAdaptationLayer::Post(std::string const& target, std::string const& body)
{
    return Finish(StepOf(*this, Detail::Verb::Post, target, body, {}));
}

Common::RequestResult NTAdaptationLayer::Delete(std::string const& target)
{
    return Finish(StepOf(*this, Detail::Verb::Delete, target, {}, {}));
}

Common::RequestResult NTAdaptationLayer::StoreSystem()
{
    // The store clears the configuration's flag on the way; a failure after
    // that must not leave a dirty project looking saved.
    bool const wasDirty = IsProjectDirty();
    std::lock_guard lock(*adapter_->GetMutex());
    try
    {
        auto& manager = services_->GetProjectManager();
        auto const package = manager.Store();
        auto headers = Common::MakeDownloadHeaders(manager.GetName() + ".xml");
        adapter_->ClearDirty();
        adapter_->PublishProjectState(false);
        return {Common::ResultCode::Done, std::string(AsText(package)), std::move(headers)};
    }
    catch (Common::ProjectStoreRecallException const& error)
    {
        KeepDirty(wasDirty);
        return {Common::ResultCode::InternalFailure, "Store system failed! " + error.message, {}};
    }
    catch (...)
    {
        KeepDirty(wasDirty);
        throw;
    }
}

Common::RequestResult NTAdaptationLayer::RecallSystem(std::string const& package)
{
    Common::TolvoXMLProjectDataProvider provider(std::string_view{package});
    return RecallFromProvider(provider);
}

Common::RequestResult NTAdaptationLayer::RecallLegacySystem(std::string const& file)
{
    std::optional<NeskXMLProjectDataProvider> provider;
    try
    {
        provider.emplace(file);
    }
    catch (Common::ProjectStoreRecallException const& error)
    {
        return {Common::ResultCode::InternalFailure, FormatProjectStoreRecallError(error), {}};
    }
    return RecallFromProvider(*provider);
}

Common::RequestResult NTAdaptationLayer::RecallFromProvider(Common::IProjectDataProvider& provider)
{
    // A recall that fails after the old project was stored and torn down
    // leaves clean flags behind; the project it replaced was not saved.
    bool const wasDirty = IsProjectDirty();
    auto failed = [&](std::string const& text) -> Common::RequestResult {
        KeepDirty(wasDirty);
        return {Common::ResultCode::InternalFailure, "Recall system failed! " + text, {}};
    };
    try
    {
        std::lock_guard lock(*adapter_->GetMutex());
        adapter_->Recall(provider);
        adapter_->ClearDirty();
        adapter_->PublishProjectState(false);
        return Common::ResultCode::Only(Common::ResultCode::Done);
    }
    catch (NTALNetworkSettingsException const& error)
    {
        return failed(error.GetMessage());
    }
    catch (InternalErrorException const& error)
    {
        return failed(error.GetMessage());
    }
    catch (Common::ProjectStoreRecallException const& error)
    {
        return failed(error.message);
    }
    catch (std::exception const& error)
    {
        return failed(error.what());
    }
    catch (...)
    {
        KeepDirty(wasDirty);
        throw;
    }
}

Common::RequestResult NTAdaptationLayer::ResetSystem()
{
    // As for a recall: a reset that fails after the running project was torn
    // down leaves clean flags behind, though nothing was saved.
    bool const wasDirty = IsProjectDirty();
    try
    {
        std::lock_guard lock(*adapter_->GetMutex());
        adapter_->Reset();
        adapter_->ClearDirty();
        adapter_->PublishProjectState(false);
        return {Common::ResultCode::Done, "{}", {}};
    }
    catch (NTALNetworkSettingsException const& error)
    {
        KeepDirty(wasDirty);
        return {Common::ResultCode::InternalFailure, "Reset system failed! " + error.GetMessage(), {}};
    }
    catch (...)
    {
        KeepDirty(wasDirty);
        throw;
    }
}

void NTAdaptationLayer::KeepDirty(bool wasDirty)
{
    if (wasDirty)
    {
        adapter_->MarkDirty();
    }
}

bool NTAdaptationLayer::IsProjectDirty()
{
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
    std::lock_guard const lock(*adapter_->GetMutex());
    // Held: asking for the extension loads it when it is not loaded.
    auto const project = services_->GetProjectManager().HoldProject();
    auto const extension = GetVellExtension(*services_);
    return SettingsBoundary([&] { return ParseNetworkSettings(extension->StoreSettings()); });
}

void NTAdaptationLayer::ApplyVellDiscoverySettings(NTALNetworkSettings const& settings)
{
    std::lock_guard const lock(*adapter_->GetMutex());
    // No recall, reset or other change of the project runs while the network
    // is replaced (a recall unloads the extension and holds the device layer
    // in another mode), whichever face asked for it.
    auto const project = services_->GetProjectManager().HoldProject();
    auto const extension = GetVellExtension(*services_);
    SettingsBoundary([&] {
        auto const changed = MakeExtensionNetworkSettings(settings.network, extension->StoreSettings());
        // No device update runs while the network is replaced; released
        // before the project and the adapter mutex.
        auto const updates = services_->AcquireDeviceUpdateLock();
        extension->RecallSettings(changed);
        if (settings.network != "offline")
        {
            TOLVO_LOG(Common::Debug) << "Sleep " << kDiscoveryWait.count() << "ms (wait for devices to be found).";
            std::this_thread::sleep_for(kDiscoveryWait);
            TOLVO_LOG(Common::Debug) << "Finished sleep.";
        }
    });
}
} // namespace NTAL
