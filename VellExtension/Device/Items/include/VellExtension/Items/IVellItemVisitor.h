#pragma once

// A walk over an item tree: an item's Accept hands the visitor a shared pointer
// to itself, and a block then walks its children the same way. Visit returns
// false to stop the whole walk.

#include <memory>

namespace VellExtension
{
class IVellItem;

class IVellItemVisitor
{
public:
    virtual bool Visit(std::shared_ptr<IVellItem> item) = 0;

protected:
    ~IVellItemVisitor() = default;
};
} // namespace VellExtension
