/*
 * Constructors and destructors of the three event payload types. Each constructor passes the
 * emitter number and event ID to the OcaEventData base, then fills the fields of its derived type.
 */
#include <OCAModel/OcaEventData.h>

#include <utility>

namespace OCAModel
{
OcaEventData::OcaEventData(std::uint32_t emitterONo, OcaEventID const& eventID)
    : EmitterONo(emitterONo), EventID(eventID)
{
}

// Out of line, so the payloads' type information lives in the library.
OcaEventData::~OcaEventData() = default;

// Value and key are taken by value and moved in, so a temporary boost::any passed by the caller is
// not copied twice.
OcaPropertyChangedEventData::OcaPropertyChangedEventData(std::uint32_t emitterONo, OcaEventID const& eventID,
                                                         OcaPropertyID const& propertyID, boost::any propertyValue,
                                                         OcaPropertyChangeType changeType, boost::any propertyKey)
    : OcaEventData(emitterONo, eventID),
      PropertyID(propertyID),
      PropertyValue(std::move(propertyValue)),
      ChangeType(changeType),
      PropertyKey(std::move(propertyKey))
{
}

// Kept out of line like the base destructor.
OcaPropertyChangedEventData::~OcaPropertyChangedEventData() = default;

// The list is moved in as given; the ascending, no-duplicates order stated for ObjectList is not
// checked here.
OcaObjectListEventData::OcaObjectListEventData(std::uint32_t emitterONo, OcaEventID const& eventID,
                                               std::vector<std::uint32_t> objectList)
    : OcaEventData(emitterONo, eventID), ObjectList(std::move(objectList))
{
}

OcaObjectListEventData::~OcaObjectListEventData() = default;
} // namespace OCAModel
