#pragma once

// The adaptation layer: the system component through which the front end
// sees the device layer, and the entry point of the "ntal" REST face. It owns
// the front end's configuration document, the model adapter (one frame per
// managed device) and the session information, all made once when the layer
// is built and kept for the life of the process (NTALComponentLoader):
// projects change only their contents. The backend's services reach it, its
// adapter and frames through the services object it is built with
// (INTALServices).
//
// Settings blob (StoreSettings, RecallSettings): one compact JSON object
//   {"configuration": <configuration XML text>,
//    "ntal": <the adapter's stored document as JSON text>, "version": 1}.
// A blob that is not such an object, or whose version is not 1, is taken
// whole as configuration XML (older projects) and the adapter is left alone;
// a version-1 blob whose "configuration" or "ntal" is not text fails with the
// JSON library's type error, after the configuration was replaced when it
// is "ntal" that fails. The layer keeps no session settings.
//
// Threads: the layer has no lock of its own. The HTTP layer's threads call it
// for requests (on its pool, or on its device threads for the step of a
// request about a frame or channel that waits for its device) and
// event-stream attach and detach (on its pool); the
// project manager calls the component operations on whichever thread stores
// or recalls, with or without the adapter's mutex, so none of them takes it.
// IsProjectDirty takes no adapter mutex either; Subscribe and Unsubscribe
// take it through the adapter, under the connection handler's mutex. The
// discovery settings take the adapter's mutex, then (to apply) the device
// layer's update lock. The order of all these: the layer's lock table
// (TolvoModelAdapter.h).

#include <NTAL/Face/NTALNetworkSettings.h>
#include <NTAL/Face/NTALSessionInfo.h>

#include <Common/DeviceID.h>
#include <Common/ISystemComponent.h>
#include <Common/RequestKeys.h>
#include <Common/RequestResult.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Common
{
class IEventHandler;
class IProjectDataProvider;
} // namespace Common

namespace NTAL
{
class INTALFrame;
class INTALIDGenerator;
class INTALServices;
class NeskConfiguration;
class TolvoModelAdapter;

// A request of the "ntal" face in steps, for the server's request gate: the
// first waits for what NTAdaptationLayer::KeysOf names. A request about one
// frame or channel (a job about one frame's amplifier among them) looks it
// up in its first step (under the adapter mutex) and goes on in a second
// that waits for that frame's device alone. When a change of the project of
// either face began after the look-up, or a long operation dropped or
// replaced the frame, the second step goes back to the look-up (which waits
// for the change to end), so the request is answered as if it had come
// after that change: at its start, and again at its end when it failed or
// only read. A factory reset's wait for the amplifier's completion is a
// third step, under the device's reset wait alone. Every other request is
// answered in its first step.
struct RequestStep
{
    // The answer, when there is no next step.
    Common::RequestResult result;
    // What the next step waits for, and the step.
    Common::RequestKeys keys;
    std::function<RequestStep()> next;
};

class NTAdaptationLayer final : public Common::ISystemComponent
{
public:
    // The component ID, also the name the loader is registered under.
    static constexpr char const* kComponentID = "NTAdaptationLayer";

    // Builds, in this order, the configuration, the adapter (on `services`,
    // making frames with `createFrame`, or NTALFrame::Create when it is
    // empty; see TolvoModelAdapter::FrameFactory) and the session
    // information (logged), then hands the adapter the configuration's sweep
    // history.
    using FrameFactory = std::function<std::shared_ptr<INTALFrame>(std::weak_ptr<INTALIDGenerator> const&,
                                                                   Common::DeviceID const&)>;
    explicit NTAdaptationLayer(std::shared_ptr<INTALServices> services, FrameFactory createFrame = {});
    ~NTAdaptationLayer() override;

    NTAdaptationLayer(NTAdaptationLayer const&) = delete;
    NTAdaptationLayer& operator=(NTAdaptationLayer const&) = delete;

    std::string GetComponentID() const override;
    std::vector<std::uint8_t> StoreSettings() const override;
    void RecallSettings(std::vector<std::uint8_t> const& settings) override;
    std::vector<std::uint8_t> StoreSessionSettings() const override;
    void RecallSessionSettings(std::vector<std::uint8_t> const& sessionSettings) override;
    void OnAllComponentsInitialized() override;

    // The project is torn down: the frames go with its devices, and its
    // configuration with it. Every recall and reset unloads the running
    // project first, so the next project starts from a fresh configuration
    // and has only the lists it brings (none when it has no layer blob).
    void OnUnload();

    // True when the target's first path segment is exactly "ntal".
    static bool AcceptsURL(std::string const& target);

    // The "ntal" REST face, on the HTTP layer's threads. Each verb splits the
    // target, checks and drops "ntal", logs the request at Debug and serves it
    // by its URL table (NTALRoutes.h). No exception leaves a verb: what it
    // throws is answered by the failure table beside the exception types
    // (RequestExceptions.h), with the verb's log line and text; a project
    // store/recall failure's text is FormatProjectStoreRecallError's
    // (ProjectStoreRecallError.h). PUT, POST and DELETE each run under a
    // ProjectDirtyGuard, which tells "project_dirty" once when the request
    // turns a clean project dirty.
    // These run every step of the request (RequestStep) at once.
    Common::RequestResult Get(std::string const& target);
    Common::RequestResult Put(std::string const& target, std::string const& body);
    Common::RequestResult Post(std::string const& target, std::string const& body);
    Common::RequestResult Delete(std::string const& target);

    // The first step (RequestStep) of a request of method "GET", "PUT",
    // "POST" or "DELETE" (any other is code 2); the steps keep their own
    // copies of the target and body.
    RequestStep Begin(std::string const& method, std::string const& target, std::string const& body);
    // What the first step of a request may wait for, by its row of the URL
    // tables (Common/RequestKeys.h): empty for a request that waits for
    // nothing. Never throws.
    Common::RequestKeys KeysOf(std::string const& method, std::string const& target, std::string const& body);

    // The project as a whole, each under the adapter's mutex for its whole
    // run; success clears the dirty flags and publishes "project_up_to_date".
    // The package with the download headers of GetName() + ".xml"; a store
    // failure is code 8 "Store system failed! " + its details.
    Common::RequestResult StoreSystem();
    // Recalls the package text (a project package of the generic face).
    Common::RequestResult RecallSystem(std::string const& package);
    // Recalls a project file of the older front-end product (see
    // NeskXMLProjectDataProvider.h). A file the reader refuses is code 8
    // with FormatProjectStoreRecallError, not logged, and the running project
    // stays; the reader's other faults leave as they are thrown.
    Common::RequestResult RecallLegacySystem(std::string const& file);
    // Any failure is code 8 "Recall system failed! " + its text; a project
    // that was dirty before stays dirty.
    Common::RequestResult RecallFromProvider(Common::IProjectDataProvider& provider);
    // Back to the project as last recalled: code 0 "{}"; a project that was
    // dirty before a failed reset stays dirty.
    Common::RequestResult ResetSystem();

    // The configuration, else any frame, else the adapter's own flag.
    bool IsProjectDirty();
    // The newest event stream receives every event of the layer.
    void Subscribe(std::weak_ptr<Common::IEventHandler> const& handler);
    // Withdraws the sink only when `handler` is the current one.
    void Unsubscribe(std::weak_ptr<Common::IEventHandler> const& handler);

    // The device extension's (component "vell") network selection and its
    // interfaces, read from its stored settings. Both take the adapter mutex
    // for their whole run. The apply gives the extension its settings with
    // "network" set to the selection, under the device layer's update lock,
    // and unless the selection is "offline" waits kDiscoveryWait on the
    // calling thread, so the answer comes after the amplifiers have been
    // found. Without the extension: std::runtime_error "NTAL: Vell Extension
    // not found"; NTALNetworkSettingsException and the extension's
    // ExtensionInitializationException become InternalErrorException with
    // their message.
    static constexpr std::chrono::milliseconds kDiscoveryWait{2000};
    NTALNetworkSettings GetVellDiscoverySettings();
    void ApplyVellDiscoverySettings(NTALNetworkSettings const& settings);

    std::shared_ptr<NeskConfiguration> GetConfiguration() const { return configuration_; }
    std::shared_ptr<TolvoModelAdapter> GetModelAdapter() const { return adapter_; }
    NTALSessionInfo const& GetSessionInfo() const { return sessionInfo_; }
    INTALServices& GetServices() const { return *services_; }

private:
    // After a failed store or recall: a project that was dirty stays dirty.
    void KeepDirty(bool wasDirty);

    std::shared_ptr<INTALServices> const services_;
    std::shared_ptr<NeskConfiguration> const configuration_;
    std::shared_ptr<TolvoModelAdapter> const adapter_;
    NTALSessionInfo const sessionInfo_;
};
} // namespace NTAL
