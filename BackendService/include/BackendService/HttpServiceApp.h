#pragma once

// The server program's shell: command line, banner, start-up steps and the
// reporting of start-up failures. Everything here runs on the main thread.

#include <boost/program_options/options_description.hpp>

#include <memory>
#include <string>

namespace NTAL
{
class NTALComponentLoader;
}

namespace Common
{
class TolvoBackend;

class HttpServiceApp
{
public:
    HttpServiceApp();
    ~HttpServiceApp();

    // 0 after help, version or a normal stop; 1 after a reported failure.
    int Run(int argc, char const* const* argv);

    // True when the service is to start. Throws BadCommandLineException.
    bool ParseCommandLine(int argc, char const* const* argv);

    static void PrintUsage(boost::program_options::options_description const& options);

    std::string FindDynamicPort() const;

    std::string const& DeviceNetwork() const { return deviceNetwork_; }
    std::string const& HttpNetwork() const { return httpNetwork_; }
    std::string const& HttpPort() const { return httpPort_; }
    std::string const& TemplateFile() const { return templateFile_; }

private:
    void Start();
    // Composes the backend, registers the loaders of the adaptation layer and
    // of the extension, then configures the device network (no template) or
    // recalls the template project.
    // Throws InvalidBackendException.
    void InitBackend();
    // Loads component "vell", gives it {"network":<device network>} and
    // initializes it with the device layer as host and no devices.
    void ConfigureDeviceNetwork();
    // Serves HTTP on the calling thread until the service is stopped.
    void RunHttpService();

    std::string deviceNetwork_ = "0.0.0.0";
    std::string httpNetwork_ = "0.0.0.0";
    std::string httpPort_;
    std::string templateFile_ = "-";
    // The adaptation layer's loader, registered with the project manager at
    // start; the HTTP start asks it for the layer.
    std::shared_ptr<NTAL::NTALComponentLoader> adaptationLayerLoader_;
    // The only owner of the backend; released when the application object
    // goes, after the log sinks were removed.
    std::shared_ptr<TolvoBackend> backend_;
};
} // namespace Common
