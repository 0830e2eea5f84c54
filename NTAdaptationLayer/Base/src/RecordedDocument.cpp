#include <NTAL/Base/RecordedDocument.h>

namespace NTAL
{
void RecordedDocument::Record(nlohmann::json const& document)
{
    if (document.is_null())
    {
        // No document (a frame rendered while the device manager did not
        // know its device): the last real one stays.
        return;
    }
    auto copy = std::make_shared<nlohmann::json const>(document);
    std::lock_guard const lock(mutex_);
    document_.swap(copy);
    // The document replaced goes with `copy`, outside the lock.
}

void RecordedDocument::Forget()
{
    std::shared_ptr<nlohmann::json const> forgotten;
    std::lock_guard const lock(mutex_);
    document_.swap(forgotten);
    // Destroyed with `forgotten`, outside the lock.
}

std::shared_ptr<nlohmann::json const> RecordedDocument::Get() const
{
    std::lock_guard const lock(mutex_);
    return document_;
}
} // namespace NTAL
