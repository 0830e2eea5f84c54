// Who tells the front end that the project turned dirty (ProjectDirtyGuard):
// one table over every path that can change the project, through the
// layer's verbs on the server's own backend (real frames of virtual devices,
// the real configuration, jobs and project manager, the device extension
// offline), events to a recording sink in place of the event stream. Each
// row starts from a freshly stored project, makes its change and counts
// "project_dirty": once for a change that turns the project dirty, and
// nothing for a second change of the same kind while it is still dirty,
// made on the other frame where the change is a frame's (whose own flag is
// still clean). A change that cannot make the project dirty tells nothing
// either time.

#include <NTAL/Face/NTAdaptationLayer.h>

#include "EventTexts.h"
#include "ServerRig.h"

#include <NTAL/Adapter/TolvoModelAdapter.h>
#include <NTAL/Base/INTALChannel.h>
#include <NTAL/Base/INTALFrame.h>

#include <Fakes/EventHandler.h>

#include <Common/BackendInstance.h>
#include <Common/DeviceUtils.h>
#include <Common/IDeviceComponentHost.h>
#include <Common/IDevice.h>
#include <Common/IDeviceInstance.h>
#include <OCAModel/IOcaBooleanActuator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
using nlohmann::json;

// An ID as a path segment: the configuration's are numbers, frames' text.
std::string IDText(json const& id)
{
    return id.is_string() ? id.get<std::string>() : id.dump();
}

// Two RUNA 7:2V with their frames, the sink attached.
class DirtyRig
{
public:
    DirtyRig()
    {
        server.AddVirtual("RUNA 7:2V");
        server.AddVirtual("RUNA 7:2V");
        server.Adapter().SynchronizeDeviceList();
        server.Layer().Subscribe(sink);
    }

    json Put(std::string const& path, json const& body)
    {
        return Answer(server.Layer().Put("/ntal/" + path, body.dump()));
    }
    json Post(std::string const& path, json const& body)
    {
        return Answer(server.Layer().Post("/ntal/" + path, body.dump()));
    }
    json Delete(std::string const& path) { return Answer(server.Layer().Delete("/ntal/" + path)); }
    // A job of the body's method, with "id" 1.
    void Job(json body)
    {
        body["id"] = 1;
        Post("api/job/start", body);
    }

    // The frames in map order.
    std::shared_ptr<NTAL::INTALFrame> Frame(std::size_t index) { return server.Adapter().GetAllFrames().at(index); }
    int FrameNumber(std::size_t index) { return std::stoi(Frame(index)->GetID()); }
    std::shared_ptr<NTAL::INTALChannel> Channel(std::size_t frame, std::size_t index)
    {
        return Frame(frame)->GetChannels().at(index);
    }
    bool Muted(std::size_t frame, std::size_t index) { return Channel(frame, index)->ToJSON().at("mute").get<bool>(); }

    // A frame's OCA object by role path, held while `use` runs under the
    // device's lock.
    template <typename Object>
    void WithObject(NTAL::INTALFrame const& frame, std::string const& rolePath, std::function<void(Object&)> const& use)
    {
        auto const device = frame.GetDevice().lock();
        ASSERT_TRUE(device);
        std::lock_guard<std::recursive_mutex> const lock(*device->GetMutex());
        auto const instance = frame.GetDeviceInstance().lock();
        ASSERT_TRUE(instance);
        auto const object = std::dynamic_pointer_cast<Object>(
            Common::DeviceUtils::CreateRoleToOcaObjectIDLookupCache(instance)->Find(rolePath).lock());
        ASSERT_TRUE(object) << rolePath;
        use(*object);
    }

    // An amplifier of that frame number seen on the network, unmanaged: the
    // extension asks the device layer for it as its frame callback does. The
    // offline network never updates it.
    void Discover(std::string const& frameNumber)
    {
        Common::GetDeviceComponentHost()->AddIncomingDeviceInstance("RUNA 7:2V", frameNumber);
        for (auto const& id : server.Devices().GetUnmanagedDevices())
        {
            neverUpdated.insert(id);
        }
    }

    // Every managed device has had its first update (but those that never
    // get one): no event of it is still to come.
    bool Settle()
    {
        bool settled = true;
        for (auto const& id : server.Devices().GetManagedDevices())
        {
            auto const device = server.Devices().GetDevice(id);
            if (device && neverUpdated.count(id) == 0)
            {
                settled = Testing::ServerRig::Settle(*device) && settled;
            }
        }
        return settled;
    }

    // The project stored through the face: clean, and told so; what the
    // sink got until then is dropped.
    void Store()
    {
        ASSERT_EQ(server.Layer().Get("/ntal/api/system").code, 0);
        ASSERT_TRUE(Settle());
        ASSERT_FALSE(server.Layer().IsProjectDirty());
        sink->Clear();
    }

    // How often "project_dirty" was told since the last count, once every
    // device made meanwhile has had its first update.
    long ProjectDirtyTold()
    {
        EXPECT_TRUE(Settle());
        auto const texts = Testing::EventTexts(*sink);
        sink->Clear();
        return std::count(texts.begin(), texts.end(), "project_dirty");
    }

    // What a row's change noted for its next round.
    json notes = json::object();
    std::set<Common::DeviceID> neverUpdated;

    Testing::ServerRig server;
    std::shared_ptr<Fakes::RecordingHandler> sink = std::make_shared<Fakes::RecordingHandler>();

private:
    static json Answer(Common::RequestResult const& result)
    {
        EXPECT_EQ(result.code, 0) << result.body;
        return result.body.empty() ? json() : json::parse(result.body);
    }
};

// The frame's soft reset runs while an "update worker" reads the flag back
// cleared, as the amplifier reports a completed reset.
void FactoryResetCompleted(DirtyRig& rig, std::size_t index)
{
    auto const frame = rig.Frame(index);
    std::thread amplifier([&] {
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool done = false;
        while (!done && std::chrono::steady_clock::now() < end)
        {
            rig.WithObject<OCAModel::IOcaBooleanActuator>(*frame, "Dev.Reset.Soft", [&](auto& flag) {
                bool set = false;
                flag.GetSetting(set);
                if (set)
                {
                    flag.SetSetting(false);
                    done = true;
                }
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    rig.Job({{"method", "factory_reset"}, {"frame_id", rig.FrameNumber(index)}});
    amplifier.join();
}

struct Change
{
    char const* name;
    bool turnsDirty;
    // Runs before the project is stored: what the change needs.
    std::function<void(DirtyRig&)> prepare;
    // Round 0 on a clean project, round 1 right after.
    std::function<void(DirtyRig&, int round)> change;
};

std::vector<Change> const& Changes()
{
    static std::vector<Change> const changes{
        {"PUT a frame's kept key", true, {},
         [](DirtyRig& rig, int round) { rig.Put("frames/" + rig.Frame(round)->GetID(), {{"room", "Hall"}}); }},
        {"PUT a frame's bound key", true, {},
         [](DirtyRig& rig, int round) { rig.Put("frames/" + rig.Frame(round)->GetID(), {{"name", "Amp"}}); }},
        {"PUT a channel", true, {},
         [](DirtyRig& rig, int round) {
             rig.Put("channels/" + rig.Channel(round, 0)->GetID(), {{"mute", !rig.Muted(round, 0)}});
         }},
        {"PUT a channel below a frame", true, {},
         [](DirtyRig& rig, int round) {
             rig.Put("frames/" + rig.Frame(round)->GetID() + "/channels/" + rig.Channel(round, 1)->GetID(),
                     {{"zone", "Front"}});
         }},
        {"PUT settings", false, {},
         [](DirtyRig& rig, int round) {
             rig.Put("settings/1", {{"filename", std::to_string(round) + ".nesk"}, {"project", "Tour"}});
         }},
        {"PUT a configuration node", true, [](DirtyRig& rig) { rig.notes = rig.Post("zones", {{"name", "Main"}}); },
         [](DirtyRig& rig, int round) {
             rig.Put("zones/" + IDText(rig.notes.at("id")), {{"name", round}});
         }},
        // Refused for its path, but marked before the path was resolved.
        {"PUT a configuration node that is not there", true, {},
         [](DirtyRig& rig, int) { EXPECT_EQ(rig.server.Layer().Put("/ntal/zones/99", "{}").code, 4); }},
        {"PUT a ui state", false, [](DirtyRig& rig) { rig.notes = rig.Post("ui_states", {{"panel", "left"}}); },
         [](DirtyRig& rig, int round) {
             rig.Put("ui_states/" + IDText(rig.notes.at("id")), {{"panel", round}});
         }},
        {"POST a configuration node", true, {},
         [](DirtyRig& rig, int round) { rig.Post("zones", {{"name", round}}); }},
        {"POST a ui state", false, {}, [](DirtyRig& rig, int round) { rig.Post("ui_states", {{"panel", round}}); }},
        {"POST settings", false, {},
         [](DirtyRig& rig, int round) { rig.Post("settings/1", {{"project", "Tour " + std::to_string(round)}}); }},
        {"POST an offline frame", true, {},
         [](DirtyRig& rig, int) { rig.Post("frames", {{"model", 6}, {"room", "Hall"}}); }},
        {"POST a channel", true, {},
         [](DirtyRig& rig, int round) {
             json const document{{"device_id", rig.Channel(round, 1)->GetID()}, {"mute", !rig.Muted(round, 1)}};
             rig.Post("channels", document.dump());
         }},
        {"DELETE a frame", true, {}, [](DirtyRig& rig, int) { rig.Delete("frames/" + rig.Frame(0)->GetID()); }},
        {"DELETE a configuration node", true,
         [](DirtyRig& rig) {
             rig.notes = json::array({rig.Post("zones", {{"name", "A"}}), rig.Post("zones", {{"name", "B"}})});
         },
         [](DirtyRig& rig, int round) { rig.Delete("zones/" + IDText(rig.notes.at(round).at("id"))); }},
        {"job sync, start", false, {},
         [](DirtyRig& rig, int) { rig.Job({{"method", "sync"}, {"status", "start"}}); }},
        {"job sync, the project wins", false, {},
         [](DirtyRig& rig, int) { rig.Job({{"method", "sync"}, {"status", "udic"}}); }},
        {"job sync, the amplifier wins", false, {},
         [](DirtyRig& rig, int) { rig.Job({{"method", "sync"}, {"status", "udop"}}); }},
        // An amplifier discovered since the project was made, which the
        // refresh manages; another in the second round.
        {"job refresh", true, {},
         [](DirtyRig& rig, int round) {
             rig.Discover(std::to_string(4000 + round));
             rig.Job({{"method", "refresh"}});
         }},
        {"job set_power_status", false, {},
         [](DirtyRig& rig, int round) {
             rig.Job({{"method", "set_power_status"}, {"frame_id", rig.FrameNumber(0)}, {"power_status", round}});
         }},
        {"job factory_reset", true, {}, [](DirtyRig& rig, int round) { FactoryResetCompleted(rig, round); }},
        {"job set_mute", true, {},
         [](DirtyRig& rig, int round) {
             rig.Job({{"method", "set_mute"},
                      {"frame_id", rig.FrameNumber(round)},
                      {"channel_id", std::stoi(rig.Channel(round, 2)->GetID())},
                      {"mute", rig.Muted(round, 2) ? 0 : 1}});
         }},
        // Offline frames of the project go onto the discovered ones, one a
        // round.
        {"job assoc", true,
         [](DirtyRig& rig) {
             rig.notes = json::array();
             for (int i = 0; i < 2; ++i)
             {
                 rig.notes.push_back(rig.Post("frames", {{"model", 6}, {"__origin__", "esp"}}).at("id"));
             }
             rig.notes.push_back(rig.FrameNumber(0));
             rig.notes.push_back(rig.FrameNumber(1));
         },
         [](DirtyRig& rig, int round) {
             rig.Job({{"method", "assoc"},
                      {"frame_id", std::stoi(IDText(rig.notes.at(round)))},
                      {"with", rig.notes.at(2 + round)}});
         }},
        {"job dissoc", true,
         [](DirtyRig& rig) {
             rig.notes = json::array({rig.FrameNumber(0), rig.FrameNumber(1)});
             for (std::size_t i = 0; i < 2; ++i)
             {
                 rig.Put("frames/" + rig.Frame(i)->GetID(), {{"__origin__", "esp"}});
             }
         },
         [](DirtyRig& rig, int round) { rig.Job({{"method", "dissoc"}, {"frame_id", rig.notes.at(round)}}); }},
        {"job calibrate", false, {},
         [](DirtyRig& rig, int) {
             rig.Job({{"method", "calibrate"},
                      {"frame_id", rig.FrameNumber(0)},
                      {"channel_id", std::stoi(rig.Channel(0, 0)->GetID())},
                      {"calibration_type", "sweep"}});
         }},
        // A setting the amplifier changed itself, reported by an update
        // worker: no request runs on that thread, and the frame tells of its
        // own turn to dirty. (It knows only itself: another frame's would be
        // told again.)
        {"an amplifier's own change of a setting", true, {},
         [](DirtyRig& rig, int) {
             auto const frame = rig.Frame(0);
             std::thread worker([&] {
                 rig.WithObject<OCAModel::IOcaBooleanActuator>(*frame, "Dev.Channels.3.Mute", [](auto& mute) {
                     bool muted = false;
                     mute.GetSetting(muted);
                     mute.SetSetting(!muted);
                 });
             });
             worker.join();
         }},
    };
    return changes;
}

TEST(ProjectDirty, IsToldOnceByTheChangeThatTurnsTheProjectDirty)
{
    for (auto const& row : Changes())
    {
        SCOPED_TRACE(row.name);
        DirtyRig rig;
        if (row.prepare)
        {
            row.prepare(rig);
        }
        rig.Store();

        row.change(rig, 0);
        EXPECT_EQ(rig.server.Layer().IsProjectDirty(), row.turnsDirty);
        EXPECT_EQ(rig.ProjectDirtyTold(), row.turnsDirty ? 1 : 0) << "on a clean project";

        row.change(rig, 1);
        EXPECT_EQ(rig.server.Layer().IsProjectDirty(), row.turnsDirty);
        EXPECT_EQ(rig.ProjectDirtyTold(), 0) << "while the project is dirty";
    }
}
} // namespace
