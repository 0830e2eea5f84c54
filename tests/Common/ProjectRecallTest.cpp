#include <Common/TolvoProjectManager.h>

#include "ProjectFixture.h"

#include <Common/ExtensionException.h>
#include <Common/IDevice.h>
#include <Common/IExtension.h>
#include <Common/ProjectStoreRecallException.h>
#include <DeviceLayer/IDeviceInstanceFactoryRegistry.h>
#include <Logger/Base64.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using namespace ProjectFakes;
using Common::ProjectStoreRecallException;
using Strings = std::vector<std::string>;

class ProjectRecall : public ProjectFixture
{
public:
    ProjectRecall()
    {
        // Like the extension, every initialization makes one device per blob,
        // named after the blob, in the unmanaged repository; it makes none
        // for a model it does not support, and stops at a blob it cannot
        // read, which its check of the blobs finds first.
        vell = std::make_shared<FakeLoader>("vell", log, [this] {
            auto component = std::make_shared<FakeDeviceComponent>("vell", log, hooks);
            component->onCheck = [](std::vector<Bytes> const& blobs) {
                for (auto const& blob : blobs)
                {
                    if (ToText(blob) == "corrupt")
                    {
                        throw Common::ExtensionException("Corrupt recall blob");
                    }
                }
            };
            component->onBlobs = [this](std::vector<Bytes> const& blobs) {
                for (auto const& blob : blobs)
                {
                    if (ToText(blob) == "corrupt")
                    {
                        throw Common::ExtensionException("Corrupt recall blob");
                    }
                    if (ToText(blob) != "unsupported")
                    {
                        deviceLayer.AddDevice("ModelA", ToText(blob), ToText(blob), false);
                    }
                }
            };
            return component;
        });
        manager->RegisterComponentLoader("vell", vell);

        // The running project: all three components loaded, one managed
        // device, the extension with session settings of its own.
        manager->GetComponent("DeviceLayerImpl");
        manager->GetComponent("vell");
        manager->GetComponent("ntal");
        Loaded<FakeDeviceComponent>(vell).sessionSettings = "session";
        Loaded<FakeDeviceComponent>(vell).settings = "running";
        runningDeviceObject = deviceLayer.AddDevice("ModelA", "running", "running-blob");
        runningDevice = runningDeviceObject->GetDeviceID();
        log->Take();
    }

    // A package with the three components and a device per blob name.
    std::string Project(std::string const& name, Strings const& blobs = {"b1", "b2"})
    {
        std::string devices;
        for (auto const& blob : blobs)
        {
            devices += DeviceXML("ModelA", DeviceIDFor(blob).ToString(), B64(blob));
        }
        return PackageXML(HeaderXML(name),
                          ComponentXML("DeviceLayerImpl", B64("dl")) + ComponentXML("vell", B64("{}")) +
                              ComponentXML("ntal", B64("n")),
                          devices);
    }

    // A package refused before anything of the running project changed.
    struct Refused
    {
        char const* name;
        std::string text;
        int kind;
        std::string message; // empty: any text; ending in "...": the text up to there
    };

    void ExpectRefusedLeavingTheRunningProject(std::vector<Refused> const& cases)
    {
        log->Take();
        auto const managedBefore = deviceLayer.Managed();
        auto const componentsBefore = manager->GetComponentNames();
        auto const extensionBefore = vell->component;
        auto const storedBefore = manager->Store();
        for (auto const& c : cases)
        {
            SCOPED_TRACE(c.name);
            auto const failure = CatchProjectFailure([&] { RecallText(c.text); });
            EXPECT_EQ(KindNumber(failure), c.kind);
            if (c.message.empty())
            {
                EXPECT_FALSE(failure.message.empty());
            }
            else if (c.message.ends_with("..."))
            {
                EXPECT_TRUE(failure.message.starts_with(c.message.substr(0, c.message.size() - 3))) << failure.message;
            }
            else
            {
                EXPECT_EQ(failure.message, c.message);
            }
            EXPECT_EQ(log->Take(), Strings{});
            EXPECT_EQ(deviceLayer.Managed(), managedBefore);
            EXPECT_EQ(manager->GetComponentNames(), componentsBefore);
            EXPECT_EQ(vell->component, extensionBefore);
            EXPECT_EQ(manager->Store(), storedBefore);
        }
    }

    // The running project's device, which no recall makes again (its blob
    // names another device).
    std::shared_ptr<Common::IDevice> runningDeviceObject;
    Common::DeviceID runningDevice;
};

TEST_F(ProjectRecall, CallOrder)
{
    RecallText(Project("Recalled"));

    auto const b1 = DeviceIDFor("b1").ToString();
    auto const b2 = DeviceIDFor("b2").ToString();
    EXPECT_EQ(log->Take(), (Strings{
                               "vell.CheckDeviceData(b1,b2)",
                               "subscriptions disposed",
                               "devices disposed",
                               "init lock",
                               "DeviceLayerImpl.StoreSessionSettings",
                               "vell.StoreSessionSettings",
                               "ntal.StoreSessionSettings",
                               "unload DeviceLayerImpl",
                               "unload vell",
                               "unload ntal",
                               "registry cleared",
                               "header Recalled",
                               "load DeviceLayerImpl",
                               "DeviceLayerImpl.RecallSettings(dl)",
                               "load vell",
                               "vell.RecallSettings({})",
                               "load ntal",
                               "ntal.RecallSettings(n)",
                               "DeviceLayerImpl.RecallSessionSettings()",
                               "vell.RecallSessionSettings(session)",
                               "ntal.RecallSessionSettings()",
                               "vell.Initialize(b1,b2)",
                               "manage " + b1,
                               "manage " + b2,
                               "init unlock",
                               "DeviceLayerImpl.OnAllComponentsInitialized",
                               "vell.OnAllComponentsInitialized",
                               "ntal.OnAllComponentsInitialized",
                           }));

    EXPECT_EQ(manager->GetName(), "Recalled");
    EXPECT_EQ(manager->GetDescription(), "Desc");
    EXPECT_EQ(manager->GetOwner(), "Owner");
    EXPECT_EQ(manager->GetVersion(), "1.2.3");
    EXPECT_EQ(manager->GetTimestamp(), 1704164645); // 2024-01-02T03:04:05Z
    EXPECT_EQ(manager->GetComponentNames(), (Strings{"DeviceLayerImpl", "vell", "ntal"}));
    EXPECT_EQ(deviceLayer.Managed(), (std::vector<Common::DeviceID>{DeviceIDFor("b1"), DeviceIDFor("b2")}));
    // A fresh extension, given the kept session settings.
    EXPECT_EQ(Loaded<FakeDeviceComponent>(vell).sessionSettings, "session");
    EXPECT_EQ(Loaded<FakeDeviceComponent>(vell).settings, "{}");
}

TEST_F(ProjectRecall, EmptyProjectUnloadsEverything)
{
    RecallText("<Package>" + HeaderXML("Bare") + "</Package>");
    // No component of the package is to take devices: none checks them.
    EXPECT_EQ(log->Take().front(), "subscriptions disposed");
    EXPECT_EQ(manager->GetName(), "Bare");
    // The builtin component survives its unload but is no longer listed.
    EXPECT_TRUE(manager->GetComponentNames().empty());
    EXPECT_TRUE(deviceLayer.Managed().empty());
    auto const stored = ToText(manager->Store());
    EXPECT_NE(stored.find("<Components/>"), std::string::npos);
    EXPECT_NE(stored.find("<Devices/>"), std::string::npos);
}

TEST_F(ProjectRecall, ADeviceTheExtensionDidNotCreateIsSkipped)
{
    Testing::LogCapture capture;
    RecallText(Project("First", {"b1", "unsupported"}));
    auto const missing = DeviceIDFor("unsupported").ToString();
    EXPECT_TRUE(Logged(capture, Common::Warning, "Unable to manage device [" + missing + "] during project recall."));
    EXPECT_EQ(deviceLayer.Managed(), (std::vector<Common::DeviceID>{DeviceIDFor("b1")}));
    EXPECT_EQ(manager->GetName(), "First");
}

// What the running extension's check of the package's devices refuses is
// refused before anything changed, with the check's text in the answer and
// in the log.
TEST_F(ProjectRecall, DevicesTheExtensionCannotTakeAreRefusedBeforeTheTeardown)
{
    struct Case
    {
        char const* name;
        std::function<void()> fail;
        std::string message;
    };
    Case const cases[] = {
        {"unreadable blob", [] { throw Common::ExtensionException("Corrupt recall blob"); }, "Corrupt recall blob"},
        {"data the device refuses", [] { throw std::runtime_error("[json.exception.parse_error.101] at byte 1"); },
         "[json.exception.parse_error.101] at byte 1"},
        {"initialization refused", [] { throw Common::IExtension::ExtensionInitializationException("no factory"); },
         "no factory"},
    };
    RecallText(Project("Running", {"r1", "r2"}));
    auto const running = manager->Store();
    auto const extension = vell->component;
    auto const devices = deviceLayer.manager.managed;
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        hooks->onCheckDeviceData = c.fail;
        log->Take();
        Testing::LogCapture capture;

        auto const failure = CatchProjectFailure([&] { RecallText(Project("Refused", {"b1", "b2"})); });
        EXPECT_EQ(KindNumber(failure), 2);
        EXPECT_EQ(failure.message, c.message);
        EXPECT_STREQ(failure.what(), c.message.c_str());
        EXPECT_TRUE(Logged(capture, Common::Error, "Failed to initialize component 'vell': " + c.message + "."));
        EXPECT_EQ(log->Take(), Strings{"vell.CheckDeviceData(b1,b2)"});
        EXPECT_EQ(manager->Store(), running);
        EXPECT_EQ(vell->component, extension);
        EXPECT_EQ(deviceLayer.manager.managed, devices);
    }
    // The fake's own check: a blob it cannot read.
    hooks->onCheckDeviceData = nullptr;
    EXPECT_EQ(CatchProjectFailure([&] { RecallText(Project("Corrupt", {"b1", "corrupt", "b2"})); }).message,
              "Corrupt recall blob");
    EXPECT_EQ(manager->Store(), running);
}

// A device component the running project does not have cannot be asked: its
// failure shows at its initialization, and the running project comes back.
TEST_F(ProjectRecall, ADeviceBlobThatFailsOnlyAtInitializationBringsTheRunningProjectBack)
{
    RecallText(Project("Running", {"r1", "r2"}));
    manager->UnloadComponent("vell");
    auto const withoutExtension = manager->Store();
    log->Take();
    Testing::LogCapture capture;

    auto const failure = CatchProjectFailure([&] { RecallText(Project("Corrupt", {"b1", "corrupt", "b2"})); });
    EXPECT_EQ(KindNumber(failure), 2);
    EXPECT_EQ(failure.message, "Corrupt recall blob");
    EXPECT_TRUE(Logged(capture, Common::Error, "Failed to initialize component 'vell': Corrupt recall blob."));

    auto const calls = log->Take();
    EXPECT_EQ(calls.front(), "subscriptions disposed");
    EXPECT_EQ(manager->GetName(), "Running");
    EXPECT_EQ(manager->GetComponentNames(), (Strings{"DeviceLayerImpl", "ntal"}));
    EXPECT_EQ(manager->Store(), withoutExtension);
}

// A running project's device that its restore does not make again (here: no
// device component in it) is listed again, the very device it was.
TEST_F(ProjectRecall, TheRestoreListsTheRunningDevicesItDoesNotMakeAgain)
{
    manager->UnloadComponent("vell");
    auto const running = manager->Store();
    int notified = 0;
    hooks->onAllInitialized = [&notified] {
        if (notified++ == 0)
        {
            throw Common::ExtensionException("panel stuck");
        }
    };
    Testing::LogCapture capture;
    EXPECT_EQ(CatchProjectFailure([&] { RecallText(Project("Failing")); }).message, "panel stuck");

    EXPECT_EQ(deviceLayer.manager.FindManagedDevice(runningDevice).lock(), runningDeviceObject);
    EXPECT_EQ(deviceLayer.Managed(), (std::vector<Common::DeviceID>{runningDevice}));
    EXPECT_EQ(manager->Store(), running);
    EXPECT_TRUE(Logged(capture, Common::Warning,
                       "Device [" + runningDevice.ToString() + "] of the previous project is listed as it was kept."));
}

// The calls of a failed recall, without those of the restore after it.
Strings UntilRestore(Strings calls)
{
    auto const first = std::find(calls.begin(), calls.end(), "devices disposed");
    auto const restore = first == calls.end() ? calls.end() : std::find(first + 1, calls.end(), "devices disposed");
    calls.erase(restore, calls.end());
    return calls;
}

struct FailureCase
{
    char const* name;
    std::function<void(ProjectRecall&)> arrange;
    int kind;
    std::string message;
    // What the restore logs at Error.
    std::string afterRestore = "Unable to restore the previous project after a failed recall: " + message +
                               ". Its devices stay listed as they were.";
};

class ProjectRecallFailure : public ProjectRecall, public ::testing::WithParamInterface<FailureCase>
{
};

// Arranges that the component calls of the hook throw the exception.
template <typename Exception>
std::function<void(ProjectRecall&)> Throws(std::function<void()> ComponentHooks::*hook, Exception exception)
{
    return [hook, exception](ProjectRecall& t) { (*t.hooks).*hook = [exception] { throw exception; }; };
}

TEST_P(ProjectRecallFailure, KindAndText)
{
    auto const& c = GetParam();
    c.arrange(*this);
    auto const history = CatchProjectFailure([&] { manager->RecallFromHistory(); });
    ASSERT_EQ(KindNumber(history), 3);
    Testing::LogCapture capture;
    auto const failure = CatchProjectFailure([&] { RecallText(Project("Failing")); });
    EXPECT_EQ(KindNumber(failure), c.kind);
    EXPECT_EQ(failure.message, c.message);
    EXPECT_STREQ(failure.what(), c.message.c_str());
    EXPECT_TRUE(Logged(capture, Common::Warning,
                       "Recall failed after the running project was torn down: " + c.message +
                           ". Recalling the previous project."));
    // Each failure repeats when the running project is recalled again, or
    // (the vanished device) keeps the running project from being taken: the
    // running project's device stays listed, the very device it was.
    EXPECT_TRUE(Logged(capture, Common::Error, c.afterRestore)) << c.afterRestore;
    EXPECT_EQ(deviceLayer.manager.FindManagedDevice(runningDevice).lock(), runningDeviceObject);
    // The locks were released; a failed recall leaves the history empty.
    EXPECT_EQ(KindNumber(CatchProjectFailure([&] { manager->RecallFromHistory(); })), 3);
    hooks->onRecallSettings = nullptr;
    hooks->onAllInitialized = nullptr;
    hooks->onInitialize = nullptr;
    deviceLayer.vanish.clear();
    EXPECT_NO_THROW(manager->Store());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProjectRecallFailure,
    ::testing::Values(
        FailureCase{"LoaderYieldsNothing",
                    [](ProjectRecall& t) {
                        t.manager->RegisterComponentLoader(
                            "ntal", std::make_shared<FakeLoader>("ntal", t.log, [] {
                                return std::shared_ptr<Common::ISystemComponent>();
                            }));
                    },
                    2, "Unable to load component 'ntal'."},
        FailureCase{"InitializationException",
                    Throws(&ComponentHooks::onRecallSettings,
                           Common::IExtension::ExtensionInitializationException(
                               "Vell extension: Failed to parse extension settings.")),
                    2, "Vell extension: Failed to parse extension settings."},
        FailureCase{"ExtensionException",
                    Throws(&ComponentHooks::onRecallSettings, Common::ExtensionException("blob unreadable")), 2,
                    "blob unreadable"},
        FailureCase{"Base64Exception", Throws(&ComponentHooks::onRecallSettings, Serialization::Base64Exception()), 1,
                    "Base64 encode/decode failure"},
        FailureCase{"AllInitializedNotification",
                    Throws(&ComponentHooks::onAllInitialized, Common::ExtensionException("panel stuck")), 2,
                    "panel stuck"},
        FailureCase{"PlainFailureOfTheNotification",
                    Throws(&ComponentHooks::onAllInitialized, std::runtime_error("panel jammed")), 2, "panel jammed"},
        FailureCase{"PlainFailureOfTheInitialization",
                    Throws(&ComponentHooks::onInitialize, std::out_of_range("initialize")), 2, "initialize"},
        FailureCase{"DeviceFailureOfTheInitialization",
                    Throws(&ComponentHooks::onInitialize,
                           Common::IDevice::DeviceException("Cannot create instance, invalid factory.")),
                    2, "Cannot create instance, invalid factory."},
        FailureCase{"NoFactoryAtTheInitialization",
                    Throws(&ComponentHooks::onInitialize,
                           DeviceLayer::IDeviceInstanceFactoryRegistry::DeviceInstanceFactoryNotFoundException(
                               "RUNA 7:2V")),
                    2, "No device instance factory for type ID 'RUNA 7:2V'."},
        FailureCase{"DeviceVanishesBeforeTheStore",
                    [](ProjectRecall& t) { t.deviceLayer.vanish.insert(DeviceIDFor("b2")); }, 3,
                    "Device missing. Device not found.",
                    "No previous project to restore after a failed recall. The project is left without components; "
                    "its devices stay listed."}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(ProjectRecall, NotificationStopsAtTheFirstFailure)
{
    hooks->onAllInitialized = [] { throw Common::ExtensionException("panel stuck"); };
    EXPECT_THROW(RecallText(Project("Failing")), ProjectStoreRecallException);
    auto const calls = UntilRestore(log->Take());
    EXPECT_EQ(calls.back(), "DeviceLayerImpl.OnAllComponentsInitialized");
    // The lock was released before the notification.
    EXPECT_EQ(calls[calls.size() - 2], "init unlock");
}

// Malformed uploads: refused before anything of the running project changed.
TEST_F(ProjectRecall, MalformedUploadLeavesTheRunningProject)
{
    RecallText(Project("Running", {"r1"}));
    auto const uuid = DeviceIDFor("x").ToString();
    ExpectRefusedLeavingTheRunningProject({
        {"not XML", "<Package><Header>", 1, ""},
        {"no root", "<Project>" + HeaderXML() + "</Project>", 1, "No such node (TolvoPackage)"},
        {"no header", PackageXML("", ComponentXML("vell", "e30="), ""), 1, "No such node (Header)"},
        {"header field missing", PackageXML("<Header><Name>n</Name></Header>", "", ""), 1,
         "No such node (Description)"},
        {"component Base64 of four pads", PackageXML(HeaderXML(), ComponentXML("vell", "===="), ""), 1,
         "Base64 encode/decode failure"},
        {"component Base64 bad character", PackageXML(HeaderXML(), ComponentXML("vell", "e3@="), ""), 1,
         "Base64 encode/decode failure"},
        {"component encoding", PackageXML(HeaderXML(), ComponentXML("vell", "e30=", "hex"), ""), 1,
         "Unknown binary encoding"},
        {"component settings missing", PackageXML(HeaderXML(), "<Component name=\"vell\"/>", ""), 1,
         "No such node (Settings)"},
        {"component without loader", PackageXML(HeaderXML(), ComponentXML("vell", "e30=") + ComponentXML("nope", "e30="), ""),
         2, "Unable to load component 'nope'."},
        {"device UUID", PackageXML(HeaderXML(), ComponentXML("vell", "e30="), DeviceXML("ModelA", "{1234}", "YQ==")), 1,
         "Invalid UUID"},
        {"device Base64", PackageXML(HeaderXML(), ComponentXML("vell", "e30="), DeviceXML("ModelA", uuid, "YQ=")), 1,
         "Base64 encode/decode failure"},
        {"device Base64 of four pads", PackageXML(HeaderXML(), "", DeviceXML("ModelA", uuid, "====")), 1,
         "Base64 encode/decode failure"},
        {"device settings missing",
         PackageXML(HeaderXML(), "", "<Device deviceTypeID=\"ModelA\" deviceUUID=\"" + uuid + "\"/>"), 1,
         "No such node (Settings)"},
    });
    // The history still holds the running project.
    log->Take();
    RecallText(Project("Later", {}));
    manager->RecallFromHistory();
    EXPECT_EQ(manager->GetName(), "Running");
    EXPECT_EQ(deviceLayer.Managed(), (std::vector<Common::DeviceID>{DeviceIDFor("r1")}));
}

TEST_F(ProjectRecall, LoadedComponentWithoutLoaderRefusesBeforeTearingDown)
{
    manager->RegisterComponentLoader("alias", std::make_shared<FakeLoader>("alias", log, [this] {
                                         return std::make_shared<FakeComponent>("orphan", log, hooks);
                                     }));
    manager->GetComponent("alias");
    log->Take();
    try
    {
        RecallText(Project("Refused"));
        ADD_FAILURE() << "no exception";
    }
    catch (std::runtime_error const& e)
    {
        EXPECT_STREQ(e.what(), "Component Loader not found.");
    }
    EXPECT_EQ(log->Take(), Strings{});
    EXPECT_EQ(manager->GetComponentNames(), (Strings{"DeviceLayerImpl", "vell", "ntal", "orphan"}));
}

TEST_F(ProjectRecall, HistoryKeepsTheFirstRecall)
{
    RecallText(Project("First", {"f1"}));
    auto const first = manager->Store();
    RecallText(Project("Second", {"s1", "s2"}));
    EXPECT_EQ(manager->GetName(), "Second");

    manager->RecallFromHistory();
    EXPECT_EQ(manager->GetName(), "First");
    EXPECT_EQ(deviceLayer.Managed(), (std::vector<Common::DeviceID>{DeviceIDFor("f1")}));
    EXPECT_EQ(manager->Store(), first);

    // The recall from history became the new snapshot.
    RecallText(Project("Third", {}));
    manager->RecallFromHistory();
    EXPECT_EQ(manager->GetName(), "First");
}

TEST_F(ProjectRecall, WithoutBackendNothingChanges)
{
    Common::SetBackendInstance({});
    EXPECT_THROW(RecallText(Project("Nowhere")), std::runtime_error);
    EXPECT_EQ(log->Take(), Strings{});
    EXPECT_EQ(manager->GetName(), "Untitled");
}
// A package the reader refuses changes nothing of the running project.
TEST_F(ProjectRecall, HostilePackagesLeaveTheRunningProject)
{
    RecallText(Project("Running", {"r1"}));

    // A message that ends in "..." is the parser's text, compared up to the
    // position.
    std::string const doctype = "DOCTYPE declarations are not allowed.";
    std::string const tooDeep = "XML nesting deeper than 64 levels.";
    std::string const notWellFormed = "not well-formed (invalid token) at line ...";
    std::string const syntax = "syntax error at line ...";
    std::string const package = Project("Hostile");
    std::string const body = package.substr(package.find('<', 1));
    auto const laughs = [] {
        std::string text = "<!DOCTYPE Package [<!ENTITY lol0 \"lol\">";
        for (int i = 1; i < 10; ++i)
        {
            text += "<!ENTITY lol" + std::to_string(i) + " \"";
            for (int j = 0; j < 10; ++j)
            {
                text += "&lol" + std::to_string(i - 1) + ";";
            }
            text += "\">";
        }
        return text + "]><Package>" + HeaderXML("&lol9;") + "</Package>";
    };
    ExpectRefusedLeavingTheRunningProject({
        {"quote in an element name", "<Package>" + HeaderXML() + "<Body><x\"></x\"></Body></Package>", 1, notWellFormed},
        {"quote in an attribute name", "<Package>" + HeaderXML() + "<Body><x a\"b='1'/></Body></Package>",
         1, notWellFormed},
        {"DOCTYPE with a vertical tab", "<!DOCTYPE\vPackage>" + body, 1, notWellFormed},
        {"DOCTYPE with a form feed", "<!DOCTYPE Package\f[ ]>" + body, 1, notWellFormed},
        {"DOCTYPE naming an external subset", "<!DOCTYPE Package SYSTEM \"/etc/passwd\">" + body, 1, doctype},
        {"billion laughs", laughs(), 1, doctype},
        {"external entity",
         "<!DOCTYPE Package [<!ENTITY file SYSTEM \"/etc/passwd\">]><Package>" + HeaderXML("&file;") + "</Package>",
         1, doctype},
        {"entity never declared", "<Package>" + HeaderXML("&big;") + "</Package>", 1, "undefined entity at line ..."},
        {"deep nesting", NestedPackage(100000), 1, tooDeep},
        {"deep nesting, quotes in element names", NestedPackage(50000, "<a\">"), 1, notWellFormed},
        {"deep nesting, quotes in attribute names", NestedPackage(50000, "<a x\"=''>"), 1, notWellFormed},
        {"deep nesting, self-closing text in attributes", NestedPackage(100, "<a x=\"/>\" y='/>'>"), 1, tooDeep},
        {"deep nesting, end tags in comments", NestedPackage(100, "<a><!-- </b> -->"), 1, tooDeep},
        {"deep nesting, end tags in CDATA", NestedPackage(100, "<a><![CDATA[</b>]]>"), 1, tooDeep},
        {"deep nesting, end tags in instructions", NestedPackage(100, "<a><?x </b> ?>"), 1, tooDeep},
        {"deep nesting, declarations inside", NestedPackage(100, "<!x [><a>]>"), 1, notWellFormed},
        {"deep nesting behind a DOCTYPE with brackets", "<!DOCTYPE p ] [ > ]>" + NestedPackage(100), 1, syntax},
        {"deep nesting behind a DOCTYPE with a vertical tab", "<!DOCTYPE\vp [ ]>" + NestedPackage(50000), 1, notWellFormed},
        {"deep nesting behind an internal subset", "<!DOCTYPE p [ <!ENTITY a '<a>'> ]>" + NestedPackage(50000),
         1, doctype},
        {"2 Mi siblings", SiblingsPackage(2 * 1024 * 1024), 1, "XML with more than 100000 elements."},
        {"invalid UTF-8", "<Package>" + HeaderXML("\xff\xfe") + "</Package>", 1, notWellFormed},
        {"UTF-8 of a surrogate", "<Package>" + HeaderXML("\xed\xa0\x80") + "</Package>", 1, notWellFormed},
        {"overlong UTF-8", "<Package>" + HeaderXML("\xc0\xbc") + "</Package>", 1, notWellFormed},
        {"a zero byte", "<Package>" + HeaderXML(std::string("a\0b", 3)) + "</Package>", 1, notWellFormed},
        {"Latin-1 as declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Package>" + HeaderXML("\xe9") +
                                    "</Package>",
         1, notWellFormed},
    });
}

// A component that refuses its settings after the teardown: the running
// project comes back with the session settings it had, the failure is the
// component's text, and the history is untouched.
TEST_F(ProjectRecall, RefusedSettingsBringBackTheRunningProject)
{
    Testing::LogCapture capture;
    RecallText(Project("First", {"f1"}));
    RecallText(Project("Running", {"r1", "r2"}));
    Loaded<FakeDeviceComponent>(vell).settings = "changed since";
    auto const storedBefore = manager->Store();
    log->Take();

    // The extension (the second component of the package) refuses once.
    int recalled = 0;
    hooks->onRecallSettings = [&recalled] {
        if (recalled++ == 1)
        {
            throw std::runtime_error("settings are not JSON");
        }
    };
    auto const failure = CatchProjectFailure([&] { RecallText(Project("Broken", {"b1"})); });
    EXPECT_EQ(KindNumber(failure), 1);
    EXPECT_EQ(failure.message, "settings are not JSON");

    auto const calls = log->Take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "header Broken"), 1);
    EXPECT_EQ(calls.back(), "ntal.OnAllComponentsInitialized");
    EXPECT_TRUE(Logged(capture, Common::Warning,
                       "Recall failed after the running project was torn down: settings are not JSON. "
                       "Recalling the previous project."));

    EXPECT_EQ(manager->Store(), storedBefore);
    EXPECT_EQ(manager->GetName(), "Running");
    EXPECT_EQ(manager->GetComponentNames(), (Strings{"DeviceLayerImpl", "vell", "ntal"}));
    EXPECT_EQ(deviceLayer.Managed(), (std::vector<Common::DeviceID>{DeviceIDFor("r1"), DeviceIDFor("r2")}));
    EXPECT_EQ(Loaded<FakeDeviceComponent>(vell).settings, "changed since");
    EXPECT_EQ(Loaded<FakeDeviceComponent>(vell).sessionSettings, "session");

    manager->RecallFromHistory();
    EXPECT_EQ(manager->GetName(), "First");
}

// A restore that fails as well keeps what it can of the previous project:
// its header, its components (loaded, whether or not they take their
// settings, none initialized again), its devices as they were kept, and the
// components are told that all are initialized.
TEST_F(ProjectRecall, FailingToBringItBackKeepsThePreviousDevicesAndComponents)
{
    RecallText(Project("Running", {"r1"}));
    auto const device = deviceLayer.manager.FindManagedDevice(DeviceIDFor("r1")).lock();
    ASSERT_NE(device, nullptr);
    log->Take();
    Testing::LogCapture capture;
    hooks->onRecallSettings = [] { throw std::runtime_error("never"); };
    auto const failure = CatchProjectFailure([&] { RecallText(Project("Broken", {"b1"})); });
    EXPECT_EQ(KindNumber(failure), 1);
    EXPECT_EQ(failure.message, "never");
    EXPECT_TRUE(Logged(capture, Common::Error,
                       "Unable to restore the previous project after a failed recall: never. "
                       "Its devices stay listed as they were."));
    EXPECT_TRUE(Logged(capture, Common::Error,
                       "Unable to bring a component of the previous project back after a failed restore: never."));

    EXPECT_EQ(manager->GetComponentNames(), (Strings{"DeviceLayerImpl", "vell", "ntal"}));
    EXPECT_EQ(deviceLayer.manager.FindManagedDevice(DeviceIDFor("r1")).lock(), device);
    EXPECT_EQ(deviceLayer.Managed(), (std::vector<Common::DeviceID>{DeviceIDFor("r1")}));
    EXPECT_EQ(manager->GetName(), "Running");
    EXPECT_EQ(manager->GetDescription(), "Desc");
    auto const calls = log->Take();
    auto const restored = std::find(calls.begin(), calls.end(), "restore " + DeviceIDFor("r1").ToString());
    ASSERT_NE(restored, calls.end());
    for (auto const* notified :
         {"DeviceLayerImpl.OnAllComponentsInitialized", "vell.OnAllComponentsInitialized", "ntal.OnAllComponentsInitialized"})
    {
        EXPECT_NE(std::find(restored, calls.end(), notified), calls.end()) << notified;
    }
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "vell.Initialize(r1)"), 0);

    hooks->onRecallSettings = nullptr;
    manager->RecallFromHistory();
    EXPECT_EQ(manager->GetName(), "Running");
}

TEST_F(ProjectRecall, RunningProjectThatCannotBeTakenKeepsItsDevicesOnFailure)
{
    Testing::LogCapture capture;
    RecallText(Project("Running", {"r1"}));
    hooks->onStoreSettings = [] { throw Common::ExtensionException("busy"); };
    hooks->onAllInitialized = [] { throw Common::ExtensionException("panel stuck"); };
    auto const failure = CatchProjectFailure([&] { RecallText(Project("Broken", {"b1"})); });
    EXPECT_EQ(KindNumber(failure), 2);
    EXPECT_EQ(failure.message, "panel stuck");
    EXPECT_TRUE(Logged(capture, Common::Warning, "Unable to keep the running project before a recall: busy."));
    EXPECT_TRUE(Logged(capture, Common::Error,
                       "No previous project to restore after a failed recall. The project is left without "
                       "components; its devices stay listed."));
    EXPECT_TRUE(manager->GetComponentNames().empty());
    EXPECT_EQ(deviceLayer.Managed(), (std::vector<Common::DeviceID>{DeviceIDFor("r1")}));

    // A project that cannot be taken does not stop a recall that succeeds.
    hooks->onAllInitialized = nullptr;
    hooks->onStoreSettings = nullptr;
    RecallText(Project("Running", {"r1"}));
    int stores = 0;
    hooks->onStoreSettings = [&stores] {
        if (stores++ == 0)
        {
            throw Common::ExtensionException("busy");
        }
    };
    RecallText(Project("Repaired", {"p1"}));
    EXPECT_EQ(manager->GetName(), "Repaired");
    EXPECT_EQ(manager->GetComponentNames(), (Strings{"DeviceLayerImpl", "vell", "ntal"}));
}
} // namespace
