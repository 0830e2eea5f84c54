// The device instance's data blob: its root items' stored forms, stored and
// recalled; a device record of the older front-end product is imported.

#include <VellExtension/Instance/VellDeviceInstance.h>

#include <VellExtension/Instance/VellNeskDataImporter.h>
#include <VellExtension/Instance/VellStoreRecallUtil.h>
#include <VellExtension/Items/Detail/JSONText.h>
#include <VellExtension/Items/IVellItem.h>
#include <VellExtension/Items/IVellServices.h>

#include <nlohmann/json.hpp>

namespace VellExtension
{
std::vector<std::uint8_t> VellDeviceInstance::Store() const
{
    VellStoreRecallData data;
    data.format = VellStoreRecallData::DefaultJSON;
    data.frameID = GetFrameID();
    // Without a registered model the type ID stays empty: a recall goes by
    // the factory that the project names, not by this field.
    data.typeID = services_->GetTypeIDForProductID(productType_).value_or("");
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
