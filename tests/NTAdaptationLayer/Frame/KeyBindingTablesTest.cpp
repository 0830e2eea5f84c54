// The frame's and the channel's key tables, walked by one test: for every
// combination of the features a table reads, the frame or channel binds
// exactly the table's rows of those features, each from its source (the
// object at its role path, its fixed text, its manager); on fake frame trees
// and on the real trees of every model of the extension's model table, whose
// own columns say what each model has.

#include <NTAL/Properties/KeyBindings.h>

#include "FrameRig.h"

#include <NTAL/Adapter/NTALPermMapSeqIDGenerator.h>
#include <NTAL/Base/INTALChannel.h>
#include <NTAL/Channel/NTALChannel.h>
#include <NTAL/Frame/NTALFrame.h>
#include <NTAL/Properties/INeskOcaProperty.h>

#include <Testing/FrameBackend.h>
#include <Testing/ModelDevices.h>

#include <VellExtension/Models/ModelTraits.h>

#include <Common/IDevice.h>
#include <Common/IDeviceInstance.h>

#include <OCAModel/IOcaDeviceManager.h>
#include <OCAModel/IOcaPowerManager.h>
#include <OCAModel/IOcaRoot.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace
{
using NTAL::KeyBinding;
using NTAL::KeyFeatures;
using NTAL::KeySource;
using nlohmann::json;
using Properties = std::vector<std::shared_ptr<NTAL::INeskOcaProperty>>;

std::string RoleOf(std::weak_ptr<OCAModel::IOcaRoot> const& weak)
{
    auto const object = weak.lock();
    std::string role = "<no object>";
    if (object)
    {
        object->GetRole(role);
    }
    return role;
}

std::string Describe(KeyFeatures const& features)
{
    return std::string("fuse ") + (features.fuse ? "1" : "0") + ", QRM " + (features.qrm ? "1" : "0") +
           ", Ohmwatch " + (features.ohmwatch ? "1" : "0") + ", bridge mode " + (features.bridgeMode ? "1" : "0");
}

// The rows of `table` a frame of `features` binds, in binding order: the
// first pass, then the channels block's.
std::vector<KeyBinding const*> RowsFor(std::span<KeyBinding const> table, KeyFeatures const& features)
{
    std::vector<KeyBinding const*> rows;
    for (auto const pass : {NTAL::KeyPass::Keys, NTAL::KeyPass::AfterChannels})
    {
        for (auto const& row : table)
        {
            if (NTAL::PassOf(row.source) == pass && features.Has(row.feature))
            {
                rows.push_back(&row);
            }
        }
    }
    return rows;
}

// Every wrapper of `properties` against its row: the key, and what the
// row's source binds. `blockRole` is the channel block's role path (a
// channel's table).
void ExpectBound(Properties const& properties, std::span<KeyBinding const> table, KeyFeatures const& features,
                 std::string const& blockRole = {})
{
    auto const rows = RowsFor(table, features);
    std::vector<std::string> expected;
    for (auto const* row : rows)
    {
        expected.emplace_back(row->key);
    }
    std::vector<std::string> bound;
    for (auto const& property : properties)
    {
        bound.push_back(property->GetName());
    }
    ASSERT_EQ(bound, expected);
    // A document holds each key once.
    EXPECT_EQ(std::set<std::string>(bound.begin(), bound.end()).size(), bound.size());

    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        auto const& row = *rows[i];
        auto const& property = *properties[i];
        SCOPED_TRACE(row.key);
        auto const object = property.GetObject().lock();
        switch (row.source)
        {
        case KeySource::BlockRole:
            EXPECT_EQ(RoleOf(object), blockRole + row.path);
            break;
        case KeySource::DeviceRole:
        case KeySource::ChannelsBlock:
            EXPECT_EQ(RoleOf(object), row.path);
            break;
        case KeySource::FixedText:
            EXPECT_EQ(property.ToJSON(), json({{row.key, row.path}}));
            EXPECT_FALSE(object);
            break;
        case KeySource::ChannelNumber:
            EXPECT_EQ(property.ToJSON(), json({{row.key, blockRole.substr(blockRole.rfind('.') + 1)}}));
            EXPECT_FALSE(object);
            break;
        case KeySource::DeviceManager:
            ASSERT_TRUE(object);
            EXPECT_EQ(object->GetObjectNumber(), 1U);
            EXPECT_TRUE(std::dynamic_pointer_cast<OCAModel::IOcaDeviceManager>(object));
            break;
        case KeySource::PowerManager:
            ASSERT_TRUE(object);
            EXPECT_EQ(object->GetObjectNumber(), 5U);
            EXPECT_TRUE(std::dynamic_pointer_cast<OCAModel::IOcaPowerManager>(object));
            break;
        }
    }
}

TEST(KeyBindingTablesTest, ARowHasAFactoryExactlyWhenItsSourceIsARolePath)
{
    for (auto const table : {NTAL::NTALChannel::GetKeyBindings(), NTAL::NTALFrame::GetKeyBindings()})
    {
        for (auto const& row : table)
        {
            SCOPED_TRACE(row.key);
            bool const byRole = row.source == KeySource::BlockRole || row.source == KeySource::DeviceRole;
            EXPECT_EQ(row.factory != nullptr, byRole);
        }
    }
}

TEST(KeyBindingTablesTest, EachFeatureCombinationBindsItsRowsFromTheirSources)
{
    // The channel's table reads Ohmwatch, bridge mode and QRM; the frame's
    // the fuse and QRM.
    for (int bits = 0; bits < 8; ++bits)
    {
        Testing::ChannelFeatures const features{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
        KeyFeatures const answers{.qrm = features.qrm, .ohmwatch = features.ohmwatch,
                                  .bridgeMode = features.bridgeMode};
        SCOPED_TRACE("channel: " + Describe(answers));
        Testing::ChannelRig rig(features, "Dev.Channels.3");
        auto const channel = rig.Create();
        ExpectBound(channel->GetProperties(), NTAL::NTALChannel::GetKeyBindings(), answers, "Dev.Channels.3");
    }
    for (int bits = 0; bits < 4; ++bits)
    {
        KeyFeatures const answers{.fuse = (bits & 1) != 0, .qrm = (bits & 2) != 0};
        SCOPED_TRACE("frame: " + Describe(answers));
        Testing::FrameRig rig({.fuse = answers.fuse, .qrm = answers.qrm});
        auto const frame = rig.Create(false);
        std::lock_guard const lock(rig.Mutex());
        ExpectBound(frame->GetProperties(), NTAL::NTALFrame::GetKeyBindings(), answers);
    }
}

// The extension's model table says what each model has; the frame's feature
// tests read the model's tree. Both must agree, and every row the model has
// must find its object, of the class its wrapper reads.
TEST(KeyBindingTablesTest, EveryModelBindsTheRowsOfWhatItsModelRowSaysItHas)
{
    Testing::ModelDevices models;
    Testing::FrameBackend backend;
    backend.backend->deviceLayer = models.host.layer.get();
    backend.services->deviceManager = models.host.layer->GetDeviceManager();
    auto const generator = std::make_shared<NTAL::NTALPermMapSeqIDGenerator>();
    int checked = 0;
    for (auto const& model : VellExtension::Models())
    {
        if (model.typeID.empty() || model.channels == 0)
        {
            continue;
        }
        std::string const typeID(model.typeID);
        SCOPED_TRACE(typeID);
        KeyFeatures const answers{.fuse = model.fuse != VellExtension::FuseKind::None,
                                  .qrm = model.qrm,
                                  .ohmwatch = model.ohmwatch,
                                  .bridgeMode = model.bridging};
        auto const device = models.Create(typeID);
        {
            // A virtual instance is ready after its first update.
            std::lock_guard const lock(*device->GetMutex());
            device->GetActiveInstance().instance->Update();
        }
        auto const frame = std::dynamic_pointer_cast<NTAL::NTALFrame>(
            NTAL::NTALFrame::Create(backend.services, generator, device->GetDeviceID()));
        ASSERT_TRUE(frame);
        std::lock_guard const lock(*device->GetMutex());
        ExpectBound(frame->GetProperties(), NTAL::NTALFrame::GetKeyBindings(), answers);
        auto const channels = frame->GetChannels();
        EXPECT_EQ(channels.size(), static_cast<std::size_t>(model.channels));
        for (auto const& channel : channels)
        {
            auto const blockRole = RoleOf(channel->GetBlock());
            SCOPED_TRACE(blockRole);
            auto const& real = dynamic_cast<NTAL::NTALChannel const&>(*channel);
            ExpectBound(real.GetProperties(), NTAL::NTALChannel::GetKeyBindings(), answers, blockRole);
            EXPECT_NO_THROW(channel->ToJSON()) << "every key reads on a fresh virtual device";
        }
        EXPECT_NO_THROW(frame->ToJSON()) << "every key reads on a fresh virtual device";
        ++checked;
    }
    EXPECT_GE(checked, 10);
}
} // namespace
