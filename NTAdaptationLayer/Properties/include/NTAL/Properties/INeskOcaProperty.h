#pragma once

// A property wrapper binds one JSON key of a frame or channel document to one
// OCA object of the frame's device instance (or to a fixed value). It keeps
// the key and a weak reference to the object, never a value: ToJSON reads
// through the object's getter, FromJSON writes through its setter, every time.
//
// ToJSON returns a JSON object with the single member named by GetName
// holding the current value (some wrappers can return null, see theirs);
// callers merge it into the document they build. FromJSON takes a document
// that holds the key and writes that member's value; read-only wrappers
// ignore it. Failures are NeskOcaPropertyException; a JSON value of the wrong
// type raises the JSON library's type error and an unreadable number text the
// standard conversion errors, none of them translated.
//
// Wrappers hold no lock and are immutable after construction; their callers
// hold the device's recursive mutex around every call.

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>

namespace OCAModel
{
class IOcaRoot;
}

namespace NTAL
{
class INeskOcaProperty
{
public:
    virtual ~INeskOcaProperty() = default;

    virtual nlohmann::json ToJSON() const = 0;
    virtual void FromJSON(nlohmann::json const& document) = 0;
    // The JSON key.
    virtual std::string GetName() const = 0;
    // The bound OCA object; empty when the role was not found or the wrapper
    // has none.
    virtual std::weak_ptr<OCAModel::IOcaRoot> GetObject() const = 0;
};
} // namespace NTAL
