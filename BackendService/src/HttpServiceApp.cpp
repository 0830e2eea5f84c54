#include <BackendService/HttpServiceApp.h>

#include "DeviceWaitThreads.h"
#include "RequestGate.h"

#include <BackendService/DefaultHttpConnectionHandler.h>
#include <BackendService/NTALHttpConnectionHandler.h>
#include <BackendService/HttpServer.h>
#include <BackendService/HttpService.h>
#include <BackendService/ProcessShell.h>
#include <BackendService/ServiceExceptions.h>
#include <BackendService/TolvoHttpConnectionHandler.h>
#include <BuildVersion.h>
#include <Common/BackendInstance.h>
#include <Common/ExtensionManager.h>
#include <Common/IDeviceComponent.h>
#include <Common/IProjectManager.h>
#include <Common/ProjectStoreRecallException.h>
#include <Common/TolvoBackend.h>
#include <Common/TolvoXMLProjectDataProvider.h>
#include <Logger/SeverityLogger.h>
#include <NTAL/Face/NTALComponentLoader.h>
#include <NTAL/Face/NTAdaptationLayer.h>
#include <Serialization/JSONText.h>

#include <boost/program_options.hpp>

#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace po = boost::program_options;

namespace Common
{
namespace
{
// The template file's bytes. A file that cannot be opened or read ends the
// start with its path and the system's reason: read as empty, it would only
// be reported as a package without a root.
std::vector<std::uint8_t> ReadTemplateFile(std::string const& path)
{
    auto const failure = [&path](int error) {
        return InvalidBackendException("Unable to read project template '" + path +
                                       "': " + std::generic_category().message(error) + ".");
    };
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file)
    {
        throw failure(errno);
    }
    std::vector<std::uint8_t> bytes;
    std::array<std::uint8_t, 64 * 1024> chunk;
    std::size_t read = 0;
    while ((read = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0)
    {
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(read));
    }
    if (std::ferror(file.get()))
    {
        throw failure(errno);
    }
    return bytes;
}
} // namespace

HttpServiceApp::HttpServiceApp() = default;
HttpServiceApp::~HttpServiceApp() = default;

bool HttpServiceApp::ParseCommandLine(int argc, char const* const* argv)
{
    templateFile_ = "-";

    po::options_description options("Options", 80, 40);
    // clang-format off
    options.add_options()
        ("help,h", "Print help.")
        ("httpnetwork,b", po::value<std::string>(&httpNetwork_), "Http service interface address")
        ("httpport,p", po::value<std::string>(&httpPort_), "Http service port.")
        ("devicenetwork,d", po::value<std::string>(&deviceNetwork_),
            "Device Network interface address.\n* If not set, value from --httpnetwork is used.")
        ("version,v", "Print version information and exit.")
        ("file,x", po::value<std::string>(&templateFile_),
            "Template Project file to recall from start. Default is to omit.");
    // clang-format on
    po::positional_options_description positionals;
    positionals.add("httpnetwork", 1).add("httpport", 2);

    po::variables_map values;
    try
    {
        po::store(po::command_line_parser(argc, argv).options(options).positional(positionals).run(),
                  values);
        po::notify(values);
    }
    catch (po::error const& error)
    {
        throw BadCommandLineException(error.what(), options);
    }

    if (values.count("help"))
    {
        PrintUsage(options);
        return false;
    }
    if (values.count("version"))
    {
        std::cout << kBuildVersionText << std::endl;
        return false;
    }
    if (!values.count("httpnetwork"))
    {
        throw BadCommandLineException("No http network specified.", options);
    }
    if (!values.count("devicenetwork"))
    {
        deviceNetwork_ = httpNetwork_;
    }
    if (!values.count("httpport"))
    {
        httpPort_ = FindDynamicPort();
        if (httpPort_.empty())
        {
            throw BadCommandLineException(
                "No http port specified and unable to locate a dynamic port.", options);
        }
    }
    SeverityLogger::SetFilterLevel(Debug);
    return true;
}

void HttpServiceApp::PrintUsage(po::options_description const& options)
{
    std::cout << std::endl;
    std::cout << "Usage: TolvoBackendService httpnetwork httpport [options]" << std::endl;
    std::cout << std::endl;
    std::cout << "Examples:" << std::endl;
    std::cout << "       TolvoBackendService 192.168.1.1 8080" << std::endl;
    std::cout << std::endl;
    std::cout << options << std::endl;
}

std::string HttpServiceApp::FindDynamicPort() const
{
    return Common::FindDynamicPort(httpNetwork_);
}

void HttpServiceApp::Start()
{
    std::cout << "Tolvo Backend Service - " << kBuildVersionText << std::endl;
    std::cout << std::endl;
    InitBackend();
    RunHttpService();
}

void HttpServiceApp::InitBackend()
{
    try
    {
        backend_ = TolvoBackend::Create();
    }
    catch (std::exception const& error)
    {
        throw InvalidBackendException(error.what());
    }

    try
    {
        // The layer itself comes into being only when a project first asks
        // for it: a template that lists the component.
        adaptationLayerLoader_ = std::make_shared<NTAL::NTALComponentLoader>();
        GetProjectManager()->RegisterComponentLoader(NTAL::NTAdaptationLayer::kComponentID, adaptationLayerLoader_);
        ExtensionManager::RegisterAvailableExtensions();
        if (templateFile_ == "-")
        {
            ConfigureDeviceNetwork();
            return;
        }
        auto const bytes = ReadTemplateFile(templateFile_);
        TOLVO_LOG(Debug) << "Load Project Template: '" << templateFile_ << "'... ";
        TolvoXMLProjectDataProvider provider(bytes);
        GetProjectManager()->Recall(provider);
        TOLVO_LOG(Debug) << "Done." << std::endl;
    }
    catch (InvalidBackendException const&)
    {
        throw;
    }
    catch (ProjectStoreRecallException const& error)
    {
        throw InvalidBackendException(error.message);
    }
    catch (std::exception const& error)
    {
        throw InvalidBackendException(error.what());
    }
}

void HttpServiceApp::ConfigureDeviceNetwork()
{
    try
    {
        auto const component = std::dynamic_pointer_cast<IDeviceComponent>(GetProjectManager()->GetComponent("vell"));
        if (!component)
        {
            throw InvalidBackendException("Component 'vell' is not a device component.");
        }
        nlohmann::json settings;
        settings["network"] = deviceNetwork_;
        auto const text = Serialization::DumpJSON(settings);
        component->RecallSettings(std::vector<std::uint8_t>(text.begin(), text.end()));
        component->Initialize(*GetDeviceComponentHost(), {});
    }
    catch (ProjectStoreRecallException const& error)
    {
        throw InvalidBackendException(error.message);
    }
}

void HttpServiceApp::RunHttpService()
{
    try
    {
        // Declared before the server: the chain outlives the server and its
        // pool.
        auto router = std::make_shared<HttpService>();
        // Declared before the server as well: requests about devices run
        // on these threads, and are joined once the pool is.
        Detail::DeviceWaitThreads deviceThreads;
        HttpServerOptions options;
        options.address = httpNetwork_;
        options.port = httpPort_;
        options.threads = 4;
        // The server holds the router without owning it: the router's event
        // streams hold their connections, which hold the server's shared
        // state, so owning it would keep both alive for ever.
        HttpServer server(options, [router = router.get()](HttpRequest const& request,
                                                           std::shared_ptr<IHttpConnection> const& connection) {
            (*router)(request, connection);
        });
        router->SetStopCallback([&server] { server.Stop(); });
        // One gate for the requests of both faces that may wait: those about
        // a device wait on threads of their own, the others hold at most the
        // pool's threads but one.
        auto const gate = std::make_shared<Detail::RequestGate>(
            options.threads - 1, Detail::RequestGate::kDefaultMostDevices, Detail::RequestGate::kDefaultQueueLimit,
            server.PoolExecutor(), deviceThreads.Executor());
        // The chain, fixed from here on: the adaptation layer's handler (when
        // the start-up made a layer), the generic face's, then the default.
        if (auto layer = adaptationLayerLoader_ ? adaptationLayerLoader_->GetAdaptationLayer() : nullptr)
        {
            router->AddConnectionHandler(
                std::make_shared<NTALHttpConnectionHandler>(std::move(layer), EventStreamLimits{}, gate));
        }
        router->AddConnectionHandler(std::make_shared<TolvoHttpConnectionHandler>(EventStreamLimits{}, gate));
        router->AddConnectionHandler(std::make_shared<DefaultHttpConnectionHandler>());

        // Listening before the start line is written, so whoever reads the
        // line can connect at once.
        server.Listen();
        TOLVO_LOG(Info) << "Run HTTP Service.";
        std::cout << "HTTP Service started at 'http://" << httpNetwork_ << ":" << httpPort_ << "'"
                  << std::endl;
        server.Run();
    }
    catch (FatalHttpServiceException const&)
    {
        throw;
    }
    catch (std::exception const& error)
    {
        throw FatalHttpServiceException(error.what());
    }
}

int HttpServiceApp::Run(int argc, char const* const* argv)
{
    auto report = [](char const* prefix, std::exception const& error) {
        std::cerr << prefix << error.what() << std::endl;
        return 1;
    };
    try
    {
        if (ParseCommandLine(argc, argv))
        {
            Start();
        }
        return 0;
    }
    catch (BadCommandLineException const& error)
    {
        report("CommandLine-ERROR: ", error);
        PrintUsage(error.Options());
        return 1;
    }
    catch (InvalidBackendException const& error)
    {
        return report("Backend-ERROR: ", error);
    }
    catch (FatalHttpServiceException const& error)
    {
        return report("HttpService-ERROR: ", error);
    }
    catch (std::exception const& error)
    {
        return report("ERROR: ", error);
    }
}
} // namespace Common
