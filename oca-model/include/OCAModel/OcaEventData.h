#pragma once

// Payloads of OCA events. The publisher makes each payload shared and hands
// it to the subscription manager and the handlers as a weak reference.
//
// - Property changed (event 1.1): OcaPropertyChangedEventData with the
//   property's ID from its interface's Attributes table, the new value in the
//   property's own type (PropertyValue), ChangeType CurrentChanged and an
//   empty PropertyKey. A block that gains or loses a member sends 1.1 with
//   property 3.2, ChangeType ItemAdded or ItemDeleted and the member's
//   OcaObjectIdentification as the value.
// - Notifications disabled (3.1): a plain OcaEventData.
// - Notifications re-enabled (3.2): OcaObjectListEventData listing the
//   emitters whose events were held back.

#include <OCAModel/OcaEnums.h>
#include <OCAModel/OcaIdentifiers.h>

#include <boost/any.hpp>

#include <cstdint>
#include <vector>

namespace OCAModel
{
class OcaEventData
{
public:
    OcaEventData() = default;
    OcaEventData(std::uint32_t emitterONo, OcaEventID const& eventID);
    virtual ~OcaEventData();

    OcaEventData(OcaEventData const&) = default;
    OcaEventData& operator=(OcaEventData const&) = default;

    std::uint32_t EmitterONo = 0;
    OcaEventID EventID;
};

class OcaPropertyChangedEventData : public OcaEventData
{
public:
    OcaPropertyChangedEventData() = default;
    OcaPropertyChangedEventData(std::uint32_t emitterONo, OcaEventID const& eventID, OcaPropertyID const& propertyID,
                                boost::any propertyValue, OcaPropertyChangeType changeType,
                                boost::any propertyKey = {});
    ~OcaPropertyChangedEventData() override;

    OcaPropertyChangedEventData(OcaPropertyChangedEventData const&) = default;
    OcaPropertyChangedEventData& operator=(OcaPropertyChangedEventData const&) = default;

    OcaPropertyID PropertyID;
    boost::any PropertyValue;
    OcaPropertyChangeType ChangeType = OcaPropertyChangeType::CurrentChanged;
    boost::any PropertyKey;
};

class OcaObjectListEventData : public OcaEventData
{
public:
    OcaObjectListEventData() = default;
    OcaObjectListEventData(std::uint32_t emitterONo, OcaEventID const& eventID, std::vector<std::uint32_t> objectList);
    ~OcaObjectListEventData() override;

    OcaObjectListEventData(OcaObjectListEventData const&) = default;
    OcaObjectListEventData& operator=(OcaObjectListEventData const&) = default;

    // Object numbers, ascending, each once.
    std::vector<std::uint32_t> ObjectList;
};
} // namespace OCAModel
