#pragma once

// A project manager wired to fakes: the global backend instance hands out a
// fake device layer (also device manager, factory registry and host) and a
// fake subscription manager. Three loaders are registered: "DeviceLayerImpl"
// (a plain component that survives its unload, like the builtin loader),
// "vell" (a device component) and "ntal" (a plain component). The project
// manager's clock stands at 2024-03-05 14:07:09 UTC.

#include <Testing/LogCapture.h>
#include "ProjectFakes.h"

#include <Common/ProjectStoreRecallException.h>
#include <Common/TolvoProjectManager.h>
#include <Common/TolvoXMLProjectDataProvider.h>
#include <Logger/Base64.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace ProjectFakes
{
constexpr std::int64_t kCreationTime = 1709647629; // 2024-03-05T14:07:09+0000

// The project exception the function throws; a failure of the test when it
// throws none.
template <typename Function>
Common::ProjectStoreRecallException CatchProjectFailure(Function function)
{
    try
    {
        function();
    }
    catch (Common::ProjectStoreRecallException const& e)
    {
        return e;
    }
    ADD_FAILURE() << "no ProjectStoreRecallException";
    return Common::ProjectStoreRecallException(Common::ProjectFailureKind::NotImplemented, "");
}

// The failure's kind as the number clients read.
inline int KindNumber(Common::ProjectStoreRecallException const& failure)
{
    return static_cast<int>(failure.kind);
}

// Writes "header <name>" to the call log whenever the recall sets the name,
// which it does through the virtual SetName.
class LoggingProjectManager : public Common::TolvoProjectManager
{
public:
    LoggingProjectManager(std::shared_ptr<CallLog> log, Clock clock)
        : TolvoProjectManager(std::move(clock)), log_(std::move(log))
    {
    }
    void SetName(std::string const& name) override
    {
        log_->Add("header " + name);
        TolvoProjectManager::SetName(name);
    }

private:
    std::shared_ptr<CallLog> log_;
};

// Whether the project manager logged the text at the severity.
inline bool Logged(Testing::LogCapture const& capture, Common::Severity severity, std::string const& text)
{
    for (auto const& line : capture.Lines())
    {
        if (line.severity == severity && line.file == "TolvoProjectManager.cpp" && line.text == text)
        {
            return true;
        }
    }
    return false;
}

// Package documents written by hand, piece by piece.
inline std::string B64(std::string const& text)
{
    return Serialization::Base64Encode(ToBytes(text));
}

inline std::string HeaderXML(std::string const& name = "Recalled", std::string const& timestamp = "2024-01-02T03:04:05+0000")
{
    return "<Header><Name>" + name + "</Name><Description>Desc</Description><Version>1.2.3</Version>"
           "<Owner>Owner</Owner><Timestamp>" + timestamp + "</Timestamp></Header>";
}

inline std::string ComponentXML(std::string const& name, std::string const& base64, std::string const& encoding = "base64")
{
    return "<Component name=\"" + name + "\"><Settings encoding=\"" + encoding + "\">" + base64 + "</Settings></Component>";
}

inline std::string DeviceXML(std::string const& typeID, std::string const& uuid, std::string const& base64)
{
    return "<Device deviceTypeID=\"" + typeID + "\" deviceUUID=\"" + uuid + "\"><Settings encoding=\"base64\">" +
           base64 + "</Settings></Device>";
}

inline std::string PackageXML(std::string const& header, std::string const& components, std::string const& devices,
                              std::string const& root = "Package")
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<" + root + ">" + header + "<Dependencies><Components>" +
           components + "</Components></Dependencies><Body><System><Devices>" + devices +
           "</Devices></System></Body></" + root + ">";
}

// A package whose body holds `levels` nested elements, each opened by `open`
// and closed by "</a>".
inline std::string NestedPackage(int levels, std::string const& open = "<a>")
{
    std::string text = "<Package>" + HeaderXML() + "<Body>";
    for (int i = 0; i < levels; ++i)
    {
        text += open;
    }
    for (int i = 0; i < levels; ++i)
    {
        text += "</a>";
    }
    return text + "</Body></Package>";
}

// A package whose body holds `count` empty elements side by side.
inline std::string SiblingsPackage(std::size_t count)
{
    std::string text = "<Package>" + HeaderXML() + "<Body>";
    text.reserve(text.size() + count * 4 + 32);
    for (std::size_t i = 0; i < count; ++i)
    {
        text += "<a/>";
    }
    return text + "</Body></Package>";
}

// The ID ProjectDeviceLayer::AddDevice gives a device made under `name`.
inline Common::DeviceID DeviceIDFor(std::string const& name)
{
    return DeviceLayer::Device::CreateForName(std::make_shared<Fakes::FakeFactory>("Any"), name,
                                              std::make_shared<std::recursive_mutex>())
        ->GetDeviceID();
}

class ProjectFixture : public ::testing::Test
{
public:
    ProjectFixture()
    {
        manager = std::make_unique<LoggingProjectManager>(log, [] { return kCreationTime; });
        backend = std::make_shared<FakeBackend>(&deviceLayer, &subscriptions, manager.get(), &deviceLayer);
        Common::SetBackendInstance(backend);

        builtin = AddLoader<FakeComponent>("DeviceLayerImpl", true);
        vell = AddLoader<FakeDeviceComponent>("vell");
        ntal = AddLoader<FakeComponent>("ntal");
    }

    ~ProjectFixture() override { Common::SetBackendInstance({}); }

    template <typename Component>
    std::shared_ptr<FakeLoader> AddLoader(std::string const& name, bool keep = false)
    {
        auto const loader = std::make_shared<FakeLoader>(
            name, log, [this, name] { return std::make_shared<Component>(name, log, hooks); }, keep);
        manager->RegisterComponentLoader(name, loader);
        return loader;
    }

    // Builds a provider over the text and recalls it, as the upload does.
    void RecallText(std::string const& text)
    {
        Common::TolvoXMLProjectDataProvider provider(text);
        manager->Recall(provider);
    }

    template <typename Component>
    Component& Loaded(std::shared_ptr<FakeLoader> const& loader)
    {
        return dynamic_cast<Component&>(*loader->component);
    }

    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    std::shared_ptr<ComponentHooks> hooks = std::make_shared<ComponentHooks>();
    ProjectDeviceLayer deviceLayer{log};
    FakeSubscriptionManager subscriptions{log};
    std::unique_ptr<Common::TolvoProjectManager> manager;
    std::shared_ptr<FakeBackend> backend;
    std::shared_ptr<FakeLoader> builtin;
    std::shared_ptr<FakeLoader> vell;
    std::shared_ptr<FakeLoader> ntal;
};
} // namespace ProjectFakes
