#pragma once

// The visitor factory: picks the visitor for an object's dynamic type from one
// fixed table of type tests, walked in order; the first row whose type the
// object has wins. The order matters where an object has several of the
// listed types: events before their bases, value types, then the OCA leaf
// interfaces, then workers and managers, and the root last. So a string
// actuator (no row of its own) gets the worker visitor, a subscription
// manager the manager visitor and an event handler the root visitor.
//
// CreateVisitor makes the chosen visitor and calls the action with it. An
// object none of whose types is listed throws std::runtime_error
// "Serialization of object type not supported."; an empty action throws
// std::bad_function_call.

#include <functional>
#include <span>

namespace Common
{
class IJSONObject;
}

namespace Serialization
{
class ISerializationVisitor;

using VisitorAction = std::function<void(ISerializationVisitor&)>;

void CreateVisitor(Common::IJSONObject const& object, VisitorAction const& action);

// One row of the table: the object type it tests for, the visitor it makes.
struct VisitorFactoryRow
{
    char const* objectType;
    char const* visitor;
    bool (*matches)(Common::IJSONObject const& object);
    void (*run)(VisitorAction const& action);
};

// The table, in the order CreateVisitor walks it.
std::span<VisitorFactoryRow const> GetVisitorFactoryTable();
} // namespace Serialization
