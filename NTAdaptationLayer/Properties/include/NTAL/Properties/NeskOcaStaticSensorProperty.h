#pragma once

// A read-only wrapper without an OCA object: Get returns the value fixed at
// construction, so ToJSON never fails. Only the text instance exists.

#include <NTAL/Properties/NeskOcaSensorProperty.h>

#include <string>
#include <utility>

namespace NTAL
{
template <typename Value>
class NeskOcaStaticSensorProperty : public NeskOcaSensorProperty<OCAModel::IOcaStringSensor, Value>
{
public:
    NeskOcaStaticSensorProperty(std::string name, Value value)
        : NeskOcaSensorProperty<OCAModel::IOcaStringSensor, Value>(std::move(name), {}), value_(std::move(value))
    {
    }

    Value Get() const override { return value_; }

private:
    Value const value_;
};
} // namespace NTAL
