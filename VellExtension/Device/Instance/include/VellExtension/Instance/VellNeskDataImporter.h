#pragma once

// Writes the device record of an older front-end project into a device
// instance's item tree. The older project reader keeps each frame as a JSON
// object of text values (the frame element's attributes) with its channel
// records under "channels"; a device instance recalling a blob of format
// "NESK_LEGACY_JSON" hands that object and its root items to Import.
//
// Every key of the record names one item by its role path and one member of
// the item's stored JSON: the value is converted to that member's JSON type
// and written back through the item's own DeserializeItem, so the item takes
// it exactly as it takes a recalled value. Keys are taken in byte order; a
// key the importer passes over is not logged, any other that cannot be
// written (unknown key, no such item, a value of the wrong JSON type) is
// logged at Warning and the import goes on; nothing is rolled back. Channel
// record i goes to the items under "Dev.Channels.<i>.". The power supply's
// current limiter and a channel's load monitoring take several keys of the
// record at once.
//
// Numbers are read from the leading part of a text. A text that is no
// number, or a number out of the float range, is read as 0; a number that is
// not finite, or whose value in the item's units would not fit 32 bits, is
// read as 0 too and logged at Warning, so that no legacy value converts
// undefined.
//
// The implementation is its own module above the device extension's areas
// (VellExtension/NeskDataImporter); the device instance sees only this
// declaration. No state; it runs on the thread that recalls the instance,
// under that device's lock, and takes no lock of its own.

#include <nlohmann/json_fwd.hpp>

#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace VellExtension
{
class IVellItem;

class VellNeskDataImporter
{
public:
    // A record, or one of its values, that cannot be imported.
    class ImportError : public std::exception
    {
    public:
        explicit ImportError(std::string message) : message_(std::move(message)) {}
        char const* what() const noexcept override { return message_.c_str(); }

    private:
        std::string message_;
    };

    // Throws ImportError "Malformed device blob, expected Nesk legacy
    // format." when the record is no object or an empty one (nothing is
    // written then); handles every other ImportError itself. Anything else
    // an item or the channel walk throws (a channel entry that is a plain
    // value or a non-empty array fails with the JSON library's
    // invalid_iterator) passes out, with the values written before it kept.
    static void Import(std::vector<std::shared_ptr<IVellItem>> items, nlohmann::json const& record);
};
} // namespace VellExtension
