/*
 * Builds the identifications of three manager objects from a class number and an object number;
 * each manager here uses the same number for both.
 */
#include <NTAL/Properties/Detail/ManagerObjects.h>

namespace NTAL::Detail
{
namespace
{
OCAModel::OcaObjectIdentification ManagerIdentification(std::uint16_t managerClass, std::uint32_t objectNumber)
{
    // Only the last class element and the object number vary between the managers.
    return OCAModel::OcaObjectIdentification({1, 3, managerClass}, 1, objectNumber);
}
} // namespace

OCAModel::OcaObjectIdentification DeviceManagerIdentification()
{
    return ManagerIdentification(1, 1);
}

OCAModel::OcaObjectIdentification FirmwareManagerIdentification()
{
    return ManagerIdentification(3, 3);
}

OCAModel::OcaObjectIdentification PowerManagerIdentification()
{
    return ManagerIdentification(5, 5);
}
} // namespace NTAL::Detail
