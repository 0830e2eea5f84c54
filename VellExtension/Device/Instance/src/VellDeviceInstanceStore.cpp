// The device instance's data blob: its root items' stored forms, stored and
// recalled; a device record of the older front-end product is imported.

#include <VellExtension/Instance/VellDeviceInstance.h>

#include <VellExtension/Instance/VellNeskDataImporter.h>
#include <VellExtension/Instance/VellStoreRecallUtil.h>
#include <VellExtension/Items/Detail/JSONText.h>
#include <VellExtension/Items/IVellItem.h>
#include <VellExtension/Models/ModelTraits.h>

#include <Common/ExtensionException.h>
#include <Logger/SeverityLogger.h>

#include <nlohmann/json.hpp>

#include <sstream>

namespace VellExtension
{
std::vector<std::uint8_t> VellDeviceInstance::Store() const
{
    // The recall makes the device through the factory of this type ID. The
    // instance's own model names it, whether or not the extension that made
    // the instance still has its factories registered (an instance outlives
    // the extension's unload); a blob without it could never be recalled.
    if (model_ == nullptr || model_->typeID.empty())
    {
        std::ostringstream text;
        text << "Device [" << Common::FrameIDFormatter(GetFrameID()) << "] of product type " << productType_
             << " has no device type ID: it cannot be stored.";
        throw Common::ExtensionException(text.str());
    }
    VellStoreRecallData data;
    data.format = VellStoreRecallData::DefaultJSON;
    data.frameID = GetFrameID();
    data.typeID = model_->typeID;
    data.uniqueID = uniqueID_;
    auto items = nlohmann::json::array();
    for (auto const& item : GetRootItems())
    {
        items.push_back({{"ClassID", item->GetVellClassID()}, {"Data", item->SerializeItem()}});
    }
    auto const text = DumpCompact(items);
    data.data.assign(text.begin(), text.end());
    return VellStoreRecallUtil::DataToBlob(data);
}

void VellDeviceInstance::Recall(std::vector<std::uint8_t> const& blob)
{
    auto const self = shared_from_this();
    DeferredInvalidateDeviceInstance const guard(self);
    auto const data = VellStoreRecallUtil::BlobToData(blob);
    auto const parsed = nlohmann::json::parse(data.data.begin(), data.data.end());
    auto const rootItems = GetRootItems();
    if (data.format == VellStoreRecallData::NeskLegacyJSON)
    {
        // The older product's device record, mapped key by key.
        VellNeskDataImporter::Import(rootItems, parsed);
        return;
    }
    for (auto const& element : parsed)
    {
        auto const classID = element.at("ClassID").get<std::string>();
        for (auto const& item : rootItems)
        {
            if (item->GetVellClassID() == classID)
            {
                auto const found = element.find("Data");
                item->DeserializeItem(found != element.end() ? *found : nlohmann::json());
                break;
            }
        }
    }
}
} // namespace VellExtension
