#pragma once

// An OCA setter answered a status other than OK for a value that a client's
// JSON named. The visitor stops at that key: keys after it are not applied,
// keys applied before it stay applied. GetStatus is the setter's status;
// what() names the key and the value as the client wrote it, for example
// "Value out of range for 'Gain': 0.5".

#include <OCAModel/OcaStatus.h>

#include <nlohmann/json_fwd.hpp>

#include <stdexcept>
#include <string>

namespace Serialization
{
class SetterRefusedException : public std::runtime_error
{
public:
    SetterRefusedException(OCAModel::OcaStatus status, std::string const& text)
        : std::runtime_error(text), status_(status)
    {
    }

    OCAModel::OcaStatus GetStatus() const noexcept { return status_; }

private:
    OCAModel::OcaStatus status_;
};

// Throws SetterRefusedException unless status is OK.
void CheckSetterStatus(OCAModel::OcaStatus status, char const* key, nlohmann::json const& value);
} // namespace Serialization
