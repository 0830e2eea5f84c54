#pragma once

// The base of every property wrapper: the JSON key, fixed at construction,
// and a weak reference to the OCA object (empty when the role was not found
// or the wrapper has no object). ToJSON and FromJSON are the wrappers' own.
//
// LockInterface resolves the object for one OCA call: it locks the reference
// and narrows it to the wrapper's interface, or throws
// NeskOcaPropertyException "This property does not exist." when the reference
// is empty or expired or the object is of another class. The caller holds the
// returned reference for that one call only, so a wrapper never keeps its
// object alive.

#include <NTAL/Base/NeskOcaPropertyException.h>
#include <NTAL/Properties/INeskOcaProperty.h>

#include <OCAModel/IOcaRoot.h>

#include <memory>
#include <string>
#include <utility>

namespace NTAL
{
class NeskOcaProperty : public INeskOcaProperty
{
public:
    static constexpr char const* MissingObjectText = "This property does not exist.";

    std::string GetName() const override { return name_; }
    std::weak_ptr<OCAModel::IOcaRoot> GetObject() const override { return object_; }

protected:
    NeskOcaProperty(std::string name, std::weak_ptr<OCAModel::IOcaRoot> object)
        : name_(std::move(name)), object_(std::move(object))
    {
    }

    template <typename Interface>
    std::shared_ptr<Interface> LockInterface() const
    {
        auto object = std::dynamic_pointer_cast<Interface>(object_.lock());
        if (!object)
        {
            Fail(MissingObjectText);
        }
        return object;
    }

    // Throws NeskOcaPropertyException with this wrapper's key.
    [[noreturn]] void Fail(std::string message) const { throw NeskOcaPropertyException(name_, std::move(message)); }

private:
    std::string const name_;
    std::weak_ptr<OCAModel::IOcaRoot> const object_;
};
} // namespace NTAL
